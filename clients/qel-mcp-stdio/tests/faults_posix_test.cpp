// The real qel-mcp under abuse: a REST server that breaks its replies, a
// flood of calls, garbage on standard input and a client that stops reading.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/samples.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using namespace qel::testing;

// A JSON-RPC 2.0 answer: the version, an id, and a result or an error with
// an integer code and a text message; nothing else.
::testing::AssertionResult is_answer(const std::string& line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return ::testing::AssertionFailure() << "not a JSON object: " << line.substr(0, 300);
  const json::Object& o = v->as_object();
  const json::Value* version = o.find("jsonrpc");
  const json::Value* id = o.find("id");
  const json::Value* error = o.find("error");
  const bool ok = version && *version == json::Value("2.0") && id &&
                  (id->is_null() || id->is_string() || id->is_number()) && o.size() == 3 &&
                  (o.contains("result") != (error != nullptr)) &&
                  (!error || (member(*error, "code") && member(*error, "code")->is_int() && member(*error, "message") &&
                              member(*error, "message")->is_string()));
  if (!ok) return ::testing::AssertionFailure() << "not a JSON-RPC answer: " << line.substr(0, 300);
  return ::testing::AssertionSuccess();
}

std::optional<std::int64_t> id_of(const json::Value& v) {
  const json::Value* id = member(v, "id");
  if (id == nullptr) return std::nullopt;
  if (id->is_uint()) return static_cast<std::int64_t>(id->as_uint());
  if (id->is_int()) return id->as_int();
  return std::nullopt;
}

