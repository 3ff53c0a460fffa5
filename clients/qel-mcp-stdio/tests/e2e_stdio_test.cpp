// The real program's standard streams and arguments: bytes as they are,
// many calls at once, and the two ways a client ends the conversation.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::app {
namespace {

using namespace qel::testing;

const char* const kBoards =
    R"([{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","identity_id":"i","name":"Inbox","position":0,)"
    R"("created_at":"c"}])";

std::string ping(std::int64_t id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

std::string list_boards(std::int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"qel.list_boards"}})";
}

// The answers among `lines` by id (-1 for a null id).
std::map<std::int64_t, json::Value> by_id(const std::string& text) {
  std::map<std::int64_t, json::Value> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    auto v = json::parse(line);
    if (!v || !v->is_object()) {
      ADD_FAILURE() << "not an answer: " << line;
      continue;
    }
    const json::Value* id = v->as_object().find("id");
    std::int64_t key = -1;
    if (id != nullptr && id->is_int()) key = id->as_int();
    if (id != nullptr && id->is_uint()) key = static_cast<std::int64_t>(id->as_uint());
    EXPECT_FALSE(out.contains(key)) << "answered twice: " << line;
    out.emplace(key, std::move(*v));
  }
  return out;
}

bool is_tool_text(const json::Value& answer, std::string_view part) {
  const std::string text = json::to_compact(answer);
  return text.find(R"("isError":false)") != std::string::npos && text.find(part) != std::string::npos;
}

class Stdio : public ::testing::Test {
 protected:
  Host host;

  void serve_from(const std::string& url) {
    host.write_config("server_url = \"" + url + "\"\n");
    host.write_raw_token(good_token());
  }
};

TEST_F(Stdio, BytesPassUnchangedBothWays) {
  serve_from("http://127.0.0.1:1");
  auto p = host.start({}, {{"SPDLOG_LEVEL", "info"}});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  // A line ending in CR LF, a line that is one 0x1A byte (where a text-mode
  // stream would see the end of the input), then a last line with no end.
  ASSERT_TRUE(p->write_raw(ping(1) + "\r\n" + "\x1a\n" + ping(2)));
  p->close_stdin();
  const std::string out = p->read_all_stdout();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  const auto answers = by_id(out);
  ASSERT_EQ(answers.size(), 3u) << out;
  EXPECT_EQ(json::to_compact(answers.at(1)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(json::to_compact(answers.at(2)), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_NE(json::to_compact(answers.at(-1)).find(R"("code":-32700)"), std::string::npos) << out;
  // Log lines end in a line feed alone too.
  const std::string err = p->stderr_text();
  EXPECT_NE(err.find("client initialized"), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
}

TEST_F(Stdio, AThousandConcurrentCallsAreEachAnsweredOnce) {
  constexpr std::int64_t kCalls = 1000;
  testing::ScriptedServer rest([](testing::Connection& c, const testing::RawRequest& r) {
    return c.send(r.path() == "/boards" ? testing::http_reply(200, "OK", kBoards)
                                        : testing::http_reply(404, "Not Found", ""));
  });
  serve_from(rest.url());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  // All at once, from a thread of its own: the program answers while it
  // reads, and both pipes fill.
  std::string burst;
  for (std::int64_t id = 1; id <= kCalls; ++id) burst += list_boards(id) + "\n";
  std::thread sender([&] { p->write_raw(burst); });
  std::string out;
  for (std::int64_t n = 0; n < kCalls; ++n) {
    const auto line = p->read_line(std::chrono::seconds(60));
    if (!line) break;
    out += *line + "\n";
  }
  sender.join();
  const auto answers = by_id(out);
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  std::size_t good = 0;
  for (const auto& [id, answer] : answers) {
    EXPECT_TRUE(id >= 1 && id <= kCalls) << id;
    if (is_tool_text(answer, "Inbox")) ++good;
  }
  EXPECT_EQ(good, static_cast<std::size_t>(kCalls));
  EXPECT_EQ(rest.request_count(), static_cast<std::size_t>(kCalls));

  p->close_stdin();
  EXPECT_EQ(p->read_all_stdout(), "");
  EXPECT_EQ(p->wait(std::chrono::seconds(30)), 0);
}

// Keeps the server's replies until the test lets them go (or a minute has
// passed, so that a failing test still ends).
class Held {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(Stdio, AnswersInFlightAtTheEndOfInputAreStillWritten) {
  auto held = std::make_shared<Held>();
  testing::ScriptedServer rest([held](testing::Connection& c, const testing::RawRequest&) {
    held->wait();
    return c.send(testing::http_reply(200, "OK", kBoards));
  });
  // Released before the server stops, whatever the test's end.
  const std::unique_ptr<Held, void (*)(Held*)> release_at_end(held.get(), [](Held* h) { h->release(); });
  serve_from(rest.url());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  std::string calls;
  for (std::int64_t id = 1; id <= 20; ++id) calls += list_boards(id) + "\n";
  // A last line without a line feed is taken only at the end of the input:
  // its answer shows that the end has been read while the calls are held.
  ASSERT_TRUE(p->write_raw(calls + ping(21)));
  p->close_stdin();
  EXPECT_EQ(p->read_line(std::chrono::seconds(30)), R"({"jsonrpc":"2.0","id":21,"result":{}})");
  held->release();
  const auto answers = by_id(p->read_all_stdout());
  EXPECT_EQ(answers.size(), 20u);
  for (const auto& [id, answer] : answers) EXPECT_TRUE(is_tool_text(answer, "Inbox")) << id;
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->stderr_text(), "");
}

TEST_F(Stdio, AClientThatGoesAwayEndsTheProcessWithStatusZero) {
  serve_from("http://127.0.0.1:1");
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  // The client stops reading and never closes its end of the input: the
  // failed write alone must end the process, its read of the input too.
  p->close_stdout();
  for (std::int64_t id = 1; id <= 50 && p->write_line(ping(id)); ++id) {
  }
  EXPECT_EQ(p->wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(p->stderr_text(), "");
}

TEST(Arguments, ArriveAsTheyWereWritten) {
  // Letters beyond any ANSI code page, named back in the usage error.
  Host host;
  const std::string stray = "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80";
  const Outcome o = run_to_end(host, {stray});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find(stray), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace qel::app
