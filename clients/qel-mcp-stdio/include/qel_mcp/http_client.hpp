// One asynchronous HTTP client for the whole process, on libcurl.
//
// Transfers run on transfer threads of the client's own, each driving one
// libcurl multi handle with its own connection cache and a pool of reused easy
// handles. A request goes to the least busy thread, so sequential requests
// share one connection. Completions are handed back to the awaiting
// coroutine's executor; nothing resumes on a transfer thread unless the caller
// uses `submit` directly.
//
// The client adds no headers of its own beyond libcurl's framing headers and
// "accept: */*": no user-agent, no authorization. Callers pass every other
// header with each request (the bridge its bearer token; the token refresh
// none).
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

#include <asio/associated_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "qel/protocol/error.hpp"

namespace qel::host {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  // An absolute http or https URL, query included.
  std::string url;
  // Sent in this order. A header named here replaces libcurl's own of that
  // name ("accept"); do not pass "content-type" or framing headers.
  std::vector<HttpHeader> headers;
  // None: no body at all. A present body, even empty, is sent with its length.
  std::optional<std::string> body;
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

// Transfer threads for a client that carries many requests at once: half
// the hardware threads, from one to four (beyond four, one host on loopback
// gains nothing more).
unsigned busy_transfer_threads();

struct HttpClientOptions {
  // None: taken from the environment when the client is built.
  std::optional<ProxySettings> proxy;
  // A PEM file of trusted certificate authorities that replaces the system
  // store. None: the file named by SSL_CERT_FILE when set and not empty, else
  // the system store. Verification of the chain and the host name is always on.
  std::optional<std::string> ca_file;
  // Transfer threads, each with its own connections; at least 1.
  unsigned transfer_threads = 1;
  // Connections each transfer thread keeps open for reuse. libcurl counts
  // those in use too, so below max_host_connections a busy client closes
  // every connection it finishes with.
  long max_idle_connections = 256;
  // Connections each transfer thread opens to one host at once; further
  // requests wait for a free one (0: no limit).
  long max_host_connections = 256;
};

class HttpClient {
 public:
  using Completion = std::move_only_function<void(HttpResult)>;

  // Starts the transfer threads. Fails with "builder error" (libcurl's
  // reason as cause) when libcurl cannot be set up.
  static std::expected<std::shared_ptr<HttpClient>, Error> create(HttpClientOptions options = {});

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Fails the transfers still running ("error sending request") and joins the
  // transfer threads. Must not run on a transfer thread.
  ~HttpClient();

  // Names one request, for `cancel`.
  struct Ticket {
    std::size_t worker = 0;
    std::uint64_t id = 0;
  };

  // Starts the request; `done` runs exactly once, on a transfer thread (or on
  // the calling thread for a request that cannot be formed). It must not block.
  Ticket submit(HttpRequest request, Completion done) const;
  // As `submit`, under a ticket taken from `reserve`.
  void submit(Ticket ticket, HttpRequest request, Completion done) const;
  Ticket reserve() const;

  // Abandons the request: its connection is dropped and its completion runs
  // with "error sending request" unless it has completed already.
  void cancel(Ticket ticket) const;

  // Completion-token form of `submit`; the handler runs on its associated
  // executor, which is kept busy until then. A connected cancellation slot
  // abandons the request when any cancellation is emitted.
  template <class CompletionToken>
  auto async_send(HttpRequest request, CompletionToken&& token) const {
    return asio::async_initiate<CompletionToken, void(HttpResult)>(
        [this](auto handler, HttpRequest req) {
          auto executor = asio::prefer(asio::get_associated_executor(handler),
                                       asio::execution::outstanding_work.tracked);
          Ticket ticket = reserve();
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) {
            slot.template emplace<CancelRequest>(this, ticket);
          }
          submit(ticket, std::move(req), [h = std::move(handler), ex = std::move(executor)](HttpResult r) mutable {
            auto target = ex;
            asio::post(target, [h = std::move(h), r = std::move(r), ex = std::move(ex)]() mutable {
              auto done_slot = asio::get_associated_cancellation_slot(h);
              if (done_slot.is_connected()) done_slot.clear();
              std::move(h)(std::move(r));
            });
          });
        },
        token, std::move(request));
  }

  // Awaitable form: resumes the coroutine on its own executor.
  asio::awaitable<HttpResult> send(HttpRequest request) const {
    return async_send(std::move(request), asio::use_awaitable);
  }

  // Awaitable form that resumes the coroutine on the transfer thread that
  // completed the request, saving a hand-over: what the coroutine does next
  // (reading the reply) runs there, so it must not block.
  asio::awaitable<HttpResult> send_here(HttpRequest request) const {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
        [this](auto handler, HttpRequest req) {
          // Keeps the coroutine's executor busy until it has resumed.
          auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          submit(std::move(req), [h = std::move(handler), work = std::move(work)](HttpResult r) mutable {
            std::move(h)(std::move(r));
          });
        },
        asio::use_awaitable, std::move(request));
  }

  struct Impl;

 private:
  struct CancelRequest {
    const HttpClient* client;
    Ticket ticket;
    CancelRequest(const HttpClient* c, Ticket t) : client(c), ticket(t) {}
    void operator()(asio::cancellation_type) const { client->cancel(ticket); }
  };

  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::host
