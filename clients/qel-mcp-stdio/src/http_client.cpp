/*
 * Sends HTTP requests through libcurl's multi interface on a small pool of worker threads.
 * HttpClient::create fixes the shared settings (proxies, CA file, connection limits) and starts
 * each Worker, which owns one multi handle and one thread. submit checks the URL and headers on
 * the caller's thread, packs the request into a Transfer and queues it on the least-loaded worker.
 * The worker loop turns queued Transfers into easy handles, drives them, collects headers and body
 * through the callbacks and then either follows a same-origin redirect by hand or runs the
 * completion on the worker thread. New requests, cancels and shutdown all cross threads through
 * one mutex-guarded queue per worker and curl_multi_wakeup.
 */
#include "qel_mcp/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qel::host {

namespace {


// Only ASCII letters are folded; any other byte, 0x80 and above included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute URL ("http" of "http://x"), or empty when the text
// does not start with one.
std::string_view leading_scheme(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// A url of nullopt keeps the URL text out of the error message.
HttpError builder_error(std::optional<std::string> url, std::string reason = {}) {
  return HttpError{HttpError::Kind::Builder, std::move(url), std::move(reason)};
}

// h is null when curl_url cannot allocate, and callers check it before use; get returns none for a
// part the URL lacks.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// https is fixed here from the scheme and later chooses which proxy configure uses.
struct CheckedUrl {
  std::string url;   // as the client writes it
  bool https = false;
};

// Parses the request URL as the transfer will use it: an absolute http or
// https URL with a host.
std::expected<CheckedUrl, HttpError> check_url(const std::string& text) {
  // The relative-URL case is caught before libcurl parses anything, so it never depends on
  // libcurl's parser.
  std::string_view scheme = leading_scheme(text);
  if (scheme.empty()) return std::unexpected(builder_error(std::nullopt, "relative URL without a base"));
  bool web = ascii_iequal(scheme, "http") || ascii_iequal(scheme, "https");
  CurlUrl u;
  if (!u.h) return std::unexpected(builder_error(std::nullopt, "out of memory"));
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    std::string reason = curl_url_strerror(rc);
    // For an http or https URL that libcurl cannot parse, the text is left out of the error,
    // except when only the host is missing.
    if (web && rc != CURLUE_NO_HOST) return std::unexpected(builder_error(std::nullopt, std::move(reason)));
    return std::unexpected(builder_error(text, std::move(reason)));
  }
  auto full = u.get(CURLUPART_URL);
  if (!full) return std::unexpected(builder_error(text, "unreadable URL"));
  if (!web) return std::unexpected(builder_error(*full, "URL scheme is not allowed"));
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(builder_error(*full, "URL has no host"));
  return CheckedUrl{std::move(*full), ascii_iequal(scheme, "https")};
}

// The origin of an absolute URL: scheme, host and port (the scheme's own
// port when none is given), lower case where case does not matter.
std::optional<std::string> origin_of(const std::string& url) {
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  char* port = nullptr;
  if (!scheme || !host || curl_url_get(u.h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string out = *scheme + "://" + *host + ":" + port;
  curl_free(port);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return out;
}

// The first result has to exist: two URLs that both fail to parse would otherwise compare equal as
// two nones.
bool same_origin(const std::string& a, const std::string& b) {
  auto x = origin_of(a);
  return x && x == origin_of(b);
}

// A CR or LF would split the header line that libcurl sends, and a NUL would cut it short.
bool header_text_ok(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A colon, space or tab in a name would shift where the value starts on the wire.
bool header_name_ok(std::string_view s) {
  return !s.empty() && header_text_ok(s) &&
         std::none_of(s.begin(), s.end(), [](char c) { return c == ':' || c == ' ' || c == '\t'; });
}

// Owns everything one request needs while in flight. While active it belongs to libcurl through
// CURLOPT_PRIVATE, and the header and body callbacks write into it. The header list is freed with
// it.
struct Transfer {
  std::uint64_t id = 0;
  HttpRequest request;
  CheckedUrl url;
  HttpClient::Completion done;
  HttpResponse response;
  curl_slist* headers = nullptr;
  // The status of the head being read, and whether a final (non-1xx) head
  // has been read to its blank line: a connection that closes before that
  // brought no response, whatever libcurl makes of it.
  int head_status = 0;
  bool final_head_done = false;
  // The Content-Length of the head being read, once one is given.
  std::optional<std::uint64_t> content_length;
  // Why a callback stopped the transfer, if one did.
  const char* refused = nullptr;
  bool out_of_memory = false;
  // Redirects followed by hand (same-origin requests).
  int redirects = 0;
  // libcurl writes its detailed error text here, and finish prefers that text to the generic text
  // for the result code.
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() { curl_slist_free_all(headers); }
};

// The status code of a status line "HTTP/x NNN ...", or 0.
int status_of(std::string_view line) {
  // Takes exactly three digits after the first space: "HTTP/1.1 200 OK" gives 200 and "HTTP/2 404"
  // gives 404, while "HTTP/1.1 20" or "HTTP/1.1 2x0" give 0.
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  auto [end, ec] = std::from_chars(line.data() + sp + 1, line.data() + sp + 4, code);
  if (ec != std::errc() || end != line.data() + sp + 4) return 0;
  return code;
}

// The value of a Content-Length header: one decimal number, or a list of
// equal ones ("5, 5"). None when the values differ or are no numbers.
std::optional<std::uint64_t> content_length_of(std::string_view value) {
  // "5, 5" gives 5, but "5, 6", "", "5," (its last item is empty) and "-1" give none.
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
  // With an empty body, a 100-byte chunk and an announced 1000 bytes: need is 100, want is
  // max(100, 65536, 0) = 65536, and the announced length caps it at 1000. An announced 10 GB
  // leaves want at 65536, and later chunks grow it by doubling.
  constexpr std::size_t kFirst = 64 << 10;
  const std::size_t need = body.size() + more;
  if (need <= body.capacity()) return;
  std::size_t want = std::max({need, kFirst, body.capacity() * 2});
  if (announced && *announced >= need && *announced < want) want = static_cast<std::size_t>(*announced);
  body.reserve(want);
}

// libcurl calls this once for each header line of each head, status and blank lines included.
// Returning anything other than n makes libcurl abort the transfer, and finish later reads the
// reason from refused or out_of_memory.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Nothing may unwind through libcurl: a failure stops the transfer.
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response head (after a redirect or an interim 1xx response).
      t->response.headers.clear();
      t->head_status = status_of(line);
      t->final_head_done = false;
      t->content_length.reset();
    } else if (line.empty()) {
      // Only a status of 200 or more marks the head as final; after a 1xx head, or a status line
      // status_of could not read, the blank line leaves it open.
      if (t->head_status >= 200) t->final_head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      std::string_view name = line.substr(0, colon);
      if (ascii_iequal(name, "content-length")) {
        // Lengths that disagree leave the body's end unknown (RFC 9112,
        // section 6.3): the reply is refused.
        auto length = content_length_of(value);
        // This also catches a second Content-Length header that differs from the first in the same
        // head.
        if (!length || (t->content_length && *t->content_length != *length)) {
          t->refused = "conflicting Content-Length values";
          return 0;
        }
        t->content_length = length;
      }
      // Lines without a colon are dropped and are not stored as headers.
      t->response.headers.push_back({std::string(name), std::string(value)});
    }
  } catch (...) {
    t->out_of_memory = true;
    return 0;
  }
  return n;
}

// A failed allocation aborts the transfer instead of unwinding into libcurl.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  try {
    grow_for(t->response.body, n, t->content_length);
    t->response.body.append(data, n);
  } catch (...) {
    t->out_of_memory = true;
    return 0;
  }
  return n;
}

