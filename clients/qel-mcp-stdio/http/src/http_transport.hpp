// What the HTTP client needs of the platform's HTTP stack: one exchange at a
// time on an event loop, no redirect followed (the client follows them, with
// the same rules on every platform). libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "qel_http/http_client.hpp"

namespace qel::http::detail {

struct ClientSettings {
  ProxySettings proxy;
  // Trusted authorities replacing the system's; none: the system's.
  std::optional<std::string> ca_file;
};

struct CheckedUrl {
  std::string url;  // as the client writes it
  bool https = false;
};

// A request that cannot be formed, nothing sent: "builder error", naming the
// URL where libcurl's error would.
HttpError builder_error(std::optional<std::string> url, std::string reason = {});

// The scheme of an absolute URL ("http" of "http://x"), or empty when the text
// does not start with one.
std::string_view leading_scheme(std::string_view url);

// %XX escapes replaced by their bytes; a "%" without two digits stays.
std::string percent_decoded(std::string_view s);

// Readies the platform's HTTP stack (loads it); the reason when it cannot be.
// Safe from any thread, any number of times; the first call does the work.
std::expected<void, std::string> prepare_transport();

// Parses a request URL as the transport will use it: an absolute http or
// https URL with a host; "builder error" (with the URL where it has one)
// otherwise.
std::expected<CheckedUrl, HttpError> check_url(const std::string& text);

using ExchangeDone = std::move_only_function<void(HttpResult)>;

// One exchange on `loop`, which must be run by one thread, the calling one:
// `request` (its method, headers and body; its URL is `url`) must stay alive
// until `done` has run. `done` runs exactly once, on the loop, never inside
// this call — unless the loop is destroyed first, which drops it. Redirects
// come back as they are. Gives an id for `abandon_exchange`.
std::uint64_t start_exchange(asio::io_context& loop, std::shared_ptr<const ClientSettings> settings,
                             const HttpRequest& request, CheckedUrl url, ExchangeDone done);

// On the loop: ends the exchange now (its connection is not reused); its
// `done` runs with "error sending request" unless it has run already.
void abandon_exchange(asio::io_context& loop, std::uint64_t id);
// On the loop: abandons every exchange it runs.
void abandon_all(asio::io_context& loop);

// Shared by the transports, so that replies are judged alike everywhere:

// The value of a Content-Length header: one decimal number, or a list of
// equal ones ("5, 5"). None when the values differ or are no numbers, which
// makes the reply's end unknown: such a reply is refused ("error sending
// request").
std::optional<std::uint64_t> content_length_of(std::string_view value);

// Room in `body` for `more` bytes that have arrived: the body grows with
// what arrives and never reserves ahead on an announced length alone, so a
// reply that claims gigabytes costs only what it sends; growth stops at the
// announced length, so a body that keeps its word is not copied past it.
void grow_for(std::string& body, std::size_t more, std::optional<std::uint64_t> announced);

}  // namespace qel::http::detail
