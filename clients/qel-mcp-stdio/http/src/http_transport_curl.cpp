// The HTTP transport on libcurl: one multi handle per event loop, its sockets
// and timer driven by the loop's own reactor, so that a request is sent,
// received and completed on the loop that made it.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "curl_api.hpp"
#include "http_transport.hpp"
#include "qel/protocol/ascii.hpp"

namespace qel::http::detail {
namespace {

const CurlApi& api() { return **curl_api(); }

struct CurlUrl {
  CURLU* h = api().url();
  ~CurlUrl() { api().url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (api().url_get(h, part, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    api().free(out);
    return s;
  }
};

struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  CheckedUrl url;
  std::shared_ptr<const ClientSettings> settings;
  ExchangeDone done;
  HttpResponse response;
  curl_slist* headers = nullptr;
  // The status of the head being read, and whether a final (non-1xx) head
  // has been read to its blank line: a connection that closes before that
  // brought no response, whatever libcurl makes of it.
  int head_status = 0;
  bool final_head_done = false;
  // The Content-Length of the head being read, once one is given.
  std::optional<std::uint64_t> content_length;
  // How often libcurl has been about to send the request: more than once
  // means it is resending it on a fresh connection after a reused one died.
  int sends = 0;
  // A transfer coding other than chunked, which libcurl would decode
  // although nobody asked for it: the body counts as unreadable.
  bool unasked_coding = false;
  // Why a callback stopped the transfer, if one did.
  const char* refused = nullptr;
  bool out_of_memory = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (headers) api().slist_free_all(headers);
  }
};

// The status code of a status line "HTTP/x NNN ...", or 0.
int status_of(std::string_view line) {
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  auto [end, ec] = std::from_chars(line.data() + sp + 1, line.data() + sp + 4, code);
  if (ec != std::errc() || end != line.data() + sp + 4) return 0;
  return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Nothing may unwind through libcurl: a failure stops the transfer.
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response head (after an interim 1xx response).
      t->response.headers.clear();
      t->head_status = status_of(line);
      t->final_head_done = false;
      t->content_length.reset();
    } else if (line.empty()) {
      if (t->head_status >= 200) t->final_head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      std::string_view name = line.substr(0, colon);
      if (ascii::iequal(name, "content-length")) {
        // Lengths that disagree leave the body's end unknown (RFC 9112,
        // section 6.3): the reply is refused.
        auto length = content_length_of(value);
        if (!length || (t->content_length && *t->content_length != *length)) {
          t->refused = "conflicting Content-Length values";
          return 0;
        }
        t->content_length = length;
      } else if (t->head_status >= 200 && ascii::iequal(name, "transfer-encoding") &&
                 !ascii::iequal(value, "chunked")) {
        // Stopped before libcurl decodes a byte of it: the reply costs no
        // more than what the server sent, however far it would inflate.
        t->unasked_coding = true;
        return 0;
      }
      t->response.headers.push_back({std::string(name), std::string(value)});
    }
  } catch (...) {
    t->out_of_memory = true;
    return 0;
  }
  return n;
}

// Called each time libcurl is about to send the request. It sends it again
// by itself when a reused connection dies before any byte of the reply; a
// request may have reached the server by then, so it is never repeated: the
// exchange fails as one whose connection closed before the reply.
int on_send(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sends == 1) return CURL_PREREQFUNC_OK;
  t->refused = "connection closed before the response head";
  return CURL_PREREQFUNC_ABORT;
}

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

