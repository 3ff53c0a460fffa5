/*
 * Runs serve() end to end, mostly through PipeSession, with ToyHandler, whose methods each take
 * one path: echoing params, returning an error, waiting on a gate, throwing, and making a result
 * in pieces through a ResultSink. The Serve tests cover the handshake and its failures, ids
 * returned as the client wrote them, unreadable lines, line endings, a file as input,
 * notifications and very long lines. The ServeConcurrent tests cover held requests that must not
 * delay others, a thousand requests in flight, answers after the end of input, the drain timeout
 * and a failed output. Each test sends lines, reads answers and checks what finish() returns and
 * what rest() still holds.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mcp_stdio/serve.hpp"
#include "qel/protocol/json.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/pipe_session.hpp"

namespace qel::stdio {

using namespace rpc;

namespace {

using testing::Gate;
using testing::PipeSession;

// The version the client asks for differs from the one init_reply gives, so the "peer" method can
// show the recorded client params rather than the handler's answer.
constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Answers "echo" with its params, "fail" with an error, "hold" once the gate
// opens, "throw" by throwing, "stream" [n, fail_at] with a text of n letters
// made in pieces (its maker throwing after fail_at of them, unless it is
// negative); initialize with whatever `init_reply` says.
class ToyHandler : public Handler {
 public:
  // Tests may replace it before serving starts, to make initialize fail or return a non-object.
  Reply init_reply = RawJson{R"({"protocolVersion":"2025-11-25"})"};
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> notifications;
  // Counts initialize requests that came with context.handshake set, so a test can check that the
  // handshake ran initialize exactly once.
  std::atomic<int> handshake_inits{0};

  asio::awaitable<Reply> handle_request(Request request, RequestContext context) override {
    if (request.method == "initialize") {
      if (context.handshake) ++handshake_inits;
      // The client's initialize params are kept on the peer, which the "peer" method later
      // returns.
      if (request.params) context.peer->record_client_params(*request.params);
      co_return init_reply;
    }
    if (request.method == "echo") co_return raw(request.params ? *request.params : json::Value(nullptr));
    if (request.method == "fail") co_return std::unexpected(RpcError{kMethodNotFound, "fail"});
    if (request.method == "hold") {
      co_await gate.wait();
      co_return RawJson{R"("held")"};
    }
    // The exception leaves the coroutine, and the test that sends "throw" expects it answered as
    // an internal error (-32603).
    if (request.method == "throw") throw std::runtime_error("boom");
    if (request.method == "stream") {
      const auto& a = request.params->as_array();
      const auto n = static_cast<std::size_t>(a[0].as_uint());
      const std::int64_t fail_at = a[1].is_int() ? a[1].as_int() : static_cast<std::int64_t>(a[1].as_uint());
      RawJson json;
      // The expected size counts the letters only, not the two quotes around them.
      json.expected_size = n;
      // The maker writes a quoted string in 64 KiB pieces, each lettered by its index mod 26, and
      // flushes after each piece. For n = 102400 this gives 65536 'a's, then 36864 'b's. A false
      // flush ends making at once, without the closing quote.
      json.stream = [n, fail_at](ResultSink& sink) {
        sink.buffer().push_back('"');
        for (std::size_t made = 0; made < n;) {
          // A negative fail_at never throws. With fail_at 0 the maker throws before its first
          // flush, when only the opening quote sits in the buffer.
          if (fail_at >= 0 && made >= static_cast<std::size_t>(fail_at)) throw std::runtime_error("maker failed");
          const std::size_t piece = std::min<std::size_t>(64 << 10, n - made);
          sink.buffer().append(piece, static_cast<char>('a' + made / (64 << 10) % 26));
          made += piece;
          if (!sink.flush()) return;
        }
        sink.buffer().push_back('"');
      };
      co_return json;
    }
    if (request.method == "peer") {
      auto p = context.peer->client_params();
      co_return raw(p ? *p : json::Value(nullptr));
    }
    co_return std::unexpected(RpcError{kMethodNotFound, request.method});
  }

  // Notifications are appended under mutex, which tests also take before reading the list.
  void handle_notification(const Notification& n) override {
    std::lock_guard lock(mutex);
    notifications.push_back(n.method);
  }
};

// The two lines that complete the handshake. Only initialize gets an answer, which most tests read
// and drop.
std::string handshake_lines() { return std::string(kInit) + "\n" + std::string(kInitialized) + "\n"; }

TEST(Serve, HandshakeThenRequestsAnsweredWithTheirIds) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  // A ping is answered before initialize, and the handshake still goes on afterwards.
  s.send_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  s.send(handshake_lines());
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})");
  s.send_line(R"({"jsonrpc":"2.0","id":7,"method":"echo","params":{"a":1}})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})");
  s.send_line(R"({"jsonrpc":"2.0","id":"x-\u00e9","method":"fail"})");
  EXPECT_EQ(s.read_line(),
            "{\"jsonrpc\":\"2.0\",\"id\":\"x-\xc3\xa9\",\"error\":{\"code\":-32601,\"message\":\"fail\"}}");
  // peer returns the params the client sent with initialize, not the handler's reply.
  s.send_line(R"({"jsonrpc":"2.0","id":-3,"method":"peer"})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":-3,"result":{"protocolVersion":"2025-06-18"}})");
  // The largest unsigned 64-bit id comes back unchanged, and an echo without params gives null.
  s.send_line(R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"echo"})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":18446744073709551615,"result":null})");
  EXPECT_TRUE(s.finish().has_value());
  // An empty rest() after a successful finish shows that no answer was written twice or without a
  // request.
  EXPECT_TRUE(s.rest().empty());
  EXPECT_EQ(h->handshake_inits.load(), 1);
  std::lock_guard lock(h->mutex);
  // The handshake's own notification reaches the handler like any later one.
  EXPECT_EQ(h->notifications, std::vector<std::string>{"notifications/initialized"});
}

// One handshake scenario: the input sent at once, the message finish must fail with, the lines
// left in rest(), and the handler's initialize reply.
struct HandshakeCase {
  const char* name;
  std::string input;
  std::string error;
  std::vector<std::string> output;
  Reply init_reply = RawJson{R"({"protocolVersion":"2025-11-25"})"};
};

// Numeric ids come back as the client's text, not as a number written anew: 1.50 keeps its
// trailing zero, 1e3 its exponent, and a 30-digit id, too large for 64 bits, keeps all its digits.
TEST(Serve, NumberIdsComeBackAsTheClientWroteThem) {
  struct Case {
    const char* request;
    const char* id;
  };
  // In the fourth case an "id" inside params, and a "]" inside a string, must not be taken for the
  // message's id, which is 7.0.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1.50,"method":"echo"})", "1.50"},
      {R"({"jsonrpc":"2.0","id":1e3,"method":"echo"})", "1e3"},
      {R"({"jsonrpc":"2.0","id" : 2.5E-1 ,"method":"echo"})", "2.5E-1"},
      {R"({"params":{"id":9.5,"x":["]",{"id":1}]},"jsonrpc":"2.0","method":"echo","id":7.0})", "7.0"},
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"echo"})", "123456789012345678901234567890"},
      {R"({"jsonrpc":"2.0","id":-42,"method":"echo"})", "-42"},
      {R"({"jsonrpc":"2.0","id":"1.50","method":"echo"})", R"("1.50")"},
      // The member the value was read from: the last "id", its key decoded.
      {R"({"jsonrpc":"2.0","id":1.50,"method":"echo","id":2.50})", "2.50"},
      {R"({"jsonrpc":"2.0","\u0069d":1.50,"method":"echo"})", "1.50"},
      {R"({"jsonrpc":"2.0","\u0069d":1.50,"method":"echo","id":3})", "3"},
      {"{\"jsonrpc\":\"2.0\", \"id\":\t1.25e0 \t,\"method\":\"echo\"}", "1.25e0"},
  };
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    s.send_line(c.request);
    auto line = s.read_line();
    ASSERT_TRUE(line.has_value());
    // Only the prefix is compared, as the result that follows the id does not matter here.
    EXPECT_TRUE(line->starts_with(std::string(R"({"jsonrpc":"2.0","id":)") + c.id + ",\"result\":")) << *line;
  }
}

TEST(Serve, HandshakeFailures) {
  const std::string init = std::string(kInit) + "\n";
  const std::string init_answer = R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})";
  // A ping before initialize is answered even when the handshake then fails. The refused message
  // is quoted with its keys sorted, not in the order sent. A refused initialize still has its
  // error answer written, while a non-object result leaves no output.
  const HandshakeCase cases[] = {
      {"input closed at once", "", "connection closed: initialize request", {}},
      {"only blank lines", "\n\r\n  \n", "connection closed: initialize request", {}},
      {"ping, then the end",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n",
       "connection closed: initialize request",
       {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
      {"another request first",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n",
       R"(expect initialized request, but received: {"id":1,"jsonrpc":"2.0","method":"tools/list"})",
       {}},
      {"a notification first",
       std::string(kInitialized) + "\n",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","method":"notifications/initialized"})",
       {}},
      {"input ends after initialize", init, "connection closed: initialized notification", {init_answer}},
      {"a request in place of initialized",
       init + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n",
       R"(expect initialized notification, but received: {"id":2,"jsonrpc":"2.0","method":"ping"})",
       {init_answer}},
      {"initialize refused",
       init,
       "initialize failed: no",
       {R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"no"}})"},
       std::unexpected(RpcError{kMethodNotFound, "no"})},
      {"initialize answered with a non-object", init, "unexpected initialize result: [1]", {}, RawJson{"[1]"}},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = std::make_shared<ToyHandler>();
    h->init_reply = c.init_reply;
    PipeSession s(h);
    s.send(c.input);
    auto result = s.finish();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    // rest() holds the lines serve wrote before it failed, so an empty list shows that the failure
    // wrote nothing.
    EXPECT_EQ(s.rest(), c.output);
  }
}

// after_initialize runs once initialize has been answered. Its error becomes serve's result, and
// the ping sent behind the handshake gets no answer.
TEST(Serve, AFailureAfterTheInitializeAnswerEndsServingBeforeAnyOtherAnswer) {
  auto h = std::make_shared<ToyHandler>();
  ServeOptions options;
  options.after_initialize = [] { return std::expected<void, Error>(std::unexpected(Error("builder error"))); };
  PipeSession s(h, options);
  s.send(std::string(kInit) + "\n" + std::string(kInitialized) + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" +
         "\n");
  auto result = s.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "builder error");
  EXPECT_EQ(s.rest(),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})"});
}

TEST(Serve, HandshakeWriteFailureIsReported) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  // The output is closed before initialize arrives, so writing its answer fails. The message then
  // holds the system's closed-pipe text between a fixed head and tail.
  s.close_output();
  s.send_line(kInit);
  auto result = s.finish();
  ASSERT_FALSE(result.has_value());
  const std::string& message = result.error().message;
  constexpr std::string_view head = "Send message error ", tail = ", when sending initialize response";
  ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
  // The middle part is the system's own text, which differs between systems, so
  // is_closed_pipe_error judges it instead of an exact string.
  EXPECT_TRUE(testing::is_closed_pipe_error(
      std::string_view(message).substr(head.size(), message.size() - head.size() - tail.size())))
      << message;
}

// Each bad line gets an error answer and reading goes on, both during the handshake and after it.
// Parse errors (-32700) and messages that are not objects are answered with id null. An object
// with a usable id gets that id back, even when jsonrpc, method or the version is wrong, but an id
// of true is not usable and becomes null.
TEST(Serve, UnreadableLinesAreAnsweredAndReadingGoesOn) {
  struct Case {
    const char* line;
    std::string answer;
  };
  const Case cases[] = {
      {"not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo")", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {"42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":5})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"1.0","id":5,"method":"echo"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":5,"method":"echo"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":true,"method":"echo"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":7})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid Request"}})"},
  };
  for (bool during_handshake : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + (during_handshake ? " (handshake)" : ""));
      auto h = std::make_shared<ToyHandler>();
      PipeSession s(h);
      if (!during_handshake) {
        s.send(handshake_lines());
        s.read_line();
      }
      s.send_line(c.line);
      auto answer = s.read_line();
      ASSERT_TRUE(answer.has_value());
      EXPECT_TRUE(answer->starts_with(c.answer)) << *answer;
      // A bad line met during the handshake is answered, and the handshake still completes
      // afterwards.
      if (during_handshake) {
        s.send(handshake_lines());
        EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})");
      }
      // A later echo shows that serving went on after the bad line.
      s.send_line(R"({"jsonrpc":"2.0","id":9,"method":"echo","params":[true]})");
      EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":9,"result":[true]})");
      EXPECT_TRUE(s.finish().has_value());
    }
  }
}

TEST(Serve, CarriageReturnsBlankLinesAndALastLineWithoutLineFeed) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  // CRLF endings, plus blank and whitespace-only lines between the handshake lines. The last
  // request has no LF and is taken only at the end of the input.
  s.send(std::string(kInit) + "\r\n\r\n\n \t\n" + std::string(kInitialized) + "\r\n");
  // The \r here is a JSON escape inside the string, not a line end, and it comes back escaped in
  // the result.
  s.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"echo\",\"params\":\"a\\r\"}\r\n");
  s.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"echo\"}");
  EXPECT_TRUE(s.finish().has_value());
  auto lines = s.rest();
  // Answers may come out in any order, so they are compared as a multiset.
  std::multiset<std::string> got(lines.begin(), lines.end());
  EXPECT_EQ(got, (std::multiset<std::string>{
                     R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})",
                     R"({"jsonrpc":"2.0","id":1,"result":"a\r"})",
                     R"({"jsonrpc":"2.0","id":2,"result":null})",
                 }));
}

// A file as the input, read in many pieces: on POSIX systems the reactor
// cannot wait on it but its reads never wait; on Windows a thread reads it.
TEST(Serve, AnInputInAFileIsReadToItsEnd) {
  testing::TempDir dir;
  const auto in_path = dir.path() / "in", out_path = dir.path() / "out";
  // Far more than the handshake reads ahead.
  const std::string text(4000, 't');
  std::string input = handshake_lines();
  // 200 echoes of 4000 bytes each, about 800 KB, then a last line without LF.
  for (int id = 1; id <= 200; ++id) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"echo","params":")" + text + "\"}\n";
  }
  input += R"({"jsonrpc":"2.0","id":201,"method":"echo","params":"last"})";
  testing::write_file(in_path, input);
#if defined(_WIN32)
  // _O_BINARY opens both files without the C runtime's text-mode translation.
  const int in = ::_wopen(in_path.c_str(), _O_RDONLY | _O_BINARY);
  const int out = ::_wopen(out_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // serve is called directly on the two file descriptors, with four started loops, rather than
  // through PipeSession.
  auto loops = runtime::Loops::start(4);
  ASSERT_TRUE(loops.has_value());
  // Every answer is expected in the output file once serve has returned.
  EXPECT_TRUE(serve(**loops, std::make_shared<ToyHandler>(), in, out).has_value());
  testing::close_fd(in);
  testing::close_fd(out);
  std::multiset<std::string> want{R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})",
                                  R"({"jsonrpc":"2.0","id":201,"result":"last"})"};
  for (int id = 1; id <= 200; ++id) {
    want.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":")" + text + "\"}");
  }
  std::multiset<std::string> got;
  const std::string output = testing::read_file(out_path);
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t nl = output.find('\n', at);
    // Every answer must end with LF, including the answer to the last line, which had none.
    ASSERT_NE(nl, std::string::npos) << "a line without its end";
    got.insert(output.substr(at, nl - at));
    at = nl + 1;
  }
  EXPECT_EQ(got, want);
}

// A notification and two client responses, one with a result and one with an error, produce no
// output. The internal error for "throw" is the one line read, and an empty rest() after finish
// shows that nothing else was written.
TEST(Serve, NotificationsAndClientResponsesGetNoAnswer) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  s.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  s.send_line(R"({"jsonrpc":"2.0","id":"srv-1","result":{}})");
  s.send_line(R"({"jsonrpc":"2.0","id":"srv-2","error":{"code":1,"message":"x"}})");
  s.send_line(R"({"jsonrpc":"2.0","id":3,"method":"throw"})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"internal error"}})");
  EXPECT_TRUE(s.finish().has_value());
  EXPECT_TRUE(s.rest().empty());
  std::lock_guard lock(h->mutex);
  // The client's responses do not reach handle_notification; only the two notifications do.
  EXPECT_EQ(h->notifications, (std::vector<std::string>{"notifications/initialized", "notifications/cancelled"}));
}

TEST(Serve, LinesOfSeveralMegabytes) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  // An 8 MiB parameter, far beyond kLargeLine, and an answer just as large.
  std::string big(8u << 20, 'x');
  std::string request = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[")" + big + "\"]}";
  // The sender writes from its own thread, so the large answer can be read while the request is
  // still being sent.
  std::thread sender([&] {
    s.send_line(request);
    s.send_line(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{}})");
    s.close_input();
  });
  std::vector<std::string> lines = s.rest();
  sender.join();
  EXPECT_TRUE(s.finish().has_value());
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> got(lines.begin(), lines.end());
  EXPECT_TRUE(got.contains(R"({"jsonrpc":"2.0","id":1,"result":[")" + big + "\"]}"));
  EXPECT_TRUE(got.contains(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

// Results made in pieces, small enough to be made whole ahead of the output
// or too large for it, come out whole, each on a line of its own, among
// other answers; one whose maker fails before any of it is out is answered
// as an internal error.
TEST(ServeConcurrent, ResultsMadeInPiecesAreWholeLinesAmongOthers) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  // Sizes from one byte to 12 MiB, each round ending in a 12 MiB result. Two rounds each make
  // about 29 MiB of results, well past the 16 MiB of ahead_room, and every result is followed by
  // an echo, so pieces of results mix with small answers.
  const std::size_t sizes[] = {1, 100 << 10, 3 << 20, 9 << 20, 5 << 20, 12 << 20};
  std::map<std::string, std::string> expected;
  // Builds the text the maker writes, the same way, for comparison.
  auto text = [](std::size_t n) {
    std::string out = "\"";
    for (std::size_t made = 0; made < n; made += 64 << 10)
      out.append(std::min<std::size_t>(64 << 10, n - made), static_cast<char>('a' + made / (64 << 10) % 26));
    return out + "\"";
  };
  std::string lines;
  int id = 1;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n : sizes) {
      const std::string i = std::to_string(id++);
      // The second parameter, -1, means this maker never throws.
      lines += R"({"jsonrpc":"2.0","id":)" + i + R"(,"method":"stream","params":[)" + std::to_string(n) + ",-1]}\n";
      expected[i] = R"({"jsonrpc":"2.0","id":)" + i + R"(,"result":)" + text(n) + "}";
      const std::string e = std::to_string(id++);
      lines += R"({"jsonrpc":"2.0","id":)" + e + R"(,"method":"echo","params":)" + e + "}\n";
      expected[e] = R"({"jsonrpc":"2.0","id":)" + e + R"(,"result":)" + e + "}";
    }
  }
  // The maker fails before its first flush, so nothing of this result has gone out and it must be
  // answered as an internal error.
  lines += R"({"jsonrpc":"2.0","id":"x","method":"stream","params":[3000000,0]})"
           "\n";
  // Keys are ids as compact JSON, so the string id is keyed with its quotes.
  expected["\"x\""] = R"({"jsonrpc":"2.0","id":"x","error":{"code":-32603,"message":"internal error"}})";
  // The input stays open until every answer is read: the end of input
  // would give answers still being made only the drain's time.
  std::thread sender([&] { s.send(lines); });
  std::vector<std::string> got;
  // Exactly as many lines as expected are read; an empty rest() afterwards shows there was no
  // extra or repeated line.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto line = s.read_line();
    if (!line) break;
    got.push_back(std::move(*line));
  }
  sender.join();
  s.close_input();
  EXPECT_TRUE(s.rest().empty());
  EXPECT_TRUE(s.finish().has_value());
  ASSERT_EQ(got.size(), expected.size());
  for (const std::string& line : got) {
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed.has_value()) << line.substr(0, 80);
    // The id is taken by parsing the line, as answers arrive in any order.
    const std::string id_text = json::to_compact(*parsed->as_object().find("id"));
    ASSERT_TRUE(expected.contains(id_text)) << id_text;
    // The failure message shows only the size and the first 120 bytes, not the whole line.
    EXPECT_TRUE(line == expected[id_text]) << id_text << ": " << line.size() << " bytes: " << line.substr(0, 120);
    // Erasing each matched id makes a second answer with the same id fail the contains check.
    expected.erase(id_text);
  }
}

TEST(ServeConcurrent, AHeldRequestDoesNotDelayAnother) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  s.send_line(R"({"jsonrpc":"2.0","id":1,"method":"hold"})");
  // Asserted before the echo is sent, so the echo arrives while request 1 waits on the gate.
  ASSERT_TRUE(h->gate.await_waiting(1));
  s.send_line(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":"fast"})");
  // The echo's answer must come out while request 1 is still held, and request 1's only after the
  // gate opens.
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":2,"result":"fast"})");
  h->gate.open();
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":1,"result":"held"})");
  EXPECT_TRUE(s.finish().has_value());
}

// 1000 held requests at once, far more than kMaxNotStarted (64). All of them must reach the gate
// before it opens, which works because back-pressure counts only requests not yet started, not
// those in flight.
TEST(ServeConcurrent, ThousandRequestsInFlightEachAnsweredOnce) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  constexpr int kCount = 1000;
  std::string batch;
  for (int i = 0; i < kCount; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"hold"})" + "\n";
  }
  // The batch is written from its own thread, since the write can block until serve has read
  // enough of it.
  std::thread sender([&] { s.send(batch); });
  ASSERT_TRUE(h->gate.await_waiting(kCount));
  sender.join();
  h->gate.open();
  std::multiset<std::string> got;
  for (int i = 0; i < kCount; ++i) {
    auto line = s.read_line();
    ASSERT_TRUE(line.has_value());
    got.insert(*line);
  }
  EXPECT_TRUE(s.finish().has_value());
  EXPECT_TRUE(s.rest().empty());
  std::multiset<std::string> want;
  for (int i = 0; i < kCount; ++i) {
    want.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":"held"})");
  }
  EXPECT_EQ(got, want);
}

TEST(ServeConcurrent, AnswersInFlightAtTheEndOfInputAreStillWritten) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  s.send_line(R"({"jsonrpc":"2.0","id":1,"method":"hold"})");
  s.send_line(R"({"jsonrpc":"2.0","id":2,"method":"hold"})");
  ASSERT_TRUE(h->gate.await_waiting(2));
  // A last line without a line feed is taken only at the end of the input:
  // its answer shows that the end has been read.
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"echo"})");
  s.close_input();
  // The echo is answered while requests 1 and 2 are still held and the input has already ended.
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":3,"result":null})");
  h->gate.open();
  EXPECT_TRUE(s.finish().has_value());
  // The two held answers, released only after the input ended, are still in the output.
  auto lines = s.rest();
  std::multiset<std::string> got(lines.begin(), lines.end());
  EXPECT_EQ(got, (std::multiset<std::string>{R"({"jsonrpc":"2.0","id":1,"result":"held"})",
                                             R"({"jsonrpc":"2.0","id":2,"result":"held"})"}));
}

TEST(ServeConcurrent, AHungRequestDoesNotKeepServingAlive) {
  auto h = std::make_shared<ToyHandler>();
  ServeOptions options;
  // Request 1 stays held until after finish, so serving can end only when the 200 ms drain timeout
  // runs out.
  options.drain_timeout = std::chrono::milliseconds(200);
  PipeSession s(h, options);
  s.send(handshake_lines());
  s.read_line();
  s.send_line(R"({"jsonrpc":"2.0","id":1,"method":"hold"})");
  ASSERT_TRUE(h->gate.await_waiting(1));
  s.send_line(R"({"jsonrpc":"2.0","id":2,"method":"echo"})");
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":2,"result":null})");
  EXPECT_TRUE(s.finish().has_value());
  // The held request's answer never appears in the output.
  EXPECT_TRUE(s.rest().empty());
  h->gate.open();  // the late answer goes nowhere
}

TEST(ServeConcurrent, ServingEndsWhenTheOutputFails) {
  auto h = std::make_shared<ToyHandler>();
  PipeSession s(h);
  s.send(handshake_lines());
  s.read_line();
  // The echo's answer is the first write after the output is closed, and its failure is what ends
  // serving.
  s.close_output();
  s.send_line(R"({"jsonrpc":"2.0","id":1,"method":"echo"})");
  // The input stays open: only the failed write can end serving.
  EXPECT_TRUE(s.ended());
  EXPECT_TRUE(s.finish().has_value());
}

}  // namespace
}  // namespace qel::stdio