// Each Worker holds it by reference; it sits in Impl ahead of the workers, so it outlives them.
struct Shared {
  ProxySettings proxy;
  std::optional<std::string> ca_file;
  long max_idle_connections = 256;
  long max_host_connections = 256;
};

// One thread and one multi handle. mutex_ guards incoming_, cancels_ and stopping_, and everything
// else in the class is used by the worker thread only once start returns.
class Worker {
 public:
  explicit Worker(const Shared& shared) : shared_(shared) {}
  ~Worker() { stop(); }

  // At least one idle connection is kept; a host limit of 0 is libcurl's value for no limit.
  bool start(std::string& reason) {
    multi_ = curl_multi_init();
    if (!multi_) {
      reason = "curl_multi_init failed";
      return false;
    }
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, std::max(shared_.max_idle_connections, 1L));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, std::max(shared_.max_host_connections, 0L));
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // Safe to call twice: after the first call the thread is joined and multi_ is null. The multi
  // handle is cleaned up only after the join, because the thread uses it up to its end.
  void stop() {
    if (!thread_.joinable()) {
      if (multi_) curl_multi_cleanup(multi_);
      multi_ = nullptr;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Wakes curl_multi_poll at once, so shutdown does not wait out the 60 s poll timeout.
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

  // Relaxed and approximate: it only guides reserve's choice of worker.
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }
  // Ids start at 1 and are unique within one worker only; a Ticket pairs one with its worker's
  // index.
  std::uint64_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Ids of transfers already finished, or not yet begun, find no match in abandon and are dropped
  // silently.
  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      cancels_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

  // The load is counted before the lock, and complete takes it off again, including on the refused
  // path.
  void enqueue(std::unique_ptr<Transfer> t) {
    load_.fetch_add(1, std::memory_order_relaxed);
    bool refused = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) refused = true;
      else incoming_.push_back(std::move(t));
    }
    if (refused) {
      // The Transfer was not moved in this branch, so t still owns it, and its completion runs on
      // the caller's thread.
      fail_unsent(*t, "the HTTP client is shutting down");
      return;
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void fail_unsent(Transfer& t, std::string reason) {
    complete(t, std::unexpected(HttpError{HttpError::Kind::Send, t.url.url, std::move(reason)}));
  }

  // Each pass swaps out the queues under the lock, begins new transfers before applying cancels
  // (so a cancel sent just after its submit still finds the transfer), then performs, collects
  // finished transfers and polls.
  void run() {
    std::vector<std::unique_ptr<Transfer>> batch;
    std::vector<std::uint64_t> cancels;
    for (;;) {
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        batch.swap(incoming_);
        cancels.swap(cancels_);
        stopping = stopping_;
      }
      for (auto& t : batch) {
        if (stopping) {
          fail_unsent(*t, "the HTTP client is shutting down");
          continue;
        }
        begin(std::move(t));
      }
      batch.clear();
      for (std::uint64_t id : cancels) abandon(id);
      cancels.clear();
      if (stopping) break;

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      // finish removes each done handle from the multi before the next message is read.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURLcode result = msg->data.result;
        CURL* easy = msg->easy_handle;
        try {
          finish(easy, result);
        } catch (...) {
          // Out of memory while judging the reply: the transfer is dropped
          // rather than this thread.
        }
      }
      // Sleeps until there is socket activity, a wakeup from enqueue, cancel or stop, or 60 s
      // pass.
      curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
    // Shutting down: whatever is still running fails.
    while (!active_.empty()) {
      CURL* easy = active_.back();
      active_.pop_back();
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      std::unique_ptr<Transfer> t(raw);
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      fail_unsent(*t, "the HTTP client is shutting down");
    }
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
    idle_.clear();
  }

  // Returning right after the erase matters: the range-for iterator is invalid once active_
  // changes.
  void abandon(std::uint64_t id) {
    for (CURL* easy : active_) {
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      if (raw->id != id) continue;
      std::unique_ptr<Transfer> t(raw);
      curl_multi_remove_handle(multi_, easy);
      active_.erase(std::find(active_.begin(), active_.end(), easy));
      // Not reused: its connection may be mid-exchange.
      curl_easy_cleanup(easy);
      fail_unsent(*t, "request cancelled");
      return;
    }
  }

  // Easy handles are reused from the pool before a new one is made; a null result means
  // curl_easy_init failed.
  CURL* take_easy() {
    if (!idle_.empty()) {
      CURL* e = idle_.back();
      idle_.pop_back();
      return e;
    }
    return curl_easy_init();
  }

  // curl_easy_reset clears every option, CURLOPT_PRIVATE and the callbacks included, so a pooled
  // handle holds no pointer to a freed Transfer. At most 1024 handles are kept.
  void give_back(CURL* easy) {
    curl_easy_reset(easy);
    if (idle_.size() < 1024) idle_.push_back(easy);
    else curl_easy_cleanup(easy);
  }

  // libcurl owns the Transfer only once curl_multi_add_handle succeeds; before that, every failure
  // path leaves it in t, which frees it.
  void begin(std::unique_ptr<Transfer> t) {
    CURL* easy = take_easy();
    if (!easy) {
      fail_unsent(*t, "curl_easy_init failed");
      return;
    }
    bool configured = false;
    try {
      // String building in configure can throw bad_alloc; that and a failed curl_slist_append both
      // end as an out-of-memory builder error.
      configured = configure(easy, *t);
    } catch (...) {
    }
    if (!configured) {
      give_back(easy);
      complete(*t, std::unexpected(builder_error(t->url.url, "out of memory")));
      return;
    }
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      give_back(easy);
      fail_unsent(*t, "curl_multi_add_handle failed");
      return;
    }
    t.release();
    active_.push_back(easy);
  }

  // libcurl keeps pointers into t (the header list, URL, body, error buffer), so t must stay put
  // until the handle is removed. POST bodies point into the request and are not copied.
  bool configure(CURL* e, Transfer& t) {
    const HttpRequest& r = t.request;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(t.headers, line.c_str());
      if (!next) return false;
      t.headers = next;
      return true;
    };
    for (const auto& h : r.headers) {
      // "name;" is libcurl's way of sending a header with an empty value.
      if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return false;
    }
    if (r.content_type) {
      if (!add("content-type: " + *r.content_type)) return false;
    } else if (r.body || r.method == "POST") {
      // libcurl would otherwise label every body as a form.
      if (!add("content-type:")) return false;
    }
    // No "Expect: 100-continue" round trip for large bodies.
    if (!add("Expect:")) return false;

    // The URL is the form check_url returned from libcurl, not the caller's text.
    curl_easy_setopt(e, CURLOPT_URL, t.url.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Same-origin requests follow their redirects by hand (see redirect()).
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.request.same_origin_redirects ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (shared_.ca_file) {
      curl_easy_setopt(e, CURLOPT_CAINFO, shared_.ca_file->c_str());
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, shared_.ca_file->c_str());
    }
    // Proxies are chosen here, never by libcurl from the environment.
    const std::string& proxy = t.url.https ? shared_.proxy.https : shared_.proxy.http;
    // With an empty proxy string libcurl uses no proxy, so an unset proxy stays unset instead of
    // falling back to libcurl's own choice.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, shared_.proxy.no_proxy.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    // A POST with no body still sends an empty one from empty_, which lives as long as the worker.
    if (r.method == "POST") {
      const std::string& body = r.body ? *r.body : empty_;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (r.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
      } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      }
      // Any other method with a body is sent as a POST-style upload under the custom method name.
      if (r.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    return true;
  }

  // Every way out returns the easy handle to the pool through GiveBack. Since t is declared before
  // the guard, the handle is reset before the Transfer is freed.
  void finish(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    std::unique_ptr<Transfer> t(raw);
    // Out of libcurl's hands before anything can fail.
    curl_multi_remove_handle(multi_, easy);
    active_.erase(std::find(active_.begin(), active_.end(), easy));
    struct GiveBack {
      Worker* w;
      CURL* e;
      ~GiveBack() { w->give_back(e); }
    } give_back_later{this, easy};

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string where = t->url.url;
    if (char* eff = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) where = eff;
    // The reason comes from the first that applies: a callback's refusal, then out of memory, then
    // libcurl's error buffer, then the generic text for the result code.
    std::string reason = t->refused        ? std::string(t->refused)
                         : t->out_of_memory ? std::string("out of memory")
                         : t->error[0]      ? std::string(t->error)
                                            : std::string(curl_easy_strerror(code));
    std::optional<std::string> next;
    // Only when FOLLOWLOCATION is off; CURLINFO_REDIRECT_URL then gives the Location that libcurl
    // would have followed, already made absolute.
    if (code == CURLE_OK && t->final_head_done && t->request.same_origin_redirects && follows(status)) {
      if (char* to = nullptr; curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) next = to;
    }

    if (next) {
      redirect(std::move(t), static_cast<int>(status), std::move(where), *next);
      return;
    }
    HttpResult result;
    // Only libcurl's own following, past CURLOPT_MAXREDIRS, reports this code.
    if (code == CURLE_TOO_MANY_REDIRECTS) {
      result = std::unexpected(HttpError{HttpError::Kind::Redirect, std::move(where), std::move(reason)});
    } else if (!t->final_head_done) {
      // No final response head arrived, even if libcurl saw the transfer
      // through: a connection closed after a status line or an interim
      // response brought no answer.
      if (code == CURLE_OK) reason = "connection closed before the response head ended";
      result = std::unexpected(HttpError{HttpError::Kind::Send, std::move(where), std::move(reason)});
    } else {
      t->response.status = static_cast<int>(status);
      // A transfer that fails after the final head still hands back its status and headers; only
      // the body is marked as broken.
      if (code != CURLE_OK) t->response.body_error = HttpError{HttpError::Kind::Body, std::move(where), std::move(reason)};
      result = std::move(t->response);
    }
    complete(*t, std::move(result));
  }

  // The statuses whose Location is followed, as libcurl does.
  static bool follows(long status) {
    // The same set of statuses that libcurl follows when FOLLOWLOCATION is on.
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  // Follows a redirect of a same-origin request by hand; one to another
  // origin (scheme, host or port) fails the request instead.
  void redirect(std::unique_ptr<Transfer> t, int status, std::string where, const std::string& to) {
    // The error carries where, the URL that sent the redirect, not its target.
    auto fail = [&](std::string why) {
      complete(*t, std::unexpected(HttpError{HttpError::Kind::Redirect, std::move(where), std::move(why)}));
    };
    // Counts hand-followed hops against the same limit of 10 that libcurl uses.
    if (++t->redirects > 10) return fail("maximum (10) redirects followed");
    auto url = check_url(to);
    if (!url) return fail("unusable redirect location");
    if (!same_origin(t->url.url, url->url)) return fail("redirect to another origin refused");
    HttpRequest& r = t->request;
    // The method and body change as libcurl changes them when it follows.
    if ((status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      r.content_type.reset();
    }
    // The caller's headers stay in the request and go to the new URL, which has the same origin.
    // The libcurl header list is freed because configure builds it again.
    t->url = std::move(*url);
    t->response = HttpResponse{};
    t->head_status = 0;
    t->final_head_done = false;
    t->content_length.reset();
    curl_slist_free_all(t->headers);
    t->headers = nullptr;
    t->error[0] = 0;
    // complete is not called, so the load counted at enqueue carries over to the new hop, which
    // gets a fresh easy handle.
    begin(std::move(t));
  }

  // Runs the completion; nothing it throws may end this thread.
  void complete(Transfer& t, HttpResult result) {
    // The completion is moved out first, so it runs once and its captures are released when this
    // call ends.
    auto done = std::move(t.done);
    try {
      done(std::move(result));
    } catch (...) {
    }
    // Counted until its completion has run: a caller that reads the reply
    // on this thread keeps it busy, and new requests go elsewhere meanwhile.
    load_.fetch_sub(1, std::memory_order_relaxed);
  }

  const Shared& shared_;
  const std::string empty_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancels_;
  bool stopping_ = false;
  std::atomic<std::size_t> load_{0};
  std::atomic<std::uint64_t> next_id_{0};
  // Touched by the worker thread only.
  std::vector<CURL*> active_;
  std::vector<CURL*> idle_;
};

// An unset variable and a set one are told apart; an empty value comes back as an empty string.
std::optional<std::string> env_lookup(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Members are destroyed in reverse order, so the workers, which hold references to shared, go
// first.
struct HttpClient::Impl {
  Shared shared;
  std::vector<std::unique_ptr<Worker>> workers;
};

std::string HttpError::message() const {
  std::string out;
  switch (kind) {
    case Kind::Builder: out = "builder error"; break;
    case Kind::Send: out = "error sending request"; break;
    case Kind::Redirect: out = "error following redirect"; break;
    case Kind::Body: out = "error reading response body"; break;
  }
  // Any password in the URL is masked through redacted_url before it reaches the message.
  if (url) out.append(" for url (").append(redacted_url(*url)).append(")");
  return out;
}

Error HttpError::to_error() const {
  if (reason.empty()) return Error(message());
  // The reason becomes the nested cause under the general message.
  return Error(message(), Error(reason));
}

// Returns the first header whose name matches without regard to ASCII case; they are the headers
// of the final head only.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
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

// The upper-case name is read before the lower-case one, and an empty value counts as unset.
// ALL_PROXY fills in for either scheme, but not for NO_PROXY.
ProxySettings proxy_settings_from(const std::function<std::optional<std::string>(const char*)>& getenv) {
  auto pick = [&](const char* upper, const char* lower) -> std::string {
    for (const char* name : {upper, lower}) {
      if (auto v = getenv(name); v && !v->empty()) return *v;
    }
    return {};
  };
  ProxySettings s;
  std::string all = pick("ALL_PROXY", "all_proxy");
  s.http = pick("HTTP_PROXY", "http_proxy");
  if (s.http.empty()) s.http = all;
  s.https = pick("HTTPS_PROXY", "https_proxy");
  if (s.https.empty()) s.https = all;
  s.no_proxy = pick("NO_PROXY", "no_proxy");
  return s;
}

ProxySettings proxy_settings_from_environment() { return proxy_settings_from(env_lookup); }

// Half the hardware threads, clamped to between 1 and 4: 16 gives 4, and a hardware_concurrency of
// 0 gives 1.
unsigned busy_transfer_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

std::expected<std::shared_ptr<HttpClient>, Error> HttpClient::create(HttpClientOptions options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // The global init runs once per process and its result is kept, so after a failure every later
  // create fails the same way.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(Error("builder error", Error(curl_easy_strerror(global))));

  auto impl = std::make_unique<Impl>();
  // Explicit options win; without them the proxies come from the environment, and the CA file from
  // SSL_CERT_FILE if it is set and not empty.
  impl->shared.proxy = options.proxy ? std::move(*options.proxy) : proxy_settings_from_environment();
  if (options.ca_file) {
    impl->shared.ca_file = std::move(options.ca_file);
  } else if (auto f = env_lookup("SSL_CERT_FILE"); f && !f->empty()) {
    impl->shared.ca_file = std::move(f);
  }
  impl->shared.max_idle_connections = options.max_idle_connections;
  impl->shared.max_host_connections = options.max_host_connections;
  unsigned n = std::max(options.transfer_threads, 1u);
  for (unsigned i = 0; i < n; ++i) {
    auto w = std::make_unique<Worker>(impl->shared);
    std::string reason;
    // Returning here frees impl, whose Worker destructors stop and join the workers started so
    // far.
    if (!w->start(reason)) return std::unexpected(Error("builder error", Error(reason)));
    impl->workers.push_back(std::move(w));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops every worker before Impl is destroyed; each stop joins its thread, after the worker fails
// its pending transfers with a shutting-down error.
HttpClient::~HttpClient() {
  for (auto& w : impl_->workers) w->stop();
}

// Picks the worker with the lowest load, ties going to the lower index. The id is issued at once,
// so a caller can hold a ticket to cancel before the request is even submitted.
HttpClient::Ticket HttpClient::reserve() const {
  std::size_t best = 0;
  for (std::size_t i = 1; i < impl_->workers.size(); ++i) {
    if (impl_->workers[i]->load() < impl_->workers[best]->load()) best = i;
  }
  return Ticket{best, impl_->workers[best]->next_id()};
}

HttpClient::Ticket HttpClient::submit(HttpRequest request, Completion done) const {
  Ticket ticket = reserve();
  submit(ticket, std::move(request), std::move(done));
  return ticket;
}

void HttpClient::cancel(Ticket ticket) const {
  // A ticket naming no worker is ignored.
  if (ticket.worker < impl_->workers.size()) impl_->workers[ticket.worker]->cancel(ticket.id);
}

// Checks run on the caller's thread; when one fails, done runs at once on that thread and the
// request is never counted against any worker's load.
void HttpClient::submit(Ticket ticket, HttpRequest request, Completion done) const {
  auto url = check_url(request.url);
  if (!url) {
    done(std::unexpected(std::move(url.error())));
    return;
  }
  for (const auto& h : request.headers) {
    if (!header_name_ok(h.name) || !header_text_ok(h.value)) {
      // The value is never echoed: it may hold a credential.
      done(std::unexpected(builder_error(url->url, "invalid header")));
      return;
    }
  }
  if (request.content_type && !header_text_ok(*request.content_type)) {
    done(std::unexpected(builder_error(url->url, "invalid content type")));
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->id = ticket.id;
  t->request = std::move(request);
  t->url = std::move(*url);
  t->done = std::move(done);
  // at() throws std::out_of_range for a ticket whose worker index does not exist.
  impl_->workers.at(ticket.worker)->enqueue(std::move(t));
}

}  // namespace qel::host
