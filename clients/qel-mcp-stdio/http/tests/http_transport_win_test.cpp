// The HTTP client on WinHTTP against a scripted server of the test's own on
// 127.0.0.1: the exact requests it sends, how it judges broken replies, that
// redirects come back as they are, a thousand exchanges in flight on one
// loop, abandoning, and the proxies of the environment and of the per-user
// Internet Settings. The rules of URLs and proxy lists as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "http_transport.hpp"
#include "internet_settings_win.hpp"
#include "proxy_windows.hpp"
#include "qel/protocol/ascii.hpp"
#include "qel_http/http_client.hpp"
#include "qel_runtime/loops.hpp"

namespace qel::http {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
// Awaiting with this token yields an error code and the results as a tuple instead of throwing, so
// each server coroutine checks the code and returns quietly when a peer goes away.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// ---- The scripted server ------------------------------------------------------

struct Request {
  // The method and target come from the request line split at its first and last space; headers
  // keep their order and the name spelling the client used; the body holds exactly Content-Length
  // bytes.
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;

  // Returns the first header whose name matches regardless of ASCII case, so a repeated name
  // yields only its first value, and an absent one yields nullopt.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (ascii::iequal(n, name)) return v;
    }
    return std::nullopt;
  }
};

// Tells serve() what to do with the connection after the script has chosen a reply.
enum class After {
  Keep,   // the connection waits for the next request
  Close,  // closed once the reply is out
  // The reply bytes go unused: serve waits on a one-byte read, which ends when the client closes
  // or sends anything, and then drops the socket.
  Hold,   // nothing sent; open until the client closes it
};

// Reply{bytes} alone means a reply sent at once on a connection kept open for the next request.
struct Reply {
  std::string bytes;
  After after = After::Keep;
  // Sent only once the server's gate opens.
  bool gated = false;
};

// The reason phrase is always "X" and Content-Length always matches the body, e.g. reply_of(302,
// "", "Location: /to\r\n") gives "HTTP/1.1 302 X\r\nContent-Length: 0\r\nLocation: /to\r\n\r\n";
// any extra headers must each end in CRLF.
std::string reply_of(int status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         headers + "\r\n" + body;
}

// One thread, one io_context; the script runs there, once per request.
class ScriptServer {
 public:
  using Script = std::function<Reply(const Request&)>;

