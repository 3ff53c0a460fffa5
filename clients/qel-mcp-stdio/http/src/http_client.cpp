// The parts of the HTTP client that every platform shares: request checks,
// redirects, the error texts, proxies from the environment, and getting each
// exchange onto a loop and back.
#include "qel_http/http_client.hpp"

// g++ 12 takes Asio's recycled coroutine frames (aligned_alloc, then the
// frame's own operator delete) for a mismatched pair in long coroutines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <future>
#include <mutex>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http_transport.hpp"
#include "qel/protocol/ascii.hpp"
#include "qel_runtime/loops.hpp"

namespace qel::http {

namespace {

// A CR, LF or NUL would end or cut the header line and let the text add lines of its own, so any
// of them rejects a name or value.
bool header_text_ok(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A name must be non-empty and hold no colon or blank, which would move the split between name and
// value on the wire.
bool header_name_ok(std::string_view s) {
  return !s.empty() && header_text_ok(s) &&
         std::none_of(s.begin(), s.end(), [](char c) { return c == ':' || c == ' ' || c == '\t'; });
}

// An unset variable gives none, a set but empty one an empty string; proxy_settings_from and
// create both treat the empty string as unset.
std::optional<std::string> env_lookup(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

HttpError redirect_error(std::string url, std::string reason) {
  return HttpError{HttpError::Kind::Redirect, std::move(url), std::move(reason)};
}

// The parts of a URL reference (RFC 3986, appendix B).
struct Reference {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

Reference split(std::string_view s) {
  Reference r;
  std::size_t i = 0;
  if (std::string_view scheme = detail::leading_scheme(s); !scheme.empty()) {
    r.scheme = scheme;
    i = scheme.size() + 1;
  }
  if (s.substr(i, 2) == "//") {
    std::size_t end = s.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos) end = s.size();
    r.authority = s.substr(i + 2, end - i - 2);
    i = end;
  }
  std::size_t end = s.find_first_of("?#", i);
  if (end == std::string_view::npos) end = s.size();
  r.path = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == '?') {
    end = s.find('#', i);
    if (end == std::string_view::npos) end = s.size();
    r.query = s.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < s.size() && s[i] == '#') r.fragment = s.substr(i + 1);
  return r;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Example: "/a/b/c/./../../g" moves "/a", "/b", "/c" to out, drops "/.", then each "/.." removes
  // one segment of out, leaving "/a/g".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops out's last segment with its "/": "/a/b" becomes "/a"; with no "/" out becomes empty,
      // so ".." never climbs above the root.
      std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // One segment moves to out with its leading "/" when it has one; the search starts past that
      // "/" so the segment ends at the next.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// With an authority and an empty base path the reference hangs off the root; otherwise it replaces
// the base path's last segment: "/a/b" with "c" gives "/a/c". A base path with no "/" is replaced
// whole.
std::string merge(const Reference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

// Whether the coroutine's executor is a loop running on this thread: its
// exchanges then run on it directly.
asio::io_context* loop_here(const asio::any_io_executor& ex) {
  // Only an executor that holds a plain io_context executor, runs on this thread, and whose
  // context runtime::is_loop accepts counts; any other executor type gives nullptr here and takes
  // the own-loop path.
  const auto* io = ex.target<asio::io_context::executor_type>();
  if (io == nullptr || !io->running_in_this_thread()) return nullptr;
  asio::io_context& context = io->context();
  return runtime::is_loop(context) ? &context : nullptr;
}

}  // namespace

// Holds the settings fixed at create, handed to every exchange it starts, and the client's own
// loop, made at most once.
struct HttpClient::Impl {
  std::shared_ptr<const detail::ClientSettings> settings;

  // For callers on no loop: a loop of the client's own, started when first
  // needed.
  asio::io_context& own_loop() {
    // Concurrent first callers start one loop; if starting fails, own stays empty and this and
    // every later call throw, since call_once does not run again after a lambda that returned
    // normally.
    std::call_once(own_once, [this] {
      auto started = runtime::Loops::start(1);
      if (started) own = std::move(*started);
    });
    if (!own) throw std::runtime_error("the HTTP client cannot start its thread");
    return (*own)[0];
  }

  std::once_flag own_once;
  std::unique_ptr<runtime::Loops> own;

  asio::awaitable<HttpResult> exchange(const HttpRequest& request, detail::CheckedUrl url) const;
  // The request and its reply, redirects followed; may throw.
  asio::awaitable<HttpResult> send(HttpRequest request) const;
};

// ---- Texts --------------------------------------------------------------------

std::string HttpError::message() const {
  std::string out;
  switch (kind) {
    case Kind::Builder: out = "builder error"; break;
    case Kind::Send: out = "error sending request"; break;
    case Kind::Redirect: out = "error following redirect"; break;
    case Kind::Body: out = "error reading response body"; break;
  }
  if (url) out.append(" for url (").append(redacted_url(*url)).append(")");
  return out;
}

Error HttpError::to_error() const {
  // Without a reason the error gets no cause, so no empty cause is shown.
  if (reason.empty()) return Error(message());
  return Error(message(), Error(reason));
}

// Linear and first match: of two Location headers the first is returned.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii::iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string redacted_url(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t start = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.size() - start : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out.append(url.substr(start + at));
  return out;
}

ProxySettings proxy_settings_from(const std::function<std::optional<std::string>(const char*)>& getenv) {
  // An empty value falls through to the lower-case name and then to nothing: HTTP_PROXY="" with
  // http_proxy set uses http_proxy.
  auto pick = [&](const char* upper, const char* lower) -> std::string {
    for (const char* name : {upper, lower}) {
      if (auto v = getenv(name); v && !v->empty()) return *v;
    }
    return {};
  };
  ProxySettings s;
  // ALL_PROXY fills a scheme only when both of that scheme's own variables are unset or empty;
  // NO_PROXY has no fallback.
  std::string all = pick("ALL_PROXY", "all_proxy");
  s.http = pick("HTTP_PROXY", "http_proxy");
  if (s.http.empty()) s.http = all;
  s.https = pick("HTTPS_PROXY", "https_proxy");
  if (s.https.empty()) s.https = all;
  s.no_proxy = pick("NO_PROXY", "no_proxy");
  return s;
}

ProxySettings proxy_settings_from_environment() { return proxy_settings_from(env_lookup); }

// ---- URLs ----------------------------------------------------------------------

std::string resolve_reference(std::string_view base_text, std::string_view reference) {
  const Reference r = split(reference);
  const Reference base = split(base_text);
  std::string scheme, authority, path, query;
  bool has_authority = false, has_query = false;
  if (r.scheme) {
    scheme = *r.scheme;
    has_authority = r.authority.has_value();
    authority = r.authority.value_or("");
    path = remove_dot_segments(r.path);
    has_query = r.query.has_value();
    query = r.query.value_or("");
  } else {
    scheme = base.scheme.value_or("");
    if (r.authority) {
      has_authority = true;
      authority = *r.authority;
      path = remove_dot_segments(r.path);
      has_query = r.query.has_value();
      query = r.query.value_or("");
    } else {
      has_authority = base.authority.has_value();
      authority = base.authority.value_or("");
      if (r.path.empty()) {
        // An empty reference such as "?q" or "#f" keeps the base path; "#f" keeps the base query
        // too.
        path = base.path;
        has_query = r.query.has_value() || base.query.has_value();
        query = r.query ? *r.query : base.query.value_or("");
      } else {
        path = remove_dot_segments(r.path.starts_with("/") ? std::string(r.path) : merge(base, r.path));
        has_query = r.query.has_value();
        query = r.query.value_or("");
      }
    }
  }
  std::string out = scheme + ":";
  if (has_authority) out += "//" + authority;
  out += path;
  if (has_query) out += "?" + query;
  // The fragment of a redirect is not sent: it stays with the client.
  return out;
}

std::string origin_of(std::string_view url) {
  const Reference r = split(url);
  if (!r.scheme || !r.authority) return {};
  std::string_view hostport = *r.authority;
  if (std::size_t at = hostport.rfind('@'); at != std::string_view::npos) hostport.remove_prefix(at + 1);
  std::string_view host = hostport, port;
  if (hostport.starts_with("[")) {
    std::size_t close = hostport.find(']');
    host = hostport.substr(0, close == std::string_view::npos ? hostport.size() : close + 1);
    if (close != std::string_view::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') {
      port = hostport.substr(close + 2);
    }
  } else if (std::size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  const std::string scheme = ascii::lowered(std::string(*r.scheme));
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return ascii::lowered(scheme + "://" + std::string(host) + ":" + std::string(port));
}

// ---- Shared by the transports -------------------------------------------------

namespace detail {

HttpError builder_error(std::optional<std::string> url, std::string reason) {
  return HttpError{HttpError::Kind::Builder, std::move(url), std::move(reason)};
}

// Empty when no ":" ends a valid run or a character breaks the rule first, so "a/b:c" and "host"
// have no scheme and split treats them as paths.
std::string_view leading_scheme(std::string_view url) {
  // Letters first, then letters, digits, "+", "-", "." up to ":".
  if (url.empty() || !ascii::is_alpha(url[0])) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!ascii::is_alpha(c) && !ascii::is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii::hex_value(s[i + 1]) >= 0 && ascii::hex_value(s[i + 2]) >= 0) {
      out.push_back(char(ascii::hex_value(s[i + 1]) * 16 + ascii::hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of a Content-Length header: one decimal number, or a list of
// equal ones ("5, 5"). None when the values differ or are no numbers.
std::optional<std::uint64_t> content_length_of(std::string_view value) {
  std::optional<std::uint64_t> found;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    if (found && *found != n) return std::nullopt;
    found = n;
    if (comma == std::string_view::npos) return found;
    value.remove_prefix(comma + 1);
  }
}

// The body grows with what arrives, never ahead of it by more than it
// holds already: an announced length reserves nothing by itself, so a reply
// that claims gigabytes costs only what it sends. Growth stops at the
// announced length, so a body that keeps its word is not copied past it.
void grow_for(std::string& body, std::size_t more, std::optional<std::uint64_t> announced) {
  constexpr std::size_t kFirst = 16 << 10;
  const std::size_t need = body.size() + more;
  if (need <= body.capacity()) return;
  std::size_t want = std::max(need, body.capacity() * 2);
  if (announced && *announced >= need) {
    // Never past the announced length; a small body gets just its size.
    want = std::min<std::uint64_t>(std::max(want, kFirst), *announced);
  } else {
    want = std::max(want, kFirst);
  }
  body.reserve(want);
}

}  // namespace detail

// ---- The client ----------------------------------------------------------------

std::expected<std::shared_ptr<HttpClient>, Error> HttpClient::create(HttpClientOptions options) {
  // Proxy and CA file are fixed here from the environment, so a later change to it reaches only
  // clients made afterwards.
  auto settings = std::make_shared<detail::ClientSettings>();
  settings->proxy = options.proxy ? std::move(*options.proxy) : proxy_settings_from_environment();
  // An explicit ca_file wins over SSL_CERT_FILE; an empty SSL_CERT_FILE counts as unset and leaves
  // the system store.
  if (options.ca_file) {
    settings->ca_file = std::move(options.ca_file);
  } else if (auto f = env_lookup("SSL_CERT_FILE"); f && !f->empty()) {
    settings->ca_file = std::move(f);
  }
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<void, Error> HttpClient::prepare() {
  // The transport's reason becomes the cause under "builder error", the top text every request
  // would then fail with.
  auto ready = detail::prepare_transport();
  if (!ready) return std::unexpected(Error("builder error", Error(ready.error())));
  return {};
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() {
  // A client that never needed its own loop has nothing to stop.
  if (!impl_->own) return;
  // What still runs on the client's own loop fails, and its completions
  // run, before the loop goes.
  asio::io_context& own = (*impl_->own)[0];
  // The destructor blocks until the own loop has run both posted steps, which is why it must not
  // run on that loop: it would wait for itself.
  std::promise<void> failed;
  // abandon_all queues the failures of the exchanges on the loop; the second post is queued after
  // them, so the wait ends only once those queued failures have run.
  asio::post(own, [&own, &failed] {
    detail::abandon_all(own);
    // After the failures that abandon_all has queued.
    asio::post(own, [&failed] { failed.set_value(); });
  });
  failed.get_future().wait();
  // Only then are the loop's thread and context destroyed.
  impl_->own.reset();
}

// On a loop thread the exchange starts on that loop and completes there; otherwise it is posted to
// the own loop and its result posted back to the caller's executor. Either way a cancellation
// becomes abandon_exchange on the loop running the exchange, by the id start_exchange returned.
asio::awaitable<HttpResult> HttpClient::Impl::exchange(const HttpRequest& request, detail::CheckedUrl url) const {
  auto ex = co_await asio::this_coro::executor;
  if (asio::io_context* loop = loop_here(ex)) {
    auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
        [&](auto handler) {
          // Read before the handler moves into the completion, which leaves it empty.
          auto slot = asio::get_associated_cancellation_slot(handler);
          const std::uint64_t id =
              detail::start_exchange(*loop, settings, request, std::move(url),
                                     [h = std::move(handler)](HttpResult r) mutable { std::move(h)(std::move(r)); });
          // Cancellation here runs on the loop's own thread with the id already known, so
          // abandon_exchange is called directly.
          if (slot.is_connected()) {
            slot.assign([loop, id](asio::cancellation_type) { detail::abandon_exchange(*loop, id); });
          }
        },
        asio::use_awaitable);
    co_return co_await std::move(op);
  }

  // On no loop: the exchange runs on the client's own, and the answer comes
  // back to this coroutine's executor, which is kept busy meanwhile.
  asio::io_context& own = const_cast<Impl*>(this)->own_loop();
  // Made in a statement of its own: g++ 12 destroys a capturing lambda built
  // inside a co_await expression twice.
  auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      [&](auto handler) {
        // Shared by the cancellation handler and the posted start and touched only on the own
        // loop: a cancel that arrives before the start sets cancelled, one after it abandons by
        // id; the code takes id 0 as not yet started.
        struct Pending {
          std::uint64_t id = 0;  // on the own loop only
          bool cancelled = false;
        };
        auto pending = std::make_shared<Pending>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // The slot's handler runs on the cancelling thread, so it only posts to the own loop,
          // where Pending is read and written.
          slot.assign([&own, pending](asio::cancellation_type) {
            asio::post(own, [&own, pending] {
              pending->cancelled = true;
              if (pending->id != 0) detail::abandon_exchange(own, pending->id);
            });
          });
        }
        // Tracked work keeps the caller's executor from running out of work (an io_context's run
        // returning) while the answer is on its way.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto back = [h = std::move(handler), work = std::move(work)](HttpResult r) mutable {
          // A copy is the post target because work itself moves into the posted handler, keeping
          // the tracking alive until h has run.
          auto target = work;
          asio::post(target, [h = std::move(h), r = std::move(r), work = std::move(work)]() mutable {
            std::move(h)(std::move(r));
          });
        };
        // request is taken by reference: the awaiting coroutine stays suspended until back runs,
        // and this lambda uses request before back can run.
        asio::post(own,
                   [&own, s = settings, &request, url = std::move(url), back = std::move(back), pending]() mutable {
                     // A cancel that reached the loop first fails the request without starting it,
                     // with the URL and the reason "request cancelled".
                     if (pending->cancelled) {
                       back(std::unexpected(HttpError{HttpError::Kind::Send, url.url, "request cancelled"}));
                       return;
                     }
                     pending->id = detail::start_exchange(own, std::move(s), request, std::move(url), std::move(back));
                   });
      },
      asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
  // What the exchange throws (its own loop that cannot start, memory) fails
  // the request instead of leaving the client.
  std::string reason;
  try {
    auto op = impl_->send(std::move(request));
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "internal error";
  }
  // The URL is not known at this level, so the error carries only the reason as the cause of
  // "error sending request".
  co_return std::unexpected(HttpError{HttpError::Kind::Send, std::nullopt, std::move(reason)});
}

asio::awaitable<HttpResult> HttpClient::Impl::send(HttpRequest request) const {
  // A rejected URL returns check_url's own error; every check here comes before any network use.
  auto url = detail::check_url(request.url);
  if (!url) co_return std::unexpected(std::move(url.error()));
  for (const auto& h : request.headers) {
    if (!header_name_ok(h.name) || !header_text_ok(h.value)) {
      // The value is never echoed: it may hold a credential.
      co_return std::unexpected(HttpError{HttpError::Kind::Builder, url->url, "invalid header"});
    }
  }
  if (request.content_type && !header_text_ok(*request.content_type)) {
    co_return std::unexpected(HttpError{HttpError::Kind::Builder, url->url, "invalid content type"});
  }

  // Every redirect is compared with this first origin, not with the previous hop, both for
  // same_origin_redirects and for the authorization header.
  const std::string first_origin = origin_of(url->url);
  std::optional<HttpHeader> authorization;
  for (const auto& h : request.headers) {
    // With several authorization headers the last is kept aside for re-adding.
    if (ascii::iequal(h.name, "authorization")) authorization = h;
  }
  for (int followed = 0;; ++followed) {
    auto op = exchange(request, *url);
    HttpResult result = co_await std::move(op);
    // Only a 3xx with a Location is followed; a failure, any other status, or a 3xx without
    // Location is the final result, so a 304 comes back as it is.
    if (!result || result->status < 300 || result->status > 399) co_return result;
    auto location = result->header("location");
    if (!location) co_return result;
    // followed counts redirects already taken: after 10, an 11th redirect reply fails instead of
    // being followed.
    if (followed == 10) co_return std::unexpected(redirect_error(url->url, "maximum (10) redirects followed"));
    auto next = detail::check_url(resolve_reference(url->url, *location));
    // The error names the URL that sent the unusable Location, not the Location.
    if (!next) co_return std::unexpected(redirect_error(url->url, "unusable redirect location"));
    const std::string next_origin = origin_of(next->url);
    if (request.same_origin_redirects && next_origin != first_origin) {
      co_return std::unexpected(redirect_error(url->url, "redirect to another origin refused"));
    }
    // The method and body change as browsers (and libcurl) change them.
    const int status = result->status;
    // Example: a POST answered 302 becomes a GET without body or content type; a PUT answered 302
    // keeps both; 307 and 308 keep method and body; 303 turns all but HEAD into GET.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
      request.content_type.reset();
    }
    // The credential goes to the first request's origin only.
    if (authorization) {
      // Every authorization header is removed on each hop and the kept one returns only at the
      // first origin, so a hop away and back again gets it back.
      std::erase_if(request.headers, [](const HttpHeader& h) { return ascii::iequal(h.name, "authorization"); });
      if (next_origin == first_origin) request.headers.push_back(*authorization);
    }
    // The redirect's URL becomes the next request and the base against which its own Location
    // resolves.
    url = std::move(next);
  }
}

// The own loop starts here, so a failure to start it runs done at once on the caller's thread
// rather than on the loop.
void HttpClient::submit(HttpRequest request, Completion done) const {
  asio::io_context* own = nullptr;
  try {
    own = &impl_->own_loop();
  } catch (const std::exception& e) {
    done(std::unexpected(HttpError{HttpError::Kind::Send, std::nullopt, e.what()}));
    return;
  }
  auto op = send(std::move(request));
  // send catches what the exchange throws; this branch turns anything co_spawn still reports into
  // "internal error", so done runs once either way.
  asio::co_spawn(*own, std::move(op), [done = std::move(done)](const std::exception_ptr& e, HttpResult r) mutable {
    if (e) r = std::unexpected(HttpError{HttpError::Kind::Send, std::nullopt, "internal error"});
    done(std::move(r));
  });
}

}  // namespace qel::http
