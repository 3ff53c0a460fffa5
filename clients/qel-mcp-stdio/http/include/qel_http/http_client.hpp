// One asynchronous HTTP client for the whole process.
//
// A request runs on the event loop of the coroutine that sends it, through
// that loop's own connections (libcurl on Linux, WinHTTP on Windows), and
// the coroutine resumes there: no thread is crossed. A coroutine that is on
// no loop (a thread pool, a test) is served by a loop of the client's own
// and resumed on its own executor.
//
// Redirects are followed here, by the same rules on every platform: at most
// 10 in a row; the authorization header goes only to the origin of the
// first request; a same-origin request follows none elsewhere.
//
// Each request is sent once: a connection that dies before the reply's head
// fails the request ("error sending request"), it is not sent again. No cap
// on connections: a request the server holds keeps only itself waiting. A
// reply in a transfer coding other than chunked (none is asked for) has an
// unreadable body.
//
// The client adds no headers of its own beyond the framing headers: callers
// pass every header with each request (the bridge and the token refresh
// "accept" and, the bridge, its bearer token).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "qel/protocol/error.hpp"

namespace qel::http {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body: none, or bytes that the client's redirects and a
// transport that must keep them past the call share, never copied (an
// upload may be large).
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  RequestBody(std::string bytes)  // NOLINT(google-explicit-constructor)
      : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  RequestBody(std::optional<std::string> bytes) {  // NOLINT(google-explicit-constructor)
    if (bytes) bytes_ = std::make_shared<const std::string>(std::move(*bytes));
  }

  explicit operator bool() const { return bytes_ != nullptr; }
  const std::string& operator*() const { return *bytes_; }
  const std::string* operator->() const { return bytes_.get(); }
  void reset() { bytes_.reset(); }
  // The bytes, for a holder that may outlive the request.
  std::shared_ptr<const std::string> share() const { return bytes_; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct HttpRequest {
  std::string method = "GET";
  // An absolute http or https URL, query included.
  std::string url;
  // Sent in this order. A header named here replaces libcurl's own of that
  // name ("accept"); do not pass "content-type" or framing headers.
  std::vector<HttpHeader> headers;
  // None: no body at all. A present body, even empty, is sent with its length.
  RequestBody body;
  // Sent as "content-type" when present; without it no content-type is sent,
  // even with a body.
  std::optional<std::string> content_type;
  // Follow redirects only within the request's origin (scheme, host and
  // port); a redirect elsewhere fails with "error following redirect".
  bool same_origin_redirects = false;
};

struct HttpError {
  enum class Kind {
    Builder,   // the request could not be formed; nothing was sent
    Send,      // no response head arrived (resolution, connection, proxy, TLS, closed)
    Redirect,  // more than 10 redirects in a row
    Body,      // the response body broke off while it arrived
  };

  Kind kind = Kind::Send;
  // The request URL as the client writes it, where the client knows it.
  std::optional<std::string> url;
  // The underlying reason (libcurl's text), empty when there is none.
  std::string reason;

  // "builder error", "error sending request", "error following redirect" or
  // "error reading response body", then " for url (URL)" when the URL is
  // known, its password shown as "***".
  std::string message() const;
  // message() with the reason, when there is one, as its cause.
  Error to_error() const;
};

struct HttpResponse {
  int status = 0;
  // The headers of the final response (after redirects), in arrival order.
  std::vector<HttpHeader> headers;
  // The whole body; incomplete when `body_error` is set.
  std::string body;
  // Set when the head arrived but the body broke off.
  std::optional<HttpError> body_error;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// The URL with the password of its user information, if it has one,
// replaced by "***" (the user name stays): for texts that people see.
std::string redacted_url(std::string_view url);

// Proxy URLs per scheme of the request URL; empty means a direct connection.
// `no_proxy` is a comma-separated list of host names, domains (".example.com"
// or "example.com" matches its subdomains too), addresses, or "*" for all.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string no_proxy;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// The proxy environment variables, each looked up in upper case first, then
// in lower case; an empty value counts as unset. The scheme's own variable
// (HTTP_PROXY, HTTPS_PROXY) wins over ALL_PROXY. `getenv` is the lookup,
// returning none for an unset variable.
ProxySettings proxy_settings_from(const std::function<std::optional<std::string>(const char*)>& getenv);
ProxySettings proxy_settings_from_environment();

struct HttpClientOptions {
  // None: taken from the environment when the client is built.
  std::optional<ProxySettings> proxy;
  // A PEM file of trusted certificate authorities that replaces the system
  // store. None: the file named by SSL_CERT_FILE when set and not empty, else
  // the system store. Verification of the chain and the host name is always on.
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  using Completion = std::move_only_function<void(HttpResult)>;

  // Loads nothing yet: the platform's HTTP stack is readied by `prepare` or
  // by the first request.
  static std::expected<std::shared_ptr<HttpClient>, Error> create(HttpClientOptions options = {});
  // Readies the platform's HTTP stack now, off the path of the first
  // request: "builder error" with the reason when it cannot be (every
  // request would then fail with "builder error").
  static std::expected<void, Error> prepare();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Ends the client's own loop, if it has one; requests still running there
  // are dropped. Must not run on that loop.
  ~HttpClient();

  // The request and its reply, redirects followed. Resumes on the
  // coroutine's own executor. A cancellation emitted on the awaiting
  // operation abandons the request ("error sending request"). Throws
  // nothing: what fails inside fails the request ("error sending request",
  // with the reason).
  asio::awaitable<HttpResult> send(HttpRequest request) const;

  // As `send`, for callers without a coroutine: `done` runs exactly once, on
  // the client's own loop. It must not block.
  void submit(HttpRequest request, Completion done) const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Resolves a reference (a redirect's Location) against an absolute URL, as
// RFC 3986 section 5.2 says.
std::string resolve_reference(std::string_view base, std::string_view reference);

// "scheme://host:port", lower case, with the scheme's port when none is
// given; empty when `url` has no authority.
std::string origin_of(std::string_view url);

}  // namespace qel::http