  // Port 0 lets the system pick a free loopback port, read back after bind. The gate timer's
  // 60-second expiry also releases gated replies, even if open_gate is never called.
  explicit ScriptServer(Script script) : script_(std::move(script)), acceptor_(io_), gate_(io_) {
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    gate_.expires_after(60s);
    // The accept loop is queued before the thread starts, so io_.run() has work from its first
    // moment and does not return at once.
    auto accepting = accept();
    asio::co_spawn(io_, std::move(accepting), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return with the coroutines still suspended; joining before members are
  // destroyed keeps the thread from touching the io_context, sockets or script as they go.
  ~ScriptServer() {
    io_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A copy taken under the lock, because serve appends to the list on the server's thread while
  // tests read it from theirs.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts sockets accepted; tests compare it to see whether the client reused a connection or
  // opened new ones.
  std::size_t connections() const { return connections_.load(); }
  std::size_t most_waiting() const { return most_waiting_.load(); }

  // From the script: releases every gated reply, now and later.
  void open_gate() {
    gate_open_ = true;
    gate_.cancel();
  }

 private:
  // Each accepted socket gets a coroutine of its own, so many connections are served side by side
  // on the one thread; the loop ends at the first accept error.
  asio::awaitable<void> accept() {
    for (;;) {
      auto op = acceptor_.async_accept(kTuple);
      auto [ec, socket] = co_await std::move(op);
      if (ec) co_return;
      ++connections_;
      auto serving = serve(std::move(socket));
      asio::co_spawn(io_, std::move(serving), asio::detached);
    }
  }

  // Serves one request after another on one connection. `in` keeps whatever was read past the
  // head, which is the start of the body or of the next request.
  asio::awaitable<void> serve(tcp::socket socket) {
    std::string in;
    for (;;) {
      // head_size counts up to and including the blank line, and the buffer may hold bytes beyond
      // it.
      auto read_head = asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", kTuple);
      auto [ec, head_size] = co_await std::move(read_head);
      if (ec) co_return;
      Request r = parse(in.substr(0, head_size));
      in.erase(0, head_size);
      std::size_t length = 0;
      // Only Content-Length frames a request body; without it the body is taken as empty.
      if (auto cl = r.header("content-length")) length = std::stoul(*cl);
      // Reads only what is still missing: a 13-byte body with 5 bytes already buffered reads
      // exactly 8 more.
      if (in.size() < length) {
        auto read_body =
            asio::async_read(socket, asio::dynamic_buffer(in), asio::transfer_exactly(length - in.size()), kTuple);
        auto [body_ec, n] = co_await std::move(read_body);
        if (body_ec) co_return;
      }
      // Takes exactly the body and leaves any following bytes for the next pass of the loop.
      r.body = in.substr(0, length);
      in.erase(0, length);
      {
        // Recorded before the script runs, so a test can see a request whose reply is held or
        // gated.
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
      }
      // Runs on the server's thread, once for each request in arrival order on that thread.
      Reply reply = script_(r);
      // waiting_ counts the serves now suspended at the gate, and most_waiting_ keeps its highest
      // value. The wait ends on cancel or on expiry; its outcome is ignored and the reply is sent
      // either way.
      if (reply.gated && !gate_open_) {
        ++waiting_;
        // Load then store is not one atomic step, but only the server's thread writes this; tests
        // only read it.
        most_waiting_ = std::max(most_waiting_.load(), waiting_);
        auto wait = gate_.async_wait(kTuple);
        co_await std::move(wait);
        --waiting_;
      }
      // The socket is released when the coroutine returns, so the client sees the connection end
      // only once it closes its side or sends something.
      if (reply.after == After::Hold) {
        char byte;
        auto hold = socket.async_read_some(asio::buffer(&byte, 1), kTuple);
        co_await std::move(hold);
        co_return;
      }
      // After a write error or a Close reply, both directions are shut down so the client reads
      // end of stream; for a reply without Content-Length that end marks the end of its body.
      auto write = asio::async_write(socket, asio::buffer(reply.bytes), kTuple);
      auto [write_ec, n] = co_await std::move(write);
      if (write_ec || reply.after == After::Close) {
        asio::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
    }
  }

  // "GET /a HTTP/1.1" gives method "GET" and target "/a". Header lines run until the blank line;
  // leading spaces of a value are dropped and trailing ones kept, and a line with no colon becomes
  // a name with an empty value.
  static Request parse(const std::string& head) {
    Request r;
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = eol + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      // end == at is the empty line that ends the head.
      if (end == std::string::npos || end == at) break;
      std::string h = head.substr(at, end - at);
      std::size_t colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), value);
      at = end + 2;
    }
    return r;
  }

  Script script_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer gate_;
  // Not atomic: only the server's thread reads or writes it.
  bool gate_open_ = false;  // on the server's thread
  // Changed only on the server's thread; most_waiting_ carries its highest value to other threads.
  std::size_t waiting_ = 0;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> most_waiting_{0};
};

// ---- Running requests ---------------------------------------------------------

// Waits until `done` holds, for a few seconds at most; whether it came to.
bool eventually(const std::function<bool()>& done) {
  // Polls every 5 ms for up to 10 seconds, then checks once more, so a condition that comes true
  // right at the deadline still counts.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Every option but the proxy keeps its default.
std::shared_ptr<HttpClient> client_with(ProxySettings proxy = {}) {
  HttpClientOptions options;
  options.proxy = std::move(proxy);
  return *HttpClient::create(options);
}

// Each call makes its own client and a one-thread pool, so no connection carries over between
// calls. It blocks on the future, and join() lets the pool finish before the client goes.
HttpResult send(const HttpRequest& request, ProxySettings proxy = {}) {
  auto client = client_with(std::move(proxy));
  asio::thread_pool pool(1);
  auto op = client->send(request);
  auto result = asio::co_spawn(pool, std::move(op), asio::use_future).get();
  pool.join();
  return result;
}

// Only the URL is set; every other field keeps its default.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

// The transport by itself, on a loop of the test's own.
class TransportLoop {
 public:
  // One loop on one thread of its own.
  TransportLoop() : loops_(*runtime::Loops::start(1)) {}
  asio::io_context& io() { return (*loops_)[0]; }

  // Posts f to the loop's thread and blocks the caller until it has run, returning its value.
  // Capturing by reference holds because the caller waits; called from the loop's own thread it
  // would never return.
  template <class F>
  auto run(F f) {
    std::promise<decltype(f())> p;
    asio::post(io(), [&] {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    return p.get_future().get();
  }

  // Destroys the loops while exchanges may still be under way.
  void reset() { loops_.reset(); }

 private:
  std::unique_ptr<runtime::Loops> loops_;
};

// One exchange started on the loop, and what became of it.
struct Started {
  // The identifier from start_exchange, which the abandon calls take.
  std::uint64_t id = 0;
  // Shared, so the copy held by the done callback and the test's copy of Started see the same
  // state after either is copied or leaves scope.
  std::shared_ptr<std::promise<HttpResult>> result = std::make_shared<std::promise<HttpResult>>();
  // True only when the done callback ran before start_exchange returned.
  std::shared_ptr<std::atomic<bool>> done_inside_start = std::make_shared<std::atomic<bool>>(false);
  // The thread on which the done callback ran.
  std::shared_ptr<std::thread::id> done_thread = std::make_shared<std::thread::id>();
};

// Checks the URL and starts the exchange on the loop's thread. `inside` is true during
// start_exchange and false after it, so the callback records whether it was called from within the
// start.
Started start(TransportLoop& loop, const HttpRequest& request, ProxySettings proxy = {}) {
  auto settings = std::make_shared<detail::ClientSettings>();
  settings->proxy = std::move(proxy);
  Started s;
  s.id = loop.run([&] {
    auto url = detail::check_url(request.url);
    EXPECT_TRUE(url.has_value());
    auto inside = std::make_shared<bool>(true);
    const std::uint64_t id = detail::start_exchange(loop.io(), settings, request, *url, [s, inside](HttpResult r) {
      *s.done_inside_start = *inside;
      *s.done_thread = std::this_thread::get_id();
      s.result->set_value(std::move(r));
    });
    *inside = false;
    return id;
  });
  return s;
}

// ---- Requests as they go out --------------------------------------------------

struct SentCase {
  // Each case is checked against the server's record of what arrived.
  const char* name;
  // A path and query to which the test prefixes the server's origin.
  HttpRequest request;  // its URL's path and query; the server's origin goes first
  std::string request_line;
  // Host, Connection and Content-Length are left out; the transport adds them and they are checked
  // apart.
  std::vector<std::pair<std::string, std::string>> ours;  // the request's headers, in order
  // nullopt when no Content-Length header should be sent at all.
  std::optional<std::string> content_length;
  std::string body;
};

// One server records every case; `seen` rises by one per case, so each send must produce exactly
// one request.
TEST(WinHttpTransport, SendsExactlyTheRequestItIsGivenAndOnlyWinHttpsFraming) {
  ScriptServer server([](const Request&) { return Reply{reply_of(200, "{}")}; });
  auto make = [](std::string method, std::string path, std::vector<HttpHeader> headers, std::optional<std::string> body,
                 std::optional<std::string> content_type) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(path);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
  };
  // The table shows the fragment dropped, escapes and raw characters passed as written,
  // Content-Length 0 on body-less POST and PATCH but none on GET or DELETE, and content_type added
  // as a header after the request's own.
  const std::vector<SentCase> cases = {
      {"a GET with the bridge's headers",
       make("GET", "/boards?limit=5&q=a%20b", {{"accept", "application/json"}, {"authorization", "Bearer tok"}},
            std::nullopt, std::nullopt),
       "GET /boards?limit=5&q=a%20b HTTP/1.1",
       {{"accept", "application/json"}, {"authorization", "Bearer tok"}},
       std::nullopt,
       ""},
      {"a POST with a body and its type",
       make("POST", "/notes", {{"accept", "application/json"}}, R"({"title":"t"})", "application/json"),
       "POST /notes HTTP/1.1",
       {{"accept", "application/json"}, {"content-type", "application/json"}},
       "13",
       R"({"title":"t"})"},
      {"a form POST without headers",
       make("POST", "/token", {}, "a=1&b=2", "application/x-www-form-urlencoded"),
       "POST /token HTTP/1.1",
       {{"content-type", "application/x-www-form-urlencoded"}},
       "7",
       "a=1&b=2"},
      {"a POST without a body", make("POST", "/x", {}, std::nullopt, std::nullopt), "POST /x HTTP/1.1", {}, "0", ""},
      {"a DELETE",
       make("DELETE", "/notes/1", {{"accept", "application/json"}}, std::nullopt, std::nullopt),
       "DELETE /notes/1 HTTP/1.1",
       {{"accept", "application/json"}},
       std::nullopt,
       ""},
      {"a PATCH with an empty body",
       make("PATCH", "/notes/1", {}, "", std::nullopt),
       "PATCH /notes/1 HTTP/1.1",
       {},
       "0",
       ""},
      {"a PUT of bytes",
       make("PUT", "/blob", {}, std::string("\0\x01\xff", 3), "audio/mpeg"),
       "PUT /blob HTTP/1.1",
       {{"content-type", "audio/mpeg"}},
       "3",
       std::string("\0\x01\xff", 3)},
      {"a header with an empty value, repeated names, the fragment left out",
       make("GET", "/a#frag", {{"x-empty", ""}, {"x-twice", "1"}, {"x-twice", "2"}}, std::nullopt, std::nullopt),
       "GET /a HTTP/1.1",
       {{"x-empty", ""}, {"x-twice", "1"}, {"x-twice", "2"}},
       std::nullopt,
       ""},
      {"a path left as written, no path at all",
       make("GET", "?only=query", {}, std::nullopt, std::nullopt),
       "GET /?only=query HTTP/1.1",
       {},
       std::nullopt,
       ""},
      {"characters WinHTTP would escape",
       make("GET", "/a%2Fb/%7E?x=%25&y=<>", {}, std::nullopt, std::nullopt),
       "GET /a%2Fb/%7E?x=%25&y=<> HTTP/1.1",
       {},
       std::nullopt,
       ""},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = c.request;
    r.url = server.url() + r.url;
    auto result = send(r);
    ASSERT_TRUE(result.has_value()) << result.error().message() << ": " << result.error().reason;
    auto got = server.requests();
    ASSERT_EQ(got.size(), ++seen);
    const Request& sent = got.back();
    EXPECT_EQ(sent.method + " " + sent.target + " HTTP/1.1", c.request_line);
    std::vector<std::pair<std::string, std::string>> ours;
    // The three headers the transport adds are checked by value; every other header must equal the
    // case's list, in order and with names spelled as sent.
    for (const auto& [name, value] : sent.headers) {
      const std::string n = ascii::lowered(name);
      if (n == "host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
      } else if (n == "connection") {
        EXPECT_EQ(value, "Keep-Alive");
      } else if (n == "content-length") {
        EXPECT_EQ(std::optional<std::string>(value), c.content_length);
      } else {
        ours.emplace_back(name, value);
      }
    }
    EXPECT_EQ(ours, c.ours);
    // Checked apart because the loop above compares a value only when the header is present.
    EXPECT_EQ(sent.header("content-length").has_value(), c.content_length.has_value());
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST(WinHttpTransport, CredentialsInTheUrlGoAsBasicAuthorizationUnlessTheRequestHasItsOwn) {
  ScriptServer server([](const Request&) { return Reply{reply_of(200, "")}; });
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(send(get("http://us%20er:p%40w@" + at + "/a")).has_value());
  // With its own authorization header, the request's value wins and the URL's credentials add
  // nothing, so the count below stays at three.
  HttpRequest own = get("http://user:pw@" + at + "/b");
  own.headers = {{"authorization", "Bearer tok"}};
  ASSERT_TRUE(send(own).has_value());
  auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("authorization"), "Basic dXMgZXI6cEB3");  // "us er:p@w"
  EXPECT_EQ(got[1].header("authorization"), "Bearer tok");
  EXPECT_EQ(got[1].headers.size(), 3u);  // authorization, Host, Connection
}

// Headers must come back in arrival order with repeated names kept as separate entries, names as
// sent, values stripped of surrounding spaces ("  2 " becomes "2") and non-UTF-8 bytes passed
// through unchanged.
TEST(WinHttpTransport, ReturnsStatusHeadersInArrivalOrderAndBody) {
  const std::string body(200000, 'b');
  ScriptServer server([&](const Request&) {
    return Reply{"HTTP/1.1 201 Created\r\nX-One: 1\r\nSet-Cookie: a=b\r\nx-one:  2 \r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nX-Bytes: caf\xc3\xa9 \xe9\x80\r\n\r\n" + body};
  });
  auto r = send(get(server.url() + "/x"));
  ASSERT_TRUE(r.has_value()) << r.error().reason;
  EXPECT_EQ(r->status, 201);
  const std::vector<HttpHeader> want = {{"X-One", "1"},
                                        {"Set-Cookie", "a=b"},
                                        {"x-one", "2"},
                                        {"Content-Length", std::to_string(body.size())},
                                        {"X-Bytes", "caf\xc3\xa9 \xe9\x80"}};
  ASSERT_EQ(r->headers.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r->headers[i].name, want[i].name);
    EXPECT_EQ(r->headers[i].value, want[i].value);
  }
  EXPECT_EQ(r->body, body);
  EXPECT_FALSE(r->body_error.has_value());

  // No cookie jar: the next request carries nothing the caller did not give.
  ASSERT_TRUE(send(get(server.url() + "/y")).has_value());
  // Set-Cookie in the first reply must not come back in a Cookie header on the second.
  EXPECT_FALSE(server.requests().back().header("cookie").has_value());
}

// ---- Broken replies -------------------------------------------------------------

struct Broken {
  const char* name;
  // The bytes sent in full before the server closes.
  std::string reply;  // then the connection is closed
  // "(" is expanded in the test to "(" followed by the URL and ")".
  const char* want;   // the message, "(" standing for "(URL)"; "" for a success
  // Status and body are checked only for replies that yield a result.
  int status = 0;
  std::string body;
};

// One server serves every case: the target "/3" selects case 3. A reply is either a send error
// with no result, or a result whose body_error carries the message.
TEST(WinHttpTransport, BrokenRepliesAreJudgedAsOnLinux) {
  const std::vector<Broken> cases = {
      {"status line only", "HTTP/1.1 200 OK\r\n", "error sending request for url (", 0, ""},
      {"HTTP/1.0 status line only", "HTTP/1.0 200 OK\r\n", "error sending request for url (", 0, ""},
      {"204 without its blank line", "HTTP/1.1 204 No Content\r\n", "error sending request for url (", 0, ""},
      {"Content-Length 0 without the blank line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n",
       "error sending request for url (", 0, ""},
      {"a header line cut short", "HTTP/1.1 200 OK\r\nx-slow: aaaa", "error sending request for url (", 0, ""},
      {"a status line cut short", "HTTP/1.1 200", "error sending request for url (", 0, ""},
      {"nothing at all", "", "error sending request for url (", 0, ""},
      {"not HTTP", "hello\r\n\r\n", "error sending request for url (", 0, ""},
      {"102 Processing, then closed", "HTTP/1.1 102 Processing\r\n\r\n", "error sending request for url (", 0, ""},
      {"101 Switching Protocols, then closed",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n",
       "error sending request for url (", 0, ""},
      {"two Content-Length headers that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello, ", "error sending request for url (", 0,
       ""},
      {"one Content-Length list that differs", "HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\n\r\nhello, ",
       "error sending request for url (", 0, ""},
      {"a Content-Length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello",
       "error sending request for url (", 0, ""},
      {"a whole head, then the body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
       "error reading response body for url (", 200, "abc"},
      {"the same Content-Length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi", "", 200,
       "hi"},
      {"a body up to the close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "", 200, "until the end"},
      {"a whole head, nothing after it", "HTTP/1.1 200 OK\r\n\r\n", "", 200, ""},
  };
  ScriptServer server([&](const Request& r) {
    // After::Close ends each connection, so every case arrives on its own connection and ends at
    // the server's close.
    return Reply{cases[std::stoul(r.target.substr(1))].reply, After::Close};
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Broken& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string url = server.url() + "/" + std::to_string(i);
    auto r = send(get(url));
    std::string want = c.want;
    if (want.ends_with("(")) want += url + ")";
    // Only send errors carry no result; a cut-short body still returns status 200 and body "abc",
    // with body_error set.
    if (want.starts_with("error sending")) {
      ASSERT_FALSE(r.has_value()) << "status " << r->status;
      EXPECT_EQ(r.error().message(), want);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message() << ": " << r.error().reason;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    // Success means no body_error, compared here as an empty message.
    EXPECT_EQ(r->body_error ? r->body_error->message() : "", want);
  }
}

// The acceptor is bound and then destroyed at the end of the block, so nothing listens on that
// port; ".invalid" names never resolve.
TEST(WinHttpTransport, ClosedPortAndUnknownHostAreSendErrors) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(port) + "/x", std::string("http://nothing.invalid/x")}) {
    auto r = send(get(url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "error sending request for url (" + url + ")");
    EXPECT_FALSE(r.error().reason.empty());
  }
}

// ---- Redirects, reuse, many at once -----------------------------------------------

TEST(WinHttpTransport, ARedirectComesBackAsItIsAndTheClientFollowsIt) {
  // The transport returns the 302 as it is after one request; the client then follows it,
  // requesting /from again and /to, for three requests in all.
  ScriptServer server([](const Request& r) {
    if (r.target == "/from") return Reply{reply_of(302, "", "Location: /to\r\n")};
    return Reply{reply_of(200, "arrived")};
  });
  TransportLoop loop;
  Started s = start(loop, get(server.url() + "/from"));
  HttpResult r = s.result->get_future().get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/to");
  EXPECT_EQ(server.requests().size(), 1u);

  auto followed = send(get(server.url() + "/from"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[2].target, "/to");
}

// One client awaits each request before sending the next, so all 20 go over one kept-alive
// connection and the server accepts only one.
TEST(WinHttpTransport, SequentialRequestsReuseOneConnection) {
  ScriptServer server([](const Request&) { return Reply{reply_of(200, "ok")}; });
  auto client = client_with();
  asio::thread_pool pool(1);
  for (int i = 0; i < 20; ++i) {
    auto op = client->send(get(server.url() + "/n/" + std::to_string(i)));
    auto r = asio::co_spawn(pool, std::move(op), asio::use_future).get();
    ASSERT_TRUE(r.has_value());
  }
  pool.join();
  EXPECT_EQ(server.requests().size(), 20u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(WinHttpTransport, AThousandExchangesInFlightOnOneLoopEachGetTheirOwnAnswer) {
  // The gate opens only when the 200th request arrives. The 199 before it wait at the gate, so
  // most_waiting reaching 199 shows that at least 200 exchanges were in flight at once.
  constexpr std::size_t kExchanges = 1000;
  constexpr std::size_t kTogether = 200;  // answered only once this many wait at once
  // Only the script touches this, on the server's thread.
  std::size_t arrived = 0;                // on the server's thread
  // The script cannot name `server` while constructing it, so the pointer is filled in right
  // after, before any request is sent.
  ScriptServer* self = nullptr;
  ScriptServer server([&](const Request& r) {
    // The 200th request sets gate_open_ before serve checks it, so it does not wait itself.
    if (++arrived == kTogether) self->open_gate();
    // The body is the target without "/n/", so "/n/42" answers "42" and each result can be matched
    // to its index.
    return Reply{reply_of(200, r.target.substr(3)), After::Keep, true};
  });
  self = &server;

  auto loops = *runtime::Loops::start(1);
  auto client = client_with();
  std::vector<HttpResult> results(kExchanges);
  std::atomic<std::size_t> finished{0};
  std::promise<void> all;
  // All sends start from the loop's own thread, and their completions run there too; `finished`
  // counts them, and the last one fulfils `all`.
  asio::post((*loops)[0], [&] {
    for (std::size_t i = 0; i < kExchanges; ++i) {
      auto op = client->send(get(server.url() + "/n/" + std::to_string(i)));
      asio::co_spawn((*loops)[0], std::move(op), [&, i](std::exception_ptr, HttpResult r) {
        results[i] = std::move(r);
        if (++finished == kExchanges) all.set_value();
      });
    }
  });
  // A bound on the wait, so a stalled run fails instead of hanging the test.
  ASSERT_EQ(all.get_future().wait_for(120s), std::future_status::ready);
  for (std::size_t i = 0; i < kExchanges; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error().reason;
    EXPECT_EQ(results[i]->body, std::to_string(i));
  }
  EXPECT_GE(server.most_waiting(), kTogether - 1);
  // Ends the loop before the client and results it refers to go out of scope.
  loops.reset();
}

// ---- Abandoning ------------------------------------------------------------------

// Wine's WinHTTP lets a receive already under way run on after its handle
// closes, so the server may not see the connection go; what counts is that
// the exchange ends now and its connection serves nothing else.
TEST(WinHttpTransport, AbandoningEndsTheExchangeNowAndItsConnectionServesNoOther) {
  // Every target but /ok is held: its exchange never ends unless the client ends it.
  ScriptServer server([](const Request& r) {
    if (r.target == "/ok") return Reply{reply_of(200, "ok")};
    return Reply{"", After::Hold};
  });
  TransportLoop loop;
  Started one = start(loop, get(server.url() + "/held"));
  // Abandoning only once the server has the request ensures the exchange is truly in flight.
  ASSERT_TRUE(eventually([&] { return server.requests().size() >= 1; }));
  // Runs on the loop's thread; the exchange must fail at once with a send error whose reason is
  // "request cancelled".
  loop.run([&] { detail::abandon_exchange(loop.io(), one.id); });
  HttpResult r = one.result->get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "error sending request for url (" + server.url() + "/held)");
  EXPECT_EQ(r.error().reason, "request cancelled");
  // The callback ran after start() returned, not from within it.
  EXPECT_FALSE(*one.done_inside_start);

  // Once more, after it has run: nothing happens.
  loop.run([&] { detail::abandon_exchange(loop.io(), one.id); });

  // The second connection shows that the abandoned exchange's connection was not reused for this
  // one.
  Started next = start(loop, get(server.url() + "/ok"));
  HttpResult answer = next.result->get_future().get();
  ASSERT_TRUE(answer.has_value()) << answer.error().reason;
  EXPECT_EQ(answer->body, "ok");
  EXPECT_EQ(server.connections(), 2u);

  std::vector<Started> many;
  // Five more held requests, for seven in all counting /held and /ok.
  for (int i = 0; i < 5; ++i) many.push_back(start(loop, get(server.url() + "/many")));
  ASSERT_TRUE(eventually([&] { return server.requests().size() >= 7; }));
  // Ends every exchange on this loop at once; each must fail the same way as a single abandon.
  loop.run([&] { detail::abandon_all(loop.io()); });
  for (auto& s : many) {
    HttpResult m = s.result->get_future().get();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, HttpError::Kind::Send);
    EXPECT_EQ(m.error().reason, "request cancelled");
  }
}

// The SOCKS proxy is refused before anything is sent, yet its done callback still runs later on
// the loop's thread; only /works reaches the server.
TEST(WinHttpTransport, DoneRunsLaterOnTheLoopEvenWhenTheExchangeFailsAtOnce) {
  ScriptServer server([](const Request&) { return Reply{reply_of(200, "")}; });
  TransportLoop loop;
  const std::thread::id loop_thread = loop.run([] { return std::this_thread::get_id(); });
  ProxySettings unusable;
  unusable.http = "socks5://127.0.0.1:1";
  // Each Started is copied, but its shared pointers still refer to the state the callbacks write.
  for (Started s : {start(loop, get(server.url() + "/fails"), unusable), start(loop, get(server.url() + "/works"))}) {
    s.result->get_future().wait();
    EXPECT_FALSE(*s.done_inside_start);
    EXPECT_EQ(*s.done_thread, loop_thread);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Three exchanges are held when the loop is destroyed; their promises must stay unfulfilled rather
// than be completed from another thread.
TEST(WinHttpTransport, ALoopDestroyedMidExchangeDropsItsCompletions) {
  ScriptServer server([](const Request&) { return Reply{"", After::Hold}; });
  auto loop = std::make_unique<TransportLoop>();
  std::vector<Started> held;
  for (int i = 0; i < 3; ++i) held.push_back(start(*loop, get(server.url() + "/held")));
  ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; }));
  loop.reset();
  for (auto& s : held) {
    // wait_for(0s) only looks: timeout means the done callback never ran.
    EXPECT_EQ(s.result->get_future().wait_for(0s), std::future_status::timeout);
  }
  // WinHTTP's last callbacks, when the server lets go, find no loop.
}

// ---- URLs --------------------------------------------------------------------------

struct UrlCase {
  // The text given to check_url.
  const char* url;
  // Compared in full, so whether the URL is appended to the message is part of each case.
  const char* want;  // the error message, or "" for a usable URL
  bool https = false;
  const char* written = nullptr;  // a usable URL as the client writes it, when not as given
};

// The outcomes libcurl gives on Linux, so that a server URL is taken or
// refused alike on both.
TEST(WinHttpTransport, UrlsAreTakenOrRefusedAsOnLinux) {
  // The table takes odd slashes, empty or extra user parts, bracketed IPv6 and raw characters in
  // the path, and refuses empty hosts, ports above 65535, spaces, other schemes and anything
  // without a scheme.
  const UrlCase cases[] = {
      {"http://example.com", ""},
      {"HTTP://Example.COM/a", ""},
      {"https://example.com:8443/a?b=c#frag", "", true},
      {"http:/one-slash", "", false, "http://one-slash"},
      {"http:///three-slashes", "", false, "http://three-slashes"},
      {"http://x:/", ""},
      {"http://x:065535/", ""},
      {"http://user:pw@x/", ""},
      {"http://@x/", ""},
      {"http://a:b:c@d/", ""},
      {"http://[::1]:8080/", ""},
      {"http://[::ffff:1.2.3.4]/", ""},
      {"https://x/<>\"{}|^`", "", true},
      {"http://x/\xc3\xa9", ""},
      {"http://a_b.com/", ""},
      {"http://", "builder error for url (http://)"},
      {"http://:80/", "builder error for url (http://:80/)"},
      {"http:no-slash", "builder error"},
      {"http:////four", "builder error"},
      {"http://x:65536/", "builder error"},
      {"http://x:-1/", "builder error"},
      {"http://x:8a/", "builder error"},
      {"http://x:80:90/", "builder error"},
      {"http://[::1/", "builder error"},
      {"http://[zz]/", "builder error"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "builder error"},
      {"http://[::1]x/", "builder error"},
      {"http://exa mple.com/", "builder error"},
      {"http://x/a b", "builder error"},
      {"http://x?a b", "builder error"},
      {"http://x/\x7f", "builder error"},
      {"http://x\\y/", "builder error"},
      {"http://x!/", "builder error"},
      {"http://a@b@c/", "builder error"},
      {"ftp://example.com/boards", "builder error for url (ftp://example.com/boards)"},
      {"mailto:someone", "builder error for url (mailto:someone)"},
      {"h+t://x/", "builder error for url (h+t://x/)"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"file:///srv/notes?board_id=1", "builder error for url (file:///srv/notes?board_id=1)"},
      {"", "builder error"},
      {"example.com/boards", "builder error"},
      {"127.0.0.1:8080/boards", "builder error"},
      {"/boards", "builder error"},
      {" http://x/", "builder error"},
      {"1http://x/", "builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = detail::check_url(c.url);
    // An empty `want` marks a usable URL.
    if (*c.want == '\0') {
      ASSERT_TRUE(r.has_value()) << r.error().message() << ": " << r.error().reason;
      EXPECT_EQ(r->url, c.written ? c.written : c.url);
      EXPECT_EQ(r->https, c.https);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Builder);
    }
  }
}

// ---- Proxy rules ---------------------------------------------------------------------

struct NoProxyCase {
  // The list as it would appear in NO_PROXY.
  const char* list;
  const char* host;
  bool exempt;
};

// libcurl's readings of the same lists, checked with curl --noproxy.
TEST(ProxyRules, NoProxyListsMatchAsLibcurlReadsThem) {
  // The table shows "*" exempting only as the whole list, commas and spaces separating entries
  // while semicolons do not, names matching at a dot boundary whatever their case, CIDR ranges for
  // numeric addresses, and only strict address forms counted.
  const NoProxyCase cases[] = {
      {"*", "example.com", true},
      {" *", "example.com", false},
      {"a.com,*", "example.com", false},
      {"", "example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {".example.com", "www.example.com", true},
      {"example.com", "notexample.com", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"example.com.", "www.example.com", true},
      {"example.com", "www.example.com.", true},
      {"a.com example.com", "www.example.com", true},
      {"a.com,,  example.com", "www.example.com", true},
      {"a.com;example.com", "www.example.com", false},
      {"com", "example.com", true},
      {"example.com:80", "example.com", false},
      {"*.example.com", "www.example.com", false},
      {"localhost", "localhost", true},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.5", true},
      {"10.0.0.0/8", "127.0.0.5", false},
      {"127.0.0.0/33", "127.0.0.5", false},
      {"127.0.0.1/0", "127.0.0.5", false},  // "/0" is the whole address
      {"127.0.0.1/0", "127.0.0.1", true},
      {"0.0.0.1", "127.0.0.1", false},
      {"0.0.1", "127.0.0.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", false},
      {"fe80::/16", "fe80::1", true},  // as documented (libcurl 7.88 misses this one)
      {"fe80::/16", "fe81::1", false},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4", true},
      // Forms that Windows's own address parser takes and inet_pton does not.
      {"127.1", "127.0.0.1", false},
      {"127.0.0.1", "127.1", false},
      {"127.0.0.0/8", "127.1", false},
      {"010.0.0.1", "8.0.0.1", false},
      {"0x7f.0.0.1", "127.0.0.1", false},
      {"1.2.3.4:80", "1.2.3.4", false},
      {"::1%1", "::1", false},
      {"::ffff:01.2.3.4", "::ffff:1.2.3.4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::no_proxy_matches(c.list, c.host), c.exempt) << "[" << c.list << "] " << c.host;
  }
}

// One proxy list as the per-user Internet Settings write it.
struct InternetListCase {
  const char* list;
  bool https;
  // The proxy the list names for the request's scheme.
  const char* server;  // "" for direct, "!" for refused
};

TEST(ProxyRules, InternetSettingsProxyListsNameAServerPerScheme) {
  // A list without scheme names applies to both schemes, a missing port becomes 80, per-scheme
  // entries choose by scheme, SOCKS entries leave the request direct, and a port above 65535
  // refuses the list.
  const InternetListCase cases[] = {
      {"proxy:3128", false, "proxy:3128"},  {"proxy:3128", true, "proxy:3128"},
      {"proxy", false, "proxy:80"},         {"http://proxy:8080", true, "proxy:8080"},
      {"http=h:1;https=s:2", false, "h:1"}, {"http=h:1;https=s:2", true, "s:2"},
      {"http=h:1 https=s:2", true, "s:2"},  {"http=h:1", true, ""},
      {"HTTPS=s:2;any:3", true, "s:2"},     {"socks=s:1080", false, ""},
      {"[::1]:3128", false, "[::1]:3128"},  {"", false, ""},
      {"proxy:99999", false, "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + (c.https ? " https" : " http"));
    auto got = detail::internet_proxy_server(c.list, c.https);
    if (std::string(c.server) == "!") {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // An empty host means direct.
    EXPECT_EQ(got->host.empty() ? std::string() : got->server(), c.server);
  }
}

// One bypass list from the Internet Settings and the request it is checked against.
struct BypassCase {
  const char* bypass;
  bool https;
  const char* host;
  std::uint16_t port;
  bool exempt;
};

TEST(ProxyRules, InternetSettingsBypassListsExemptHosts) {
  // "<local>" exempts only names without a dot, not loopback addresses; "*" patterns, a port or a
  // scheme in an entry narrow what it exempts.
  const BypassCase cases[] = {
      {"<local>", false, "intranet", 80, true},
      {"<LOCAL>", false, "intranet", 80, true},
      {"<local>", false, "a.example", 80, false},
      {"<local>", false, "127.0.0.1", 80, false},
      {"<local>", false, "::1", 80, false},
      {"*.example.com", false, "www.example.com", 80, true},
      {"*.example.com", false, "example.com", 80, false},
      {"example.com", false, "EXAMPLE.com", 80, true},
      {"example.com", false, "www.example.com", 80, false},
      {"10.*", false, "10.1.2.3", 80, true},
      {"a.com;b.com", false, "b.com", 80, true},
      {"a.com b.com", false, "b.com", 80, true},
      {"b.com:8080", false, "b.com", 8080, true},
      {"b.com:8080", false, "b.com", 80, false},
      {"https://b.com", true, "b.com", 443, true},
      {"https://b.com", false, "b.com", 80, false},
      {"[::1]", false, "::1", 80, true},
      {"", false, "x", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::internet_bypass_matches(c.bypass, c.https, c.host, c.port), c.exempt)
        << "[" << c.bypass << "] " << c.host << ":" << c.port;
  }
}

// One choice between the environment's proxies and those of the Internet Settings.
struct ChoiceCase {
  const char* name;
  ProxySettings environment;
  detail::InternetProxy internet;
  bool https;
  const char* host;
  // The expected proxy server, or "" for direct and "!" for refused.
  const char* want;  // "host:port", "" for direct, "!" for refused
};

TEST(ProxyRules, TheEnvironmentsProxyWinsElseTheInternetSettings) {
  // The environment fields run as http, https, then the no-proxy list, as the cases for each
  // scheme show.
  const ChoiceCase cases[] = {
      {"the environment's, for its scheme", {"http://e:1", "", ""}, {"i:2", "", false}, false, "h", "e:1"},
      {"the environment names none for https: direct", {"http://e:1", "", ""}, {"i:2", "", false}, true, "h", ""},
      {"libcurl's default proxy port", {"e", "", ""}, {}, false, "h", "e:1080"},
      {"the environment's exemptions", {"http://e:1", "", "h"}, {}, false, "h", ""},
      {"none in the environment: the Internet Settings", {"", "", ""}, {"i:2", "", false}, true, "h", "i:2"},
      {"their bypass list", {"", "", ""}, {"i:2", "*.corp", false}, false, "x.corp", ""},
      {"the environment's exemptions apply to them too", {"", "", "corp"}, {"i:2", "", false}, false, "x.corp", ""},
      {"neither: direct", {"", "", ""}, {}, false, "h", ""},
      {"a SOCKS proxy WinHTTP cannot use", {"socks5://e:1", "", ""}, {}, false, "h", "!"},
      {"an HTTPS proxy WinHTTP cannot use", {"", "https://e:1", ""}, {}, true, "h", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An error means refused; an empty optional means direct; otherwise the chosen proxy, with 443
    // as the port for https and 80 for http.
    auto got = detail::choose_proxy(c.environment, c.internet, c.https, c.host, c.https ? 443 : 80);
    if (std::string(c.want) == "!") {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got ? (*got)->server() : std::string(), c.want);
  }
  // Percent escapes in the user and password are decoded, and the path is dropped from the server.
  auto with_credentials = detail::proxy_from_url("http://us%40er:p%3Aw@e:3128/ignored");
  ASSERT_TRUE(with_credentials.has_value());
  EXPECT_TRUE(with_credentials->has_credentials);
  EXPECT_EQ(with_credentials->user, "us@er");
  EXPECT_EQ(with_credentials->password, "p:w");
  EXPECT_EQ(with_credentials->server(), "e:3128");
}

// ---- Proxies in use ------------------------------------------------------------------

// A proxy for plain HTTP: it answers every request itself, naming what it
// was asked for.
ScriptServer proxy_server() {
  // A request through a proxy carries the full URL as its target, so the body repeats that URL.
  return ScriptServer([](const Request& r) { return Reply{reply_of(200, "proxied " + r.target)}; });
}

// Sets a variable of the process for its own lifetime; on destruction it sets the value to empty,
// which _putenv_s treats as removing the variable.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) { _putenv_s(name, value.c_str()); }
  ~EnvironmentVariable() { _putenv_s(name_, ""); }

 private:
  // Must outlive the object; the tests pass string literals.
  const char* name_;
};

TEST(WinHttpProxies, TheEnvironmentsProxyCarriesRequestsUnlessNoProxyExemptsThem) {
  ScriptServer proxy = proxy_server();
  EnvironmentVariable http_proxy("HTTP_PROXY", "http://user:pw@127.0.0.1:" + std::to_string(proxy.port()));
  EnvironmentVariable no_proxy("NO_PROXY", "direct.invalid");
  // Read only after both variables are set.
  const ProxySettings environment = proxy_settings_from_environment();

  HttpRequest r = get("http://origin.invalid/a?b=c");
  r.headers = {{"accept", "application/json"}};
  auto through = send(r, environment);
  ASSERT_TRUE(through.has_value()) << through.error().reason;
  EXPECT_TRUE(through->body.starts_with("proxied http://origin.invalid")) << through->body;
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& seen = requests[0];
  // Checked with ends_with, since a proxied target is the full URL.
  EXPECT_TRUE(seen.target.ends_with("/a?b=c")) << seen.target;
  EXPECT_EQ(seen.header("host"), "origin.invalid");
  EXPECT_EQ(seen.header("accept"), "application/json");
  // Sent at once, as libcurl does, not after a challenge.
  EXPECT_EQ(seen.header("proxy-authorization"), "Basic dXNlcjpwdw==");

  // Exempt: straight to a host that does not resolve.
  auto direct = send(get("http://www.direct.invalid/"), environment);
  // The exempt host is sent to directly and fails to resolve; the proxy's count stays at one.
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "error sending request for url (http://www.direct.invalid/)");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// Writes the per-user proxy for the test's length, then puts back what was
// there. Addresses on 127.0.0.1 and localhost stay direct, so that other
// tests running meanwhile in the same prefix are not disturbed.
class InternetSettingsProxy {
 public:
  // Saves the current settings before writing new ones, and the destructor writes the saved ones
  // back.
  InternetSettingsProxy(const std::string& proxy, const std::string& bypass)
      : saved_(testing::read_connection_settings()) {
    written_ = testing::write_connection_settings(testing::connection_settings(proxy, bypass));
  }
  ~InternetSettingsProxy() { testing::write_connection_settings(saved_); }
  // False when the new settings could not be written; the test then stops at once.
  bool written() const { return written_; }

 private:
  std::optional<std::vector<std::uint8_t>> saved_;
  bool written_ = false;
};

// Only plain HTTP goes through the proxy, and the bypass list exempts loopback and
// *.direct.invalid.
TEST(WinHttpProxies, TheInternetSettingsProxyServesWhenTheEnvironmentNamesNone) {
  ScriptServer proxy = proxy_server();
  ScriptServer origin([](const Request&) { return Reply{reply_of(200, "direct")}; });
  InternetSettingsProxy settings("http=127.0.0.1:" + std::to_string(proxy.port()),
                                 "<local>;127.0.0.1;localhost;*.direct.invalid");
  ASSERT_TRUE(settings.written());
  // Read back first, to confirm the client will find what was written.
  auto read = detail::internet_proxy_for_current_user();
  EXPECT_EQ(read.proxy, "http=127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(read.bypass, "<local>;127.0.0.1;localhost;*.direct.invalid");

  // Each loop reads the settings when it starts: a new client here.
  auto through = send(get("http://origin.invalid/via"));
  // send() makes a new client and loop, so it picks up the settings written above.
  ASSERT_TRUE(through.has_value()) << through.error().reason;
  EXPECT_TRUE(through->body.starts_with("proxied http://origin.invalid")) << through->body;
  EXPECT_TRUE(proxy.requests().at(0).target.ends_with("/via"));

  auto bypassed = send(get(origin.url() + "/here"));
  ASSERT_TRUE(bypassed.has_value()) << bypassed.error().reason;
  EXPECT_EQ(bypassed->body, "direct");
  // Matches "*.direct.invalid", so it goes direct and fails to resolve, leaving the proxy's count
  // at one.
  auto listed = send(get("http://x.direct.invalid/"));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(proxy.requests().size(), 1u);

  // The environment's proxy, when it names one, wins.
  ProxySettings environment;
  // The origin itself serves as the environment's proxy; its "direct" answer, with the other proxy
  // still at one request, shows the environment's choice overrides the Internet Settings.
  environment.http = origin.url();
  auto env = send(get("http://origin.invalid/env"), environment);
  ASSERT_TRUE(env.has_value()) << env.error().reason;
  EXPECT_EQ(env->body, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace qel::http