std::string get_note_call(std::int64_t id, const std::string& note) {
  return json::to_compact(
      object({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", object({{"name", "qel.get_note"}, {"arguments", object({{"id", note}})}})}}));
}

// ---- A REST server that misbehaves on purpose ---------------------------------

enum class Fault {
  ResetMidBody,   // the head and part of the body, then a TCP reset
  Garbage,        // bytes that are no HTTP response, then the end
  ShortBody,      // fewer body bytes than Content-Length, then the end
  ShortNotFound,  // the same for a 404
  NeverAnswers,   // reads the request and keeps the connection silent
  Good,           // a whole note
};

// Breaks each reply the way its path asks for; a connection is kept open
// after a good reply.
ScriptedServer::Script faults_by_path(std::map<std::string, Fault> by_path) {
  return [by_path = std::move(by_path)](Connection& c, const RawRequest& r) {
    const auto it = by_path.find(r.target);
    const Fault fault = it == by_path.end() ? Fault::Good : it->second;
    const std::string partial = std::string(kNoteJson).substr(0, 40);
    switch (fault) {
      case Fault::Good: return c.send(http_reply(200, "OK", kNoteJson));
      case Fault::ResetMidBody:
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n" + partial);
        c.reset();
        break;
      case Fault::Garbage: c.send("\x16\x03\x01 this is no HTTP reply\r\n\r\n{}\r\n"); break;
      case Fault::ShortBody:
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n" + partial);
        break;
      case Fault::ShortNotFound:
        c.send("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4000\r\n\r\nno such");
        break;
      case Fault::NeverAnswers:
        // Until the server is destroyed.
        c.hold();
        break;
    }
    return false;
  };
}

// ---- Broken replies ---------------------------------------------------------------

TEST(Faults, EachBrokenReplyEndsOnlyItsOwnCall) {
  struct Case {
    std::int64_t id;
    const char* note;
    Fault fault;
    const char* want;  // the tool result's text; the URL follows where it ends in "("
    bool is_error;
  } cases[] = {
      {2, "00000000-0000-4000-8000-000000000002", Fault::ResetMidBody, "error reading response body for url (", true},
      {3, "00000000-0000-4000-8000-000000000003", Fault::Garbage, "error sending request for url (", true},
      {4, "00000000-0000-4000-8000-000000000004", Fault::ShortBody, "error reading response body for url (", true},
      {5, "00000000-0000-4000-8000-000000000005", Fault::ShortNotFound, "not found: ", true},
      {6, "00000000-0000-4000-8000-000000000006", Fault::Good, "\"color\": \"blue\"", false},
  };
  const std::string silent = "00000000-0000-4000-8000-000000000001";
  std::map<std::string, Fault> faults{{"/notes/" + silent, Fault::NeverAnswers}};
  for (const auto& c : cases) faults["/notes/" + std::string(c.note)] = c.fault;
  ScriptedServer server(faults_by_path(faults));
  Host host;
  host.write_config("server_url = \"" + server.url() + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  // The silent call first: everything after it must still be answered.
  ASSERT_TRUE(p->write_line(get_note_call(1, silent)));
  for (const auto& c : cases) ASSERT_TRUE(p->write_line(get_note_call(c.id, c.note)));

  std::map<std::int64_t, json::Value> answers;
  auto read_answers = [&](std::size_t n) {
    while (answers.size() < n) {
      const auto line = p->read_line(30s);
      if (!line) return;
      EXPECT_TRUE(is_answer(*line));
      auto v = json::parse(*line);
      if (!v) continue;
      const auto id = id_of(*v);
      ASSERT_TRUE(id.has_value()) << *line;
      EXPECT_FALSE(answers.contains(*id)) << "answered twice: " << *id;
      answers.emplace(*id, std::move(*v));
    }
  };
  read_answers(std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(answers.contains(c.id));
    const auto got = tool_text(answers[c.id]);
    ASSERT_TRUE(got.has_value()) << json::to_compact(answers[c.id]);
    std::string want = c.want;
    if (want.ends_with("(")) want += server.url() + "/notes/" + c.note + ")";
    if (c.is_error) {
      EXPECT_EQ(got->text, want);
    } else {
      EXPECT_NE(got->text.find(want), std::string::npos) << got->text;
    }
    EXPECT_EQ(got->is_error, c.is_error);
  }

  // The silent call is still pending, and does not hold up a later one.
  ASSERT_TRUE(p->write_line(get_note_call(7, "00000000-0000-4000-8000-000000000007")));
  read_answers(std::size(cases) + 1);
  ASSERT_TRUE(answers.contains(7));
  EXPECT_FALSE(answers.contains(1));

  // At the end of input the process goes, pending call or not.
  p->close_stdin();
  for (std::string rest = p->read_all_stdout(30s); !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    EXPECT_TRUE(is_answer(rest.substr(0, nl)));
    rest.erase(0, nl == std::string::npos ? rest.size() : nl + 1);
  }
  EXPECT_TRUE(p->wait(30s).has_value());
}

// ---- Load -------------------------------------------------------------------------

TEST(FaultsConcurrent, TenThousandCallsWith256InFlightAreEachAnsweredOnceOnALineOfTheirOwn) {
  constexpr std::int64_t kCalls = 10000;
  ScriptedServer server(faults_by_path({}));
  Host host;
  host.write_config("server_url = \"" + server.url() + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  std::counting_semaphore<256> in_flight(256);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (std::int64_t id = 1; id <= kCalls && !stop; ++id) {
      in_flight.acquire();
      if (stop || !p->write_line(get_note_call(id, "0f8fad5b-d9cb-469f-a165-70867728950e"))) return;
    }
  });

  std::vector<int> seen(kCalls + 1, 0);
  std::int64_t answered = 0;
  std::size_t bad_lines = 0, bad_results = 0, doubles = 0;
  while (answered < kCalls) {
    const auto line = p->read_line(60s);
    if (!line) break;
    auto v = json::parse(*line);
    const std::int64_t id = v ? id_of(*v).value_or(0) : 0;
    if (!is_answer(*line) || id < 1 || id > kCalls) {
      if (++bad_lines < 5) ADD_FAILURE() << "unexpected line: " << line->substr(0, 300);
      continue;
    }
    if (seen[id]++ > 0) {
      ++doubles;
      continue;
    }
    ++answered;
    const auto text = tool_text(*v);
    if (!text || text->is_error || text->text.find("\"color\": \"blue\"") == std::string::npos) ++bad_results;
    in_flight.release();
  }
  stop = true;
  in_flight.release(256);
  sender.join();

  EXPECT_EQ(answered, kCalls);
  EXPECT_EQ(bad_lines, 0u);
  EXPECT_EQ(doubles, 0u);
  EXPECT_EQ(bad_results, 0u);
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kCalls));
  // Connections are reused: about one for each call in flight, not one a call.
  EXPECT_LE(server.connection_count(), 2u * 256u);

  p->close_stdin();
  EXPECT_EQ(p->read_all_stdout(30s), "");
  EXPECT_EQ(p->wait(30s), 0);
}

// ---- Garbage on standard input --------------------------------------------------------

TEST(Faults, GarbageOnStandardInputNeverStopsTheAnswersNorReachesStandardOutput) {
  Host host;
  host.write_config("server_url = \"http://127.0.0.1:1\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  std::mt19937 random(20261216);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  const std::string deep_array = std::string(10000, '[') + std::string(10000, ']');
  const std::string pad(50u << 20, 'A');

  struct Step {
    const char* name;
    std::string bytes;
  } steps[] = {
      {"random bytes", noise + "\n"},
      {"invalid UTF-8",
       "\xc3\x28\n{\"jsonrpc\":\"2.0\",\"id\":\"\xff\xfe\",\"method\":\"ping\"}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":77,\"method\":\"tools/list\",\"params\":{\"x\":\"\xc0\xaf\xed\xa0\x80\"}}\n"},
      {"NUL bytes and bare returns", std::string("\0\0{\0}\n\r\n\r\r\n", 11)},
      {"a 50 MB line",
       "{\"jsonrpc\":\"2.0\",\"id\":50,\"method\":\"tools/list\",\"params\":{\"pad\":\"" + pad + "\"}}\n"},
      {"a 10,000-deep array", deep_array + "\n"},
      {"a request 10,000 deep",
       "{\"jsonrpc\":\"2.0\",\"id\":10000,\"method\":\"ping\",\"params\":{\"a\":" + deep_array + "}}\n"},
      {"half a message at the end of a line", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\n"},
  };

  std::vector<std::string> lines;
  std::int64_t ping = 1000;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ++ping;
    const std::string probe = R"({"jsonrpc":"2.0","id":)" + std::to_string(ping) + R"(,"method":"ping"})" + "\n";
    // Written from a thread of its own, so that answers are read while a
    // large step is still going in.
    std::thread writer([&] { p->write_raw(step.bytes + probe); });
    bool answered = false;
    while (!answered) {
      const auto line = p->read_line(60s);
      if (!line) break;
      lines.push_back(*line);
      auto v = json::parse(*line);
      answered = v && id_of(*v) == ping && member(*v, "result") != nullptr;
    }
    writer.join();
    EXPECT_TRUE(answered) << p->stderr_text().substr(0, 2000);
    if (!answered) break;
  }
  for (const auto& line : lines) EXPECT_TRUE(is_answer(line));

  p->close_stdin();
  for (std::string rest = p->read_all_stdout(30s); !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    EXPECT_TRUE(is_answer(rest.substr(0, nl)));
    rest.erase(0, nl == std::string::npos ? rest.size() : nl + 1);
  }
  EXPECT_EQ(p->wait(30s), 0);
}

// ---- A client that stops reading ------------------------------------------------------

TEST(Faults, AClientThatDoesNotReadIsHeldBackByThePipeAndEveryRequestIsAnsweredOnce) {
  constexpr std::int64_t kRequests = 20000;  // about 100 MB of answers
  Host host;
  host.write_config("server_url = \"http://127.0.0.1:1\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  std::atomic<std::int64_t> written{0};
  std::thread sender([&] {
    for (std::int64_t id = 1; id <= kRequests; ++id) {
      if (!p->write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})")) return;
      written = id;
    }
  });
  // Not a byte of output is read until the writes have come to a stop.
  std::int64_t last = -1;
  for (int still = 0; still < 10 && written < kRequests; std::this_thread::sleep_for(50ms)) {
    still = written == last ? still + 1 : 0;
    last = written;
  }
  EXPECT_LT(written.load(), kRequests) << "every request was taken in without a single answer read";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(p->peak_rss_kb(), 100 * 1024) << "answers piled up in memory";
#endif

  std::vector<char> seen(kRequests + 1, 0);
  std::int64_t answered = 0, doubles = 0;
  while (answered < kRequests) {
    const auto line = p->read_line(60s);
    if (!line) break;
    // The id is the answer's first member; no need to parse 5 KB of tools.
    const std::string prefix = R"({"jsonrpc":"2.0","id":)";
    ASSERT_TRUE(line->starts_with(prefix)) << line->substr(0, 200);
    const std::int64_t id = std::stoll(line->substr(prefix.size()));
    ASSERT_TRUE(id >= 1 && id <= kRequests) << id;
    if (seen[id]++)
      ++doubles;
    else
      ++answered;
  }
  sender.join();
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(doubles, 0);
  p->close_stdin();
  EXPECT_EQ(p->read_all_stdout(30s), "");
  EXPECT_EQ(p->wait(30s), 0);
}

TEST(Faults, ClosingTheReadEndOfStandardOutputEndsTheProcess) {
  Host host;
  host.write_config("server_url = \"http://127.0.0.1:1\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  p->close_stdout();
  // Each answer now fails to be written; standard input stays open.
  std::optional<int> status;
  for (std::int64_t id = 1; id <= 200 && !status; ++id) {
    if (!p->write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})")) break;
    status = p->wait(50ms);
  }
  if (!status) status = p->wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running with standard output closed";
  EXPECT_EQ(*status, 0) << p->stderr_text();
}

}  // namespace
}  // namespace qel::app