// One multi handle for the loop it belongs to, as an Asio service of that
// loop: made on the loop's first exchange, gone with the loop.
class CurlLoop final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit CurlLoop(asio::io_context& io) : asio::execution_context::service(io), io_(io), timer_(io) {
    multi_ = api().multi_init();
    if (multi_ == nullptr) return;
    api().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
    api().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    api().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
    api().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // No cap on connections: a request never waits in libcurl's queue
    // behind connections that other requests hold, and an idle connection
    // stays until it is 90 seconds old (libcurl's default cache would close
    // idle ones whenever fewer requests are in flight).
    api().multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    api().multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
    api().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(INT_MAX));
  }

  std::uint64_t start(std::shared_ptr<const ClientSettings> settings, const HttpRequest& request, CheckedUrl url,
                      ExchangeDone done) {
    auto t = std::make_unique<Transfer>();
    t->id = ++next_id_;
    t->request = &request;
    t->url = std::move(url);
    t->settings = std::move(settings);
    t->done = std::move(done);
    const std::uint64_t tid = t->id;
    if (multi_ == nullptr) {
      fail_later(std::move(t), HttpError::Kind::Send, "curl_multi_init failed");
      return tid;
    }
    CURL* easy = take_easy();
    if (easy == nullptr) {
      fail_later(std::move(t), HttpError::Kind::Send, "curl_easy_init failed");
      return tid;
    }
    t->easy = easy;
    bool configured = false;
    try {
      configured = configure(*t);
    } catch (...) {
    }
    if (!configured) {
      give_back(easy);
      t->easy = nullptr;
      fail_later(std::move(t), HttpError::Kind::Builder, "out of memory");
      return tid;
    }
    api().easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    if (api().multi_add_handle(multi_, easy) != CURLM_OK) {
      give_back(easy);
      t->easy = nullptr;
      fail_later(std::move(t), HttpError::Kind::Send, "curl_multi_add_handle failed");
      return tid;
    }
    transfers_.emplace(tid, std::move(t));
    return tid;
  }

  void abandon_all() {
    std::vector<std::uint64_t> ids;
    for (const auto& [tid, t] : transfers_) ids.push_back(tid);
    for (std::uint64_t tid : ids) abandon(tid);
  }

  void abandon(std::uint64_t tid) {
    auto it = transfers_.find(tid);
    if (it == transfers_.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    api().multi_remove_handle(multi_, t->easy);
    // Not reused: its connection may be mid-exchange.
    api().easy_cleanup(t->easy);
    t->easy = nullptr;
    fail_later(std::move(t), HttpError::Kind::Send, "request cancelled");
  }

 private:
  struct Socket {
    Socket(asio::io_context& io, curl_socket_t s) : d(io) { d.assign(s, ec); }
    asio::posix::stream_descriptor d;
    asio::error_code ec;  // of the assignment
    int want = 0;         // CURL_POLL_IN, _OUT or _INOUT
    bool read_waiting = false;
    bool write_waiting = false;
    std::uint64_t generation = 0;
  };

  void shutdown() override {
    shutting_down_ = true;
    for (auto& [tid, t] : transfers_) {
      api().multi_remove_handle(multi_, t->easy);
      api().easy_cleanup(t->easy);
      t->easy = nullptr;
    }
    transfers_.clear();
    for (auto& [fd, s] : sockets_) {
      asio::error_code ec;
      (void)s->d.release();  // libcurl closes its own sockets
    }
    sockets_.clear();
    for (CURL* e : idle_) api().easy_cleanup(e);
    idle_.clear();
    if (multi_ != nullptr) api().multi_cleanup(multi_);
    multi_ = nullptr;
    asio::error_code ec;
    timer_.cancel();
  }

  void fail_later(std::unique_ptr<Transfer> t, HttpError::Kind kind, std::string reason) {
    HttpError error{kind, t->url.url, std::move(reason)};
    asio::post(io_, [done = std::move(t->done), error = std::move(error)]() mutable {
      done(std::unexpected(std::move(error)));
    });
  }

  CURL* take_easy() {
    if (!idle_.empty()) {
      CURL* e = idle_.back();
      idle_.pop_back();
      return e;
    }
    return api().easy_init();
  }

  void give_back(CURL* easy) {
    api().easy_reset(easy);
    if (idle_.size() < 1024)
      idle_.push_back(easy);
    else
      api().easy_cleanup(easy);
  }

  bool configure(Transfer& t) {
    const HttpRequest& r = *t.request;
    const ClientSettings& s = *t.settings;
    CURL* e = t.easy;
    auto add = [&](const std::string& line) {
      curl_slist* next = api().slist_append(t.headers, line.c_str());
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

    const CurlApi& c = api();
    c.easy_setopt(e, CURLOPT_URL, t.url.url.c_str());
    c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back as they are: the client follows them by its rules.
    c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    c.easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (s.ca_file) {
      c.easy_setopt(e, CURLOPT_CAINFO, s.ca_file->c_str());
      c.easy_setopt(e, CURLOPT_PROXY_CAINFO, s.ca_file->c_str());
    }
    // Proxies are chosen here, never by libcurl from the environment.
    const std::string& proxy = t.url.https ? s.proxy.https : s.proxy.http;
    c.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    c.easy_setopt(e, CURLOPT_NOPROXY, s.proxy.no_proxy.c_str());
    c.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c.easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    c.easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    c.easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    c.easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    c.easy_setopt(e, CURLOPT_WRITEDATA, &t);
    c.easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_send);
    c.easy_setopt(e, CURLOPT_PREREQDATA, &t);

    static const std::string kEmpty;
    if (r.method == "POST") {
      const std::string& body = r.body ? *r.body : kEmpty;
      c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      c.easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    } else if (r.method == "HEAD") {
      c.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (r.body) {
        c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        c.easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
      } else {
        c.easy_setopt(e, CURLOPT_HTTPGET, 1L);
      }
      if (r.method != "GET") c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    return true;
  }

  // ---- libcurl's sockets and timer on the loop ----------------------------------

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    auto* self = static_cast<CurlLoop*>(self_ptr);
    try {
      self->track(fd, what);
    } catch (...) {
      // Out of memory: the transfer on it stalls rather than this thread.
    }
    return 0;
  }

  void track(curl_socket_t fd, int what) {
    auto it = sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == sockets_.end()) return;
      asio::error_code ec;
      (void)it->second->d.release();  // libcurl closes it; its waits end as aborted
      sockets_.erase(it);
      return;
    }
    if (shutting_down_) return;
    if (it == sockets_.end()) {
      auto s = std::make_unique<Socket>(io_, fd);
      s->generation = ++generations_;
      it = sockets_.emplace(fd, std::move(s)).first;
    }
    it->second->want = what;
    arm(fd, *it->second);
  }

  void arm(curl_socket_t fd, Socket& s) {
    if (s.ec) return;  // the reactor refused it; libcurl's own time-outs end the transfer
    const std::uint64_t gen = s.generation;
    if ((s.want & CURL_POLL_IN) && !s.read_waiting) {
      s.read_waiting = true;
      s.d.async_wait(asio::posix::stream_descriptor::wait_read,
                     [this, fd, gen](const asio::error_code& ec) { ready(fd, gen, CURL_CSELECT_IN, ec); });
    }
    if ((s.want & CURL_POLL_OUT) && !s.write_waiting) {
      s.write_waiting = true;
      s.d.async_wait(asio::posix::stream_descriptor::wait_write,
                     [this, fd, gen](const asio::error_code& ec) { ready(fd, gen, CURL_CSELECT_OUT, ec); });
    }
  }

  Socket* find(curl_socket_t fd, std::uint64_t gen) {
    auto it = sockets_.find(fd);
    return it != sockets_.end() && it->second->generation == gen ? it->second.get() : nullptr;
  }

  void ready(curl_socket_t fd, std::uint64_t gen, int direction, const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || shutting_down_) return;
    Socket* s = find(fd, gen);
    if (s == nullptr) return;
    (direction == CURL_CSELECT_IN ? s->read_waiting : s->write_waiting) = false;
    act(fd, direction | (ec ? CURL_CSELECT_ERR : 0));
    // The socket may be gone or replaced by now. A new wait re-arms the
    // reactor's edge (Asio modifies the registration for it), so what
    // libcurl left unread wakes the loop again at once.
    s = find(fd, gen);
    if (s != nullptr) arm(fd, *s);
  }

  // libcurl's time-outs. The loop's timer is moved only when libcurl wants
  // to be called sooner than it is set for: a call that comes early costs
  // libcurl a look at its clock, while setting the timer costs a system
  // call, and libcurl moves its time-out on every request. libcurl tells a
  // time-out only once, so the one it wants is kept and set again when an
  // earlier one has fired.
  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<CurlLoop*>(self_ptr);
    if (self->shutting_down_) return 0;
    if (timeout_ms < 0) {
      self->wanted_ = false;  // a timer still set finds nothing due
      return 0;
    }
    if (timeout_ms == 0) {
      // Once handled, libcurl tells its next time-out: nothing to keep.
      self->post_timeout();
      return 0;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->wanted_ = true;
    self->wanted_due_ = due;
    if (self->timer_armed_ && self->timer_due_ <= due) return 0;
    self->set_timer(due);
    return 0;
  }

  void post_timeout() {
    if (timeout_posted_) return;
    timeout_posted_ = true;
    asio::post(io_, [this] {
      timeout_posted_ = false;
      if (!shutting_down_) act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // After an earlier timer fired: the time-out libcurl wants, set again. One
  // due already is handed to libcurl once (its time-outs round up, so it is
  // due there too) and then forgotten.
  void keep_wanted() {
    if (!wanted_ || timer_armed_ || timeout_posted_ || shutting_down_) return;
    if (wanted_due_ <= std::chrono::steady_clock::now()) {
      wanted_ = false;
      post_timeout();
      return;
    }
    set_timer(wanted_due_);
  }

  void set_timer(std::chrono::steady_clock::time_point due) {
    timer_armed_ = true;
    timer_due_ = due;
    timer_.expires_at(due);
    timer_.async_wait([this](const asio::error_code& e) {
      if (e) return;  // moved, or the loop is going
      timer_armed_ = false;
      if (!shutting_down_) act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Lets libcurl act on a socket (or its time-outs), then completes what it
  // finished. Completions run last, here on the loop: what they start does
  // not disturb the walk over finished transfers.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    api().multi_socket_action(multi_, fd, events, &running);
    keep_wanted();
    std::vector<std::pair<ExchangeDone, HttpResult>> finished;
    int queued = 0;
    while (CURLMsg* msg = api().multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURLcode result = msg->data.result;
      CURL* easy = msg->easy_handle;
      try {
        finish(easy, result, finished);
      } catch (...) {
        // Out of memory while judging the reply: the transfer is dropped
        // rather than this thread.
      }
    }
    for (auto& [done, result] : finished) {
      try {
        done(std::move(result));
      } catch (...) {
      }
    }
  }

  void finish(CURL* easy, CURLcode code, std::vector<std::pair<ExchangeDone, HttpResult>>& finished) {
    Transfer* raw = nullptr;
    api().easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    // Out of libcurl's hands before anything can fail.
    api().multi_remove_handle(multi_, easy);
    auto it = transfers_.find(raw->id);
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    struct GiveBack {
      CurlLoop* loop;
      CURL* e;
      ~GiveBack() { loop->give_back(e); }
    } give_back_later{this, easy};

    long status = 0;
    api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string reason = t->refused         ? std::string(t->refused)
                         : t->out_of_memory ? std::string("out of memory")
                         : t->error[0]      ? std::string(t->error)
                                            : std::string(api().easy_strerror(code));
    HttpResult result;
    if (t->unasked_coding) {
      // The head is known but its body cannot be read.
      t->response.status = t->head_status;
      t->response.body.clear();
      t->response.body_error = HttpError{HttpError::Kind::Body, t->url.url, "transfer coding other than chunked"};
      result = std::move(t->response);
    } else if (!t->final_head_done) {
      // No final response head arrived, even if libcurl saw the transfer
      // through: a connection closed after a status line or an interim
      // response brought no answer.
      if (code == CURLE_OK) reason = "connection closed before the response head ended";
      result = std::unexpected(HttpError{HttpError::Kind::Send, t->url.url, std::move(reason)});
    } else {
      t->response.status = static_cast<int>(status);
      if (code != CURLE_OK) t->response.body_error = HttpError{HttpError::Kind::Body, t->url.url, std::move(reason)};
      result = std::move(t->response);
    }
    finished.emplace_back(std::move(t->done), std::move(result));
  }

  asio::io_context& io_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Socket>> sockets_;
  std::vector<CURL*> idle_;
  std::uint64_t next_id_ = 0;
  std::uint64_t generations_ = 0;
  bool shutting_down_ = false;
  bool timeout_posted_ = false;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_due_;
  bool wanted_ = false;  // libcurl's time-out, as it last told it
  std::chrono::steady_clock::time_point wanted_due_;
};

asio::execution_context::id CurlLoop::id;

}  // namespace

std::expected<void, std::string> prepare_transport() {
  auto loaded = curl_api();
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

namespace {

std::expected<CheckedUrl, HttpError> parse_url(const std::string& text) {
  std::string_view scheme = leading_scheme(text);
  if (scheme.empty()) return std::unexpected(builder_error(std::nullopt, "relative URL without a base"));
  if (auto ready = prepare_transport(); !ready) return std::unexpected(builder_error(std::nullopt, ready.error()));
  bool web = ascii::iequal(scheme, "http") || ascii::iequal(scheme, "https");
  CurlUrl u;
  if (!u.h) return std::unexpected(builder_error(std::nullopt, "out of memory"));
  CURLUcode rc = api().url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    std::string reason = api().url_strerror(rc);
    if (web && rc != CURLUE_NO_HOST) return std::unexpected(builder_error(std::nullopt, std::move(reason)));
    return std::unexpected(builder_error(text, std::move(reason)));
  }
  auto full = u.get(CURLUPART_URL);
  if (!full) return std::unexpected(builder_error(text, "unreadable URL"));
  if (!web) {
    // libcurl writes a file URL without its query; the error names the URL
    // with it.
    if (auto query = u.get(CURLUPART_QUERY); query && full->find('?') == std::string::npos) {
      const std::size_t hash = full->find('#');
      full->insert(hash == std::string::npos ? full->size() : hash, "?" + *query);
    }
    return std::unexpected(builder_error(std::move(full), "URL scheme is not allowed"));
  }
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(builder_error(std::move(full), "URL has no host"));
  return CheckedUrl{std::move(*full), ascii::iequal(scheme, "https")};
}

// Where a URL's path begins: after "scheme://authority".
std::size_t path_start(std::string_view url) {
  std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string_view::npos;
  return url.find_first_of("/?#", authority + 3);
}

// A path and query that libcurl writes back exactly as given: plain
// characters, escapes already in upper case, no dot segments.
bool kept_as_is(std::string_view rest) {
  if (rest.empty() || rest[0] != '/') return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (ascii::is_alpha(c) || ascii::is_digit(c)) continue;
    if (c == '%') {
      auto upper_hex = [](char h) { return ascii::is_digit(h) || (h >= 'A' && h <= 'F'); };
      if (i + 2 >= rest.size() || !upper_hex(rest[i + 1]) || !upper_hex(rest[i + 2])) return false;
      i += 2;
      continue;
    }
    if (std::string_view("-_~!$&'()*+,;=:@?").find(c) != std::string_view::npos) continue;
    if (c == '/') continue;
    if (c == '.') {
      // "/." or "/.." as a whole segment would be resolved away.
      const bool segment_start = i > 0 && rest[i - 1] == '/';
      std::size_t end = rest.find_first_of("/?", i);
      std::string_view seg = rest.substr(i, end == std::string_view::npos ? rest.size() - i : end - i);
      if (segment_start && (seg == "." || seg == "..")) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::expected<CheckedUrl, HttpError> check_url(const std::string& text) {
  // Requests of one client share their scheme and authority: once libcurl
  // has read one, the next needs no parse when its path is plain. Kept per
  // thread, so no loop waits on another.
  struct Known {
    std::string given;    // the scheme and authority as given
    std::string written;  // as libcurl writes them
    bool https = false;
  };
  thread_local Known known;
  const std::size_t at = path_start(text);
  if (at != std::string_view::npos && !known.given.empty() && text.compare(0, at, known.given) == 0 &&
      at == known.given.size() && kept_as_is(std::string_view(text).substr(at))) {
    return CheckedUrl{known.written + text.substr(at), known.https};
  }
  auto checked = parse_url(text);
  if (checked && at != std::string_view::npos && kept_as_is(std::string_view(text).substr(at))) {
    const std::size_t written_at = path_start(checked->url);
    if (written_at != std::string_view::npos &&
        std::string_view(checked->url).substr(written_at) == std::string_view(text).substr(at)) {
      known = Known{text.substr(0, at), checked->url.substr(0, written_at), checked->https};
    }
  }
  return checked;
}

std::uint64_t start_exchange(asio::io_context& loop, std::shared_ptr<const ClientSettings> settings,
                             const HttpRequest& request, CheckedUrl url, ExchangeDone done) {
  return asio::use_service<CurlLoop>(loop).start(std::move(settings), request, std::move(url), std::move(done));
}

void abandon_exchange(asio::io_context& loop, std::uint64_t id) { asio::use_service<CurlLoop>(loop).abandon(id); }

void abandon_all(asio::io_context& loop) {
  if (asio::has_service<CurlLoop>(loop)) asio::use_service<CurlLoop>(loop).abandon_all();
}

}  // namespace qel::http::detail
