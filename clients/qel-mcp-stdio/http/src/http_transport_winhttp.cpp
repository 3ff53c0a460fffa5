// The HTTP transport on WinHTTP, asynchronous. WinHTTP's callbacks run on
// its own threads and do nothing but hand each event to the loop that made
// the request; the loop takes every next step. So an exchange's state is
// touched by its loop alone, and abandoning one needs no lock.
#include "http_transport.hpp"

// After Asio, which brings winsock2.h before windows.h.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <asio/post.hpp>

#include "proxy_windows.hpp"
#include "qel/protocol/ascii.hpp"

namespace qel::http::detail {
namespace {

std::string base64(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t n = std::uint32_t(std::uint8_t(in[i])) << 16 |
                            (i + 1 < in.size() ? std::uint32_t(std::uint8_t(in[i + 1])) << 8 : 0) |
                            (i + 2 < in.size() ? std::uint32_t(std::uint8_t(in[i + 2])) : 0);
    out.push_back(kDigits[n >> 18 & 63]);
    out.push_back(kDigits[n >> 12 & 63]);
    out.push_back(i + 1 < in.size() ? kDigits[n >> 6 & 63] : '=');
    out.push_back(i + 2 < in.size() ? kDigits[n & 63] : '=');
  }
  return out;
}

std::wstring widen_utf8(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(std::size_t(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

// Header text as WinHTTP takes it: wine sends it as UTF-8, so that UTF-8
// text goes out unchanged (the callers' headers are ASCII).
void append_header_text(std::wstring& out, std::string_view s) { out += widen_utf8(s); }

// The reply head back into the bytes that arrived: WinHTTP widened them
// with the system's code page.
std::string narrow_head(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// ---- URLs ------------------------------------------------------------------

// An http or https URL as WinHTTP takes it apart.
struct Target {
  bool https = false;
  std::string host;  // decoded; IPv6 without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;
  std::string path_and_query;  // as sent
  // "Basic ..." from the URL's user information, as libcurl sends it.
  std::optional<std::string> basic_authorization;
};

// The rules are libcurl's, so that a URL that one platform takes the other
// takes too: one to three slashes after the scheme, no blanks or controls
// anywhere, a host of allowed characters (or an IPv6 address in brackets),
// a decimal port up to 65535. The URL is named in the error only when it
// has no host, as libcurl does.
std::expected<Target, HttpError> parse_web_url(std::string_view text, std::string_view scheme) {
  Target out;
  out.https = ascii::iequal(scheme, "https");
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return std::unexpected(builder_error(std::nullopt, "malformed input to a URL function"));
  }
  std::string_view rest = text.substr(scheme.size() + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) {
    return std::unexpected(builder_error(std::nullopt, "unsupported number of slashes following scheme"));
  }
  rest.remove_prefix(slashes);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    std::size_t colon = info.find(':');
    std::string credentials =
        percent_decoded(info.substr(0, colon)) + ":" +
        (colon == std::string_view::npos ? std::string() : percent_decoded(info.substr(colon + 1)));
    out.basic_authorization = "Basic " + base64(credentials);
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority, port;
  bool has_port = false;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(builder_error(std::nullopt, "bad IPv6 address"));
    std::string_view address = authority.substr(1, close - 1);
    std::string_view zone;
    if (std::size_t pct = address.find('%'); pct != std::string_view::npos) {
      zone = address.substr(pct);
      address = address.substr(0, pct);
    }
    if (!is_ipv6_address(address) || zone == "%" || zone == "%25") {
      return std::unexpected(builder_error(std::nullopt, "bad IPv6 address"));
    }
    host = authority.substr(1, close - 1);
    out.ipv6 = true;
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return std::unexpected(builder_error(std::nullopt, "bad port number"));
      port = tail.substr(1);
      has_port = true;
    }
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  out.port = out.https ? 443 : 80;
  if (has_port && !port.empty()) {
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n > 65535) {
      return std::unexpected(builder_error(std::nullopt, "port number was not a decimal number between 0 and 65535"));
    }
    out.port = std::uint16_t(n);
  }
  if (host.empty()) return std::unexpected(builder_error(std::string(text), "no host part in the URL"));
  if (out.ipv6) {
    out.host = percent_decoded(host);
  } else {
    out.host = percent_decoded(host);
    static constexpr std::string_view kRefused = "/:#?!@{}[]\\$'\"^`*<>=;,+&()";
    if (out.host.empty() || out.host.find_first_of(kRefused) != std::string::npos ||
        std::any_of(out.host.begin(), out.host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::unexpected(builder_error(std::nullopt, "bad hostname"));
    }
  }

  // Path and query as written; the fragment stays here. Bytes outside ASCII
  // are sent percent-encoded, as WinHTTP cannot send them raw.
  std::string_view sent = after.substr(0, after.find('#'));
  if (sent.empty() || sent[0] == '?') out.path_and_query = "/";
  for (char c : sent) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.path_and_query.push_back(c);
    } else {
      out.path_and_query.push_back('%');
      out.path_and_query.push_back(ascii::kUpperHexDigits[b >> 4]);
      out.path_and_query.push_back(ascii::kUpperHexDigits[b & 15]);
    }
  }
  return out;
}

// ---- WinHTTP errors ----------------------------------------------------------

struct ErrorText {
  DWORD code;
  const char* text;
};

// FormatMessage knows none of WinHTTP's codes.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_INVALID_HANDLE, "invalid handle"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_WINHTTP_OUT_OF_HANDLES, "out of handles"},
    {ERROR_WINHTTP_TIMEOUT, "timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "internal error"},
    {ERROR_WINHTTP_INVALID_URL, "invalid URL"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "unrecognized scheme"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "could not resolve host name"},
    {ERROR_WINHTTP_INVALID_OPTION, "invalid option"},
    {ERROR_WINHTTP_OPTION_NOT_SETTABLE, "option not settable"},
    {ERROR_WINHTTP_SHUTDOWN, "WinHTTP is shutting down"},
    {ERROR_WINHTTP_LOGIN_FAILURE, "login failure"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "operation cancelled"},
    {ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, "incorrect handle type"},
    {ERROR_WINHTTP_INCORRECT_HANDLE_STATE, "incorrect handle state"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "could not connect to the server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "connection reset or closed by the server"},
    {ERROR_WINHTTP_RESEND_REQUEST, "the request must be sent again"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "the server asks for a client certificate"},
    {ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN, "called before open"},
    {ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND, "called before send"},
    {ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND, "called after send"},
    {ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN, "called after open"},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, "header not found"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's reply is not valid HTTP"},
    {ERROR_WINHTTP_INVALID_HEADER, "invalid header"},
    {ERROR_WINHTTP_INVALID_QUERY_REQUEST, "invalid query request"},
    {ERROR_WINHTTP_HEADER_ALREADY_EXISTS, "header already exists"},
    {ERROR_WINHTTP_REDIRECT_FAILED, "redirect failed"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "TLS error in Secure Channel"},
    {ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, "bad proxy auto-configuration script"},
    {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, "could not download the proxy auto-configuration script"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "invalid server certificate"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "server certificate revoked"},
    {ERROR_WINHTTP_NOT_INITIALIZED, "WinHTTP not initialized"},
    {ERROR_WINHTTP_SECURE_FAILURE, "server certificate verification failed"},
    {ERROR_WINHTTP_UNHANDLED_SCRIPT_TYPE, "unhandled proxy script type"},
    {ERROR_WINHTTP_SCRIPT_EXECUTION_ERROR, "proxy script execution error"},
    {ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, "auto-proxy service error"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "server certificate expired or not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "server certificate does not name the host"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "server certificate from an untrusted authority"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "certificate revocation check failed"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "server certificate not meant for servers"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, "proxy auto-detection failed"},
    {ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, "too many reply headers"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "reply head too large"},
    {ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW, "chunk header too large"},
    {ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, "reply too large to drain"},
    {ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY, "client certificate without a private key"},
    {ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY, "no access to the client certificate's private key"},
    {12187, "the proxy asks for a client certificate"},
    {12188, "TLS with the proxy failed"},
    {12190, "HTTP protocol mismatch"},
};

struct FlagText {
  DWORD flag;
  const char* text;
};

// What WINHTTP_CALLBACK_STATUS_SECURE_FAILURE tells before the error itself.
constexpr FlagText kSecureFailures[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "untrusted authority"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "host name mismatch"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "wrong usage"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "Secure Channel error"},
};

std::string error_reason(DWORD code, DWORD secure_flags = 0) {
  std::string out = "WinHTTP error " + std::to_string(code);
  for (const auto& e : kErrorTexts) {
    if (e.code == code) {
      out.insert(0, std::string(e.text).append(" (")).push_back(')');
      break;
    }
  }
  std::string flags;
  for (const auto& f : kSecureFailures) {
    if ((secure_flags & f.flag) == 0) continue;
    if (!flags.empty()) flags += ", ";
    flags += f.text;
  }
  if (!flags.empty()) out += ": " + flags;
  return out;
}

// ---- Sessions ----------------------------------------------------------------

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

// WinHTTP keeps its connections per session, and a session has one proxy:
// one session for direct connections and one per proxy, for the process,
// sized by the first client that needs it (the program has one).
class Sessions {
 public:
  static Sessions& get() {
    static Sessions* sessions = new Sessions();  // used by WinHTTP's threads to the end
    return *sessions;
  }

  // The session for a proxy ("host:port"; empty: direct).
  std::expected<HINTERNET, std::string> session(const std::string& proxy) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(proxy); it != sessions_.end()) return it->second;
    const std::wstring name = widen_utf8(proxy);
    HINTERNET s =
        WinHttpOpen(nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                    proxy.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(), WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (s == nullptr) return std::unexpected("WinHttpOpen: " + error_reason(GetLastError()));
    const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
    if (WinHttpSetStatusCallback(s, &on_status, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD error = GetLastError();
      WinHttpCloseHandle(s);
      return std::unexpected("WinHttpSetStatusCallback: " + error_reason(error));
    }
    // WinHTTP's own time-outs would end slow replies that libcurl waits for.
    WinHttpSetTimeouts(s, 0, 0, 0, 0);
    // No request is sent twice: no retry on a reused connection that died.
    // Systems without the option refuse it; the resend check in on_status
    // stands for it there.
    constexpr DWORD kFailedConnectionRetries = 162;  // WINHTTP_OPTION_FAILED_CONNECTION_RETRIES
    struct {
      DWORD max_retries = 0;
      DWORD conditions = 0;
    } no_retries;
    WinHttpSetOption(s, kFailedConnectionRetries, &no_retries, sizeof no_retries);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // No cap on connections: a request never waits for one that another
    // request holds.
    DWORD per_server = INFINITE;
    WinHttpSetOption(s, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &per_server, sizeof per_server);
    WinHttpSetOption(s, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &per_server, sizeof per_server);
    // TLS 1.2 and later where the system has them.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    sessions_.emplace(proxy, s);
    return s;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, HINTERNET> sessions_;
};

// ---- Exchanges ---------------------------------------------------------------

class WinHttpLoop;

// How WinHTTP's threads reach a loop: through here, while the loop lives.
struct LoopLink {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // none once the loop goes
  WinHttpLoop* loop = nullptr;
};

// What a callback tells the loop.
struct Event {
  DWORD status = 0;
  DWORD value = 0;  // bytes available or read; the secure-failure flags
  DWORD error = 0;  // of a request error
};

enum class Step { Sending, Receiving, Querying, Reading, Done };

struct Transfer {
  std::uint64_t id = 0;
  std::shared_ptr<LoopLink> link;
  // WinHTTP's hold on the transfer, from the request handle's making to its
  // closing: what WinHTTP reads and writes (the body) lives that long.
  std::shared_ptr<Transfer> self;

  std::shared_ptr<const ClientSettings> settings;
  CheckedUrl url;
  ExchangeDone done;
  // The request's, shared rather than copied: WinHTTP may read it after an
  // abandon, when the request is gone.
  std::shared_ptr<const std::string> body;
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  Step step = Step::Sending;
  bool head_request = false;
  std::optional<std::uint64_t> content_length;
  bool unasked_coding = false;  // a transfer coding other than chunked
  std::size_t reading_at = 0;
  DWORD secure_flags = 0;
  HttpResponse response;
  // Set on WinHTTP's threads once the send has completed: WinHTTP sending
  // the request after that is resending it on a fresh connection.
  std::atomic<bool> sent{false};

  void close() {
    if (request) WinHttpCloseHandle(std::exchange(request, nullptr));
    if (connect) WinHttpCloseHandle(std::exchange(connect, nullptr));
  }
};

void post_event(Transfer& t, Event e);

// One per loop, as an Asio service of that loop: made on the loop's first
// exchange, gone with the loop.
class WinHttpLoop final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit WinHttpLoop(asio::io_context& io)
      : asio::execution_context::service(io), io_(io), link_(std::make_shared<LoopLink>()) {
    link_->io = &io;
    link_->loop = this;
    // Read once per loop: a loop started later sees later settings.
    internet_ = internet_proxy_for_current_user();
  }

  std::uint64_t start(std::shared_ptr<const ClientSettings> settings, const HttpRequest& request, CheckedUrl url,
                      ExchangeDone done) {
    const std::uint64_t tid = ++next_id_;
    std::shared_ptr<Transfer> t;
    try {
      t = std::make_shared<Transfer>();
      t->id = tid;
      t->link = link_;
      t->settings = std::move(settings);
      t->url = std::move(url);
      t->done = std::move(done);
      if (auto error = open(t, request)) {
        t->close();
        fail_later(*t, std::move(*error));
        return tid;
      }
    } catch (...) {
      if (!t) return tid;  // nowhere to report it: out of memory before anything
      t->close();
      fail_later(*t, HttpError{HttpError::Kind::Send, t->url.url, "out of memory"});
      return tid;
    }
    transfers_.emplace(tid, t);
    const auto body_size = static_cast<DWORD>(t->body ? t->body->size() : 0);
    // WinHTTP only reads the body; its declaration lacks the const.
    void* body = body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(t->body->data());
    if (!WinHttpSendRequest(t->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size,
                            reinterpret_cast<DWORD_PTR>(t.get()))) {
      fail(tid, HttpError::Kind::Send, error_reason(GetLastError()));
    }
    return tid;
  }

  void abandon(std::uint64_t tid) { fail(tid, HttpError::Kind::Send, "request cancelled"); }

  void abandon_all() {
    std::vector<std::uint64_t> ids;
    for (const auto& [tid, t] : transfers_) ids.push_back(tid);
    for (std::uint64_t tid : ids) abandon(tid);
  }

  // On the loop: the next step of an exchange after a callback.
  void on_event(std::uint64_t tid, Event e) {
    auto it = transfers_.find(tid);
    if (it == transfers_.end()) return;  // finished or abandoned meanwhile
    std::shared_ptr<Transfer> t = it->second;
    try {
      step(*t, e);
    } catch (...) {
      try {
        fail(tid, t->step >= Step::Querying ? HttpError::Kind::Body : HttpError::Kind::Send, "out of memory");
      } catch (...) {
        // Not even that: the exchange waits for an abandon.
      }
    }
  }

 private:
  void shutdown() override {
    {
      std::lock_guard lock(link_->mutex);
      link_->io = nullptr;
      link_->loop = nullptr;
    }
    for (auto& [tid, t] : transfers_) {
      t->done = nullptr;
      t->close();
    }
    transfers_.clear();
  }

  // Makes the request handles and gives them the request; the error when it
  // cannot be sent.
  std::optional<HttpError> open(const std::shared_ptr<Transfer>& owner, const HttpRequest& r) {
    Transfer& t = *owner;
    auto send_error = [&](std::string reason) {
      return HttpError{HttpError::Kind::Send, t.url.url, std::move(reason)};
    };
    auto target = parse_web_url(t.url.url, leading_scheme(t.url.url));
    if (!target) return target.error();
    if (target->port == 0) return send_error("could not connect to the server: port 0");
    if (t.settings->ca_file) warn_ca_file_once();

    auto proxy = choose_proxy(t.settings->proxy, internet_, target->https, target->host, target->port);
    if (!proxy) return send_error(proxy.error());
    auto session = Sessions::get().session(*proxy ? (*proxy)->server() : std::string());
    if (!session) return send_error(session.error());

    const std::wstring host = widen_utf8(target->ipv6 ? "[" + target->host + "]" : target->host);
    t.connect = WinHttpConnect(*session, host.c_str(), target->port, 0);
    if (t.connect == nullptr) return send_error(error_reason(GetLastError()));
    const std::wstring method = widen_utf8(r.method);
    const std::wstring object = widen_utf8(target->path_and_query);
    // The target goes out as written: WinHTTP escapes nothing.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target->https) flags |= WINHTTP_FLAG_SECURE;
    t.request = WinHttpOpenRequest(t.connect, method.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (t.request == nullptr) return send_error(error_reason(GetLastError()));
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&t);
    if (!WinHttpSetOption(t.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return send_error(error_reason(GetLastError()));
    }
    // From here WinHTTP's callbacks may name the transfer, up to its closing.
    t.self = owner;

    // Redirects come back as they are (the client follows them); no cookie
    // jar and no automatic sign-in: nothing is sent that the caller did not
    // give.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(t.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(t.request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
    WinHttpSetTimeouts(t.request, 0, 0, 0, 0);
    std::wstring headers;
    if (*proxy && (*proxy)->has_credentials) {
      const ProxyServer& p = **proxy;
      if (target->https) {
        // The CONNECT is WinHTTP's own: it answers the proxy's challenge.
        const std::wstring user = widen_utf8(p.user), password = widen_utf8(p.password);
        WinHttpSetCredentials(t.request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                              password.c_str(), nullptr);
      } else {
        // Sent at once, as libcurl does.
        append_header_text(headers, "Proxy-Authorization: Basic " + base64(p.user + ":" + p.password) + "\r\n");
      }
    }
    bool has_authorization = false;
    for (const auto& h : r.headers) has_authorization = has_authorization || ascii::iequal(h.name, "authorization");
    if (target->basic_authorization && !has_authorization) {
      append_header_text(headers, "Authorization: " + *target->basic_authorization + "\r\n");
    }
    for (const auto& h : r.headers) {
      append_header_text(headers, h.name);
      append_header_text(headers, h.value.empty() ? ":" : ": ");
      append_header_text(headers, h.value);
      append_header_text(headers, "\r\n");
    }
    if (r.content_type) {
      append_header_text(headers, "content-type: ");
      append_header_text(headers, *r.content_type);
      append_header_text(headers, "\r\n");
    }
    if (r.body && r.body->empty() && r.method != "POST" && r.method != "PUT") {
      // libcurl announces an empty body too; WinHTTP does so for these two
      // methods only.
      append_header_text(headers, "Content-Length: 0\r\n");
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(t.request, headers.c_str(), DWORD(headers.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
      return HttpError{HttpError::Kind::Builder, t.url.url, "invalid header"};
    }
    t.body = r.body.share();
    t.head_request = r.method == "HEAD";
    return std::nullopt;
  }

  void step(Transfer& t, const Event& e) {
    switch (e.status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: t.secure_flags |= e.value; return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        fail(t.id, t.step >= Step::Querying ? HttpError::Kind::Body : HttpError::Kind::Send,
             error_reason(e.error, t.secure_flags));
        return;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        // WinHTTP sends the request again on its own (see on_status): the
        // exchange fails rather than take a second answer.
        fail(t.id, HttpError::Kind::Send, "connection closed before the response head");
        return;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (t.step != Step::Sending) return;
        t.step = Step::Receiving;
        if (!WinHttpReceiveResponse(t.request, nullptr))
          fail(t.id, HttpError::Kind::Send, error_reason(GetLastError()));
        return;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        if (t.step != Step::Receiving) return;
        if (auto refused = read_head(t)) {
          fail(t.id, HttpError::Kind::Send, *refused);
          return;
        }
        if (t.unasked_coding) {
          // Nothing of such a body is read, however far it would inflate.
          fail(t.id, HttpError::Kind::Body, "transfer coding other than chunked");
          return;
        }
        query(t);
        return;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        if (t.step != Step::Querying) return;
        if (e.value == 0) {
          complete(t);
          return;
        }
        grow_for(t.response.body, e.value, t.content_length);
        t.reading_at = t.response.body.size();
        t.response.body.resize(t.reading_at + e.value);
        t.step = Step::Reading;
        if (!WinHttpReadData(t.request, t.response.body.data() + t.reading_at, e.value, nullptr)) {
          const DWORD error = GetLastError();
          t.response.body.resize(t.reading_at);
          fail(t.id, HttpError::Kind::Body, error_reason(error));
        }
        return;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (t.step != Step::Reading) return;
        t.response.body.resize(t.reading_at + std::min<std::size_t>(e.value, t.response.body.size() - t.reading_at));
        if (e.value == 0) {
          complete(t);
          return;
        }
        query(t);
        return;
      default: return;
    }
  }

  void query(Transfer& t) {
    t.step = Step::Querying;
    if (!WinHttpQueryDataAvailable(t.request, nullptr)) fail(t.id, HttpError::Kind::Body, error_reason(GetLastError()));
  }

  // The final head: its status and headers, in arrival order. The reason
  // when the reply is refused.
  std::optional<std::string> read_head(Transfer& t) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(t.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return error_reason(GetLastError());
    }
    DWORD bytes = 0;
    WinHttpQueryHeaders(t.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(raw.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(t.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &bytes, WINHTTP_NO_HEADER_INDEX)) {
      return error_reason(GetLastError());
    }
    raw.resize(bytes / sizeof(wchar_t));
    const std::string head = narrow_head(raw);
    // WinHTTP takes a connection closed inside the head for its end; what it
    // keeps of the head then lacks the blank line. A final head must have
    // arrived whole: an interim (1xx) one alone is no reply either.
    if (!head.ends_with("\r\n\r\n") || status < 200) return "connection closed before the response head ended";

    t.step = Step::Querying;
    t.response.status = int(status);
    std::string_view rest = head;
    bool first = true;
    while (!rest.empty()) {
      std::size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (std::exchange(first, false) || line.empty()) continue;  // the status line; the end
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (ascii::iequal(name, "content-length")) {
        // Lengths that disagree leave the body's end unknown (RFC 9112,
        // section 6.3): the reply is refused.
        auto length = content_length_of(value);
        if (!length || (t.content_length && *t.content_length != *length)) return "conflicting Content-Length values";
        t.content_length = length;
      } else if (ascii::iequal(name, "transfer-encoding") && !ascii::iequal(value, "chunked")) {
        // None is asked for; chunked is the only one every reply may use.
        t.unasked_coding = true;
      }
      t.response.headers.push_back({std::string(name), std::string(value)});
    }
    return std::nullopt;
  }

  void complete(Transfer& t) {
    const int status = t.response.status;
    const bool bodiless = t.head_request || status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodiless && t.content_length && t.response.body.size() < *t.content_length) {
      // WinHTTP ends such a body quietly where libcurl reports it.
      const std::uint64_t missing = *t.content_length - t.response.body.size();
      t.response.body_error = HttpError{HttpError::Kind::Body, t.url.url,
                                        "transfer closed with " + std::to_string(missing) + " bytes remaining to read"};
    }
    finish(t.id, std::move(t.response));
  }

  void fail(std::uint64_t tid, HttpError::Kind kind, std::string reason) {
    auto it = transfers_.find(tid);
    if (it == transfers_.end()) return;
    HttpError error{kind, it->second->url.url, std::move(reason)};
    if (kind == HttpError::Kind::Body) {
      // The head arrived: the reply stands, its body marked as broken off.
      HttpResponse response = std::move(it->second->response);
      response.body_error = std::move(error);
      finish(tid, std::move(response));
      return;
    }
    finish(tid, std::unexpected(std::move(error)));
  }

  // Ends the exchange: out of the table, its handles closed (a connection
  // mid-exchange is not reused), `done` run after what is queued on the loop.
  void finish(std::uint64_t tid, HttpResult result) {
    auto it = transfers_.find(tid);
    if (it == transfers_.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    t->step = Step::Done;
    t->close();
    asio::post(io_, [done = std::move(t->done), result = std::move(result)]() mutable {
      try {
        done(std::move(result));
      } catch (...) {
      }
    });
  }

  void fail_later(Transfer& t, HttpError error) {
    asio::post(io_, [done = std::move(t.done), error = std::move(error)]() mutable {
      done(std::unexpected(std::move(error)));
    });
  }

  static void warn_ca_file_once() {
    static std::once_flag once;
    std::call_once(once, [] {
      spdlog::warn("a CA file is not used on Windows: Secure Channel trusts the system's certificate store");
    });
  }

  asio::io_context& io_;
  std::shared_ptr<LoopLink> link_;
  InternetProxy internet_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
  std::uint64_t next_id_ = 0;
};

asio::execution_context::id WinHttpLoop::id;

void post_event(Transfer& t, Event e) {
  std::lock_guard lock(t.link->mutex);
  if (t.link->io == nullptr) return;
  WinHttpLoop* loop = t.link->loop;
  asio::post(*t.link->io, [loop, tid = t.id, e] { loop->on_event(tid, e); });
}

// On WinHTTP's threads: hands the event to the transfer's loop. Nothing may
// unwind into WinHTTP.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* t = reinterpret_cast<Transfer*>(context);
  if (t == nullptr) return;
  try {
    Event e{status, 0, 0};
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The last word on the handle: WinHTTP lets go of the transfer.
        t->self.reset();
        return;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        e.value = info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: e.value = length; break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        // Sending before the send has completed is the request's own (a
        // proxy's tunnel and its challenge included); sending after it is
        // WinHTTP resending the request after its connection died.
        if (!t->sent) return;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        e.error =
            info != nullptr ? DWORD(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError) : ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: t->sent = true; break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
      default: return;
    }
    post_event(*t, e);
  } catch (...) {
    // Out of memory: the exchange waits for an abandon.
  }
}

}  // namespace

std::expected<void, std::string> prepare_transport() {
  static const std::expected<void, std::string> ready = []() -> std::expected<void, std::string> {
    auto direct = Sessions::get().session(std::string());
    if (!direct) return std::unexpected(direct.error());
    return {};
  }();
  return ready;
}

std::expected<CheckedUrl, HttpError> check_url(const std::string& text) {
  std::string_view scheme = leading_scheme(text);
  if (scheme.empty()) return std::unexpected(builder_error(std::nullopt, "relative URL without a base"));
  if (auto ready = prepare_transport(); !ready) return std::unexpected(builder_error(std::nullopt, ready.error()));
  const bool https = ascii::iequal(scheme, "https");
  if (!https && !ascii::iequal(scheme, "http"))
    return std::unexpected(builder_error(text, "URL scheme is not allowed"));
  auto target = parse_web_url(text, scheme);
  if (!target) return std::unexpected(std::move(target.error()));
  // Written with two slashes, whatever number it was given with, as libcurl
  // writes it: the redirect rules compare the origins of written URLs, and
  // "http:///x" must not share the empty origin of "http:///y".
  std::string_view rest = std::string_view(text).substr(scheme.size() + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  return CheckedUrl{std::string(scheme) + "://" + std::string(rest), https};
}

std::uint64_t start_exchange(asio::io_context& loop, std::shared_ptr<const ClientSettings> settings,
                             const HttpRequest& request, CheckedUrl url, ExchangeDone done) {
  return asio::use_service<WinHttpLoop>(loop).start(std::move(settings), request, std::move(url), std::move(done));
}

void abandon_exchange(asio::io_context& loop, std::uint64_t id) { asio::use_service<WinHttpLoop>(loop).abandon(id); }

void abandon_all(asio::io_context& loop) {
  if (asio::has_service<WinHttpLoop>(loop)) asio::use_service<WinHttpLoop>(loop).abandon_all();
}

}  // namespace qel::http::detail
