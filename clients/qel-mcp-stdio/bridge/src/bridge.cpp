/*
 * Builds the REST Backend's shared machinery: the checked bearer header, request URLs, time values
 * for queries, and the mapping from HTTP statuses to core errors. Each create overload checks the
 * token before anything else, then pairs it with an HTTP client. exchange is the one path a
 * request takes: it joins the URL, adds the headers, awaits the client's send, and returns a 2xx
 * response or a CoreError picked by map_failure_status for the ReplyKind. The base URL, the
 * authorization value and the client are set at construction and only read afterwards.
 */
#include "qel_bridge/bridge.hpp"

#include "qel/protocol/ascii.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "qel_charset/charset.hpp"

namespace qel::bridge {

namespace {

struct Phrase {
  int code;
  std::string_view text;
};

// Searched linearly by reason_phrase. Codes not listed, such as every 2xx code or 599, give an
// empty phrase.
constexpr Phrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The fixed text for a 401 under the Record and NoReply kinds; the server's body is not included.
constexpr const char* kTokenRejected = "token rejected by qel-server";

// "Bearer " and the token, which must be a valid header value: tab, space,
// visible ASCII and any byte from 0x80 up.
std::expected<std::string, Error> authorization_value(std::string_view token) {
  std::string value = "Bearer ";
  value.append(token);
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    // Rejects C0 control bytes other than tab, and DEL; bytes from 0x80 up pass. A token holding
    // '\n' fails here. The "Bearer " prefix is checked too, and always passes.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::unexpected(Error("failed to parse header value"));
  }
  return value;
}

}  // namespace

std::string_view reason_phrase(int status) {
  for (const auto& p : kReasonPhrases)
    if (p.code == status) return p.text;
  return {};
}

std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Raw skips every special case. Under NoReply a 422 is not invalid_argument, so it falls through
// to Other, giving "422 Unprocessable Entity: " followed by the body.
core::CoreError map_failure_status(ReplyKind kind, int status, std::string body_text) {
  if (kind != ReplyKind::Raw) {
    if (status == 401) return core::CoreError::unauthorized(kTokenRejected);
    if (status == 404) return core::CoreError::not_found(std::move(body_text));
    if (status == 422 && kind == ReplyKind::Record) return core::CoreError::invalid_argument(std::move(body_text));
  }
  return core::CoreError::other(Error(status_text(status) + ": " + body_text));
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Only the unreserved set stays. Every other byte becomes "%" and two upper-case hex digits
    // taken from its high and low nibble, so "a b/" becomes "a%20b%2F".
    if (ascii::is_alpha(c) || ascii::is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(ascii::kUpperHexDigits[c >> 4]);
      out.push_back(ascii::kUpperHexDigits[c & 15]);
    }
  }
  return out;
}

std::string join_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string out;
  out.reserve(base_url.size() + path.size());
  out.append(base_url).append(path);
  return out;
}

std::string since_text(core::UtcTime t) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  // floor, not truncation, so a time before 1970 still lands on its own day and gets a
  // non-negative time of day.
  auto day = floor<days>(ns);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> hms(ns - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto frac = hms.subseconds().count();
  if (frac != 0) {
    // Uses the shortest exact width. A fraction of 500000000 ns gives ".500"; 123000 ns fails the
    // first test, passes the second, and gives ".000123".
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      out += fmt::format(".{:06}", frac / 1'000);
    else
      out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

std::string utc_date_text(core::UtcTime t) {
  using namespace std::chrono;
  // floor for the same reason as in since_text: times before 1970 keep the right date.
  year_month_day ymd(floor<days>(t));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

Bridge::Bridge(std::string base_url, std::string authorization, std::shared_ptr<const http::HttpClient> client)
    : base_url_(std::move(base_url)), authorization_(std::move(authorization)), client_(std::move(client)) {}

std::expected<std::shared_ptr<Bridge>, Error> Bridge::create(std::string server_url, const std::string& token,
                                                             std::shared_ptr<const http::HttpClient> client) {
  auto value = authorization_value(token);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::make_shared<Bridge>(std::move(server_url), std::move(*value), std::move(client));
}

std::expected<std::shared_ptr<Bridge>, Error> Bridge::create(std::string server_url, const std::string& token) {
  return create(std::move(server_url), token, http::HttpClientOptions{});
}

std::expected<std::shared_ptr<Bridge>, Error> Bridge::create(std::string server_url, const std::string& token,
                                                             http::HttpClientOptions options) {
  // The token is checked before any client exists.
  auto value = authorization_value(token);
  if (!value) return std::unexpected(std::move(value.error()));
  // A client that cannot be built returns its own error unchanged; no Bridge is made.
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));
  return std::make_shared<Bridge>(std::move(server_url), std::move(*value), std::move(*client));
}

core::Op<http::HttpResponse> Bridge::exchange(std::string method, std::string path, std::string query,
                                              std::optional<std::string> body, std::optional<std::string> content_type,
                                              ReplyKind kind) const {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url = join_url(base_url_, path);
  if (!query.empty()) {
    // With a URL already ending "?a=1" and query "b=2", the result ends "?a=1&b=2".
    request.url.push_back(request.url.find('?') == std::string::npos ? '?' : '&');
    request.url.append(query);
  }
  // The header value was checked in create, so it is sent as is on every request.
  request.headers = {{"accept", "*/*"}, {"authorization", authorization_}};
  request.body = std::move(body);
  request.content_type = std::move(content_type);
  // Never the headers: one of them is the token.
  spdlog::debug("request {} {}", request.method, http::redacted_url(request.url));

  // On a loop, the reply is received and read on the loop that sent it.
  auto send = client_->send(std::move(request));
  http::HttpResult result = co_await std::move(send);
  if (!result) {
    spdlog::debug("request failed: {}", result.error().message());
    // A transport failure, with no status at all, always becomes Other.
    co_return std::unexpected(core::CoreError::other(result.error().to_error()));
  }
  http::HttpResponse& response = *result;
  spdlog::debug("response status {}", response.status);
  if (response.status >= 200 && response.status <= 299) {
    // Under NoReply a broken-off body does not matter, because it is never read. Under the other
    // kinds it fails the call rather than hand on a partial body.
    if (kind != ReplyKind::NoReply && response.body_error) {
      co_return std::unexpected(core::CoreError::other(response.body_error->to_error()));
    }
    co_return std::move(response);
  }
  // An error body that broke off counts as empty.
  std::string text =
      response.body_error ? std::string() : charset::decode_body_text(response.header("content-type"), response.body);
  co_return std::unexpected(map_failure_status(kind, response.status, std::move(text)));
}

}  // namespace qel::bridge
