// What the real program sends for each call, against servers that drop
// connections after reading a request, hold them, or answer in codings
// nobody asked for: one request per call, no call queued behind others, and
// no body decoded that was not asked to be.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/samples.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using namespace qel::testing;

// One tool, the request it makes and a reply that succeeds.
struct Call {
  const char* tool;
  json::Value arguments;
  std::string path;
  std::string reply;
};

std::vector<Call> calls_of_every_method() {
  const std::string note = std::string("/notes/") + kNote;
  return {
      {"qel.append_block", object({{"note_id", kNote}, {"content_b64", "aGk="}, {"block_type", "paragraph"}}),
       note + "/blocks", http_reply(201, "Created", kBlockJson)},
      {"qel.delete_note", object({{"id", kNote}}), note, http_reply(204, "No Content", "", "")},
      {"qel.open_today_journal", json::Object{}, "/journal", http_reply(200, "OK", kJournalJson)},
      {"qel.upload_audio", object({{"note_id", kNote}, {"bytes_b64", "aGk="}}), note + "/blob",
       http_reply(200, "OK", "", "")},
      {"qel.get_note", object({{"id", kNote}}), note, http_reply(200, "OK", kNoteJson)},
  };
}

std::unique_ptr<Process> serve(Host& host, const std::string& url) {
  host.write_config("server_url = \"" + url + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  if (!handshake(*p)) ADD_FAILURE() << "no handshake: " << p->stderr_text();
  return p;
}

void end(Process& p) {
  p.close_stdin();
  EXPECT_EQ(p.wait(30s), 0);
}

// ---- No request is sent twice ---------------------------------------------------

// A server that answers the first request of each connection and drops the
// connection on the next one, after reading it whole: the client learns of
// it only when it waits for the reply.
class Dropping {
 public:
  Dropping(std::string reply, bool reset)
      : server_([this, reply = std::move(reply), reset](Connection& c, const RawRequest&) {
          if (c.requests_read() == 1) {
            ++answered_;
            return c.send(reply);
          }
          ++dropped_;
          if (reset) c.reset();
          return false;
        }) {}

  ScriptedServer& server() { return server_; }
  std::size_t answered() const { return answered_; }
  std::size_t dropped() const { return dropped_; }

 private:
  std::atomic<std::size_t> answered_{0}, dropped_{0};
  ScriptedServer server_;
};

TEST(OneRequestPerCall, AConnectionThatDiesBeforeTheReplyFailsItsCallWhichIsNotSentAgain) {
  constexpr std::int64_t kCalls = 8;
  std::size_t dropped = 0;
  for (const bool reset : {false, true}) {
    for (const Call& call : calls_of_every_method()) {
      SCOPED_TRACE(std::string(call.tool) + (reset ? ", reset" : ", closed"));
      Dropping rest(call.reply, reset);
      Host host;
      auto p = serve(host, rest.server().url());
      // One after the other: each loop's connection is reused by its next
      // call, which the server then drops.
      std::size_t failed = 0;
      for (std::int64_t id = 1; id <= kCalls; ++id) {
        const auto got =
            tool_text(request(*p, id, "tools/call", object({{"name", call.tool}, {"arguments", call.arguments}})));
        ASSERT_TRUE(got.has_value()) << p->stderr_text();
        if (got->is_error) {
          ++failed;
          EXPECT_EQ(got->text, "error sending request for url (" + rest.server().url() + call.path + ")");
        }
      }
      EXPECT_EQ(rest.server().request_count(), static_cast<std::size_t>(kCalls));
      EXPECT_EQ(failed, rest.dropped());
      EXPECT_EQ(kCalls - failed, rest.answered());
      // Wine's WinHTTP keeps no connection whose reply had an empty body.
      if (!program().windows) {
        EXPECT_GT(failed, 0u) << "no call met a dropped connection";
      }
      dropped += rest.dropped();
      end(*p);
    }
  }
  EXPECT_GT(dropped, 0u) << "no connection was reused";
}

TEST(OneRequestPerCall, UnderLoadTheServerReceivesExactlyOneRequestPerCall) {
  constexpr std::int64_t kCalls = 2000;
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> resets{0};
  ScriptedServer rest([&](Connection& c, const RawRequest&) {
    if (c.requests_read() == 1) {
      ++answered;
      return c.send(http_reply(201, "Created", kBlockJson));
    }
    // Half of the drops a close, half a reset.
    if (resets++ % 2 == 0) c.reset();
    return false;
  });
  Host host;
  auto p = serve(host, rest.url());
  const json::Value args = object({{"note_id", kNote}, {"content_b64", "aGk="}, {"block_type", "paragraph"}});
  std::vector<std::string> lines;
  for (std::int64_t id = 1; id <= kCalls; ++id) lines.push_back(tool_call_line(id, "qel.append_block", args));
  const auto answers = burst(*p, lines, 60s);

  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  std::size_t succeeded = 0, failed = 0;
  const std::string send_error = "error sending request for url (" + rest.url() + "/notes/" + kNote + "/blocks)";
  for (const auto& [id, answer] : answers) {
    const auto got = tool_text(answer);
    ASSERT_TRUE(got.has_value()) << json::to_compact(answer);
    if (!got->is_error) {
      ++succeeded;
    } else {
      ++failed;
      EXPECT_EQ(got->text, send_error);
    }
  }
  EXPECT_EQ(rest.request_count(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(succeeded, answered.load());
  EXPECT_EQ(failed, resets.load());
  end(*p);
}

// ---- No call waits behind connections that others hold ------------------------

TEST(OneRequestPerCall, CallsThatTheServerHoldsKeepOnlyThemselvesWaiting) {
  // More than any per-host cap a library would set, on every loop. Wine
  // runs each WinHTTP request that waits on a thread of its default pool,
  // which stops at 500 threads: a limit of wine's, which Windows (completion
  // ports) does not have.
  const std::int64_t kHeld = program().windows ? 400 : 1100;
  const std::int64_t kFresh = 10;
  auto rest = std::make_unique<ScriptedServer>([](Connection& c, const RawRequest& r) {
    if (r.path().starts_with("/notes/")) {
      c.hold();
      return false;
    }
    return c.send(http_reply(200, "OK", kBoardJson));
  });
  const std::string url = rest->url();
  Host host;
  auto p = serve(host, url);

  std::vector<std::string> held;
  for (std::int64_t id = 1; id <= kHeld; ++id)
    held.push_back(tool_call_line(id, "qel.get_note", object({{"id", kNote}})));
  std::string bytes;
  for (const auto& line : held) bytes += line + "\n";
  ASSERT_TRUE(p->write_raw(bytes));
  for (int i = 0; i < 600 && rest->request_count() < static_cast<std::size_t>(kHeld); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rest->request_count(), static_cast<std::size_t>(kHeld));

  std::vector<std::string> fresh;
  for (std::int64_t id = kHeld + 1; id <= kHeld + kFresh; ++id) {
    fresh.push_back(tool_call_line(id, "qel.get_board", object({{"id", kBoard}})));
  }
  const auto answers = burst(*p, fresh, 30s);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kFresh));
  for (const auto& [id, answer] : answers) {
    EXPECT_GT(id, kHeld);
    const auto got = tool_text(answer);
    ASSERT_TRUE(got.has_value()) << json::to_compact(answer);
    EXPECT_FALSE(got->is_error) << got->text;
    EXPECT_NE(got->text.find("\"name\": \"Inbox\""), std::string::npos) << got->text;
  }

  // The server goes: the held calls fail, each answered once.
  rest.reset();
  std::size_t failed = 0;
  for (std::int64_t n = 0; n < kHeld; ++n) {
    const auto line = p->read_line(30s);
    if (!line) break;
    const auto v = json::parse(*line);
    const auto got = v ? tool_text(*v) : std::nullopt;
    if (got && got->is_error) ++failed;
  }
  EXPECT_EQ(failed, static_cast<std::size_t>(kHeld));
  end(*p);
}

// ---- No transfer coding that nobody asked for ----------------------------------

std::string chunked(std::string_view body) {
  std::string out;
  if (!body.empty()) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    out.append(size).append(body).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

TEST(OneRequestPerCall, AReplyInATransferCodingOtherThanChunkedHasAnUnreadableBody) {
  using namespace std::string_literals;
  // "hi" in each coding.
  const std::string gzip = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\xc8\x04\x00\xac\x2a\x93\xd8\x02\x00\x00\x00"s;
  const std::string zstd = "\x28\xb5\x2f\xfd\x04\x58\x11\x00\x00\x68\x69\xfa\x38\x26\xea"s;
  const std::string deflate = "\x78\x9c\xcb\xc8\x04\x00\x01\x3b\x00\xd2"s;
  struct Case {
    const char* name;
    int status;
    std::string coding;
    std::string body;  // as sent
    bool close_delimited;
    const char* want;  // "(" at the end stands for "(URL)"
  } cases[] = {
      {"gzip, chunked", 200, "gzip, chunked", chunked(gzip), false, "error reading response body for url ("},
      {"zstd, chunked", 200, "zstd, chunked", chunked(zstd), false, "error reading response body for url ("},
      {"deflate, chunked", 200, "deflate, chunked", chunked(deflate), false, "error reading response body for url ("},
      {"gzip alone, to the close", 200, "gzip", gzip, true, "error reading response body for url ("},
      {"chunked before gzip", 200, "chunked, gzip", chunked(gzip), false, "error reading response body for url ("},
      {"identity", 200, "identity", "hi", true, "error reading response body for url ("},
      // An error reply whose body cannot be read has an empty body text.
      {"a 500 in gzip, chunked", 500, "gzip, chunked", chunked(gzip), false, "500 Internal Server Error: "},
      // The controls: chunked alone is read as it always was.
      {"chunked", 200, "chunked", chunked("hi"), false, "[\n  104,\n  105\n]"},
      {"Chunked in other letters", 200, "Chunked", chunked("hi"), false, "[\n  104,\n  105\n]"},
  };
  std::size_t at = 0;
  ScriptedServer rest([&](Connection& c, const RawRequest&) {
    const Case& k = cases[at++];
    std::string head = "HTTP/1.1 " + std::to_string(k.status) + (k.status == 200 ? " OK" : " Internal Server Error") +
                       "\r\nContent-Type: audio/ogg\r\nTransfer-Encoding: " + k.coding + "\r\n";
    if (k.close_delimited) head += "Connection: close\r\n";
    c.send(head + "\r\n" + k.body);
    // Closed only where the reply says so: a connection closed behind a
    // reply that keeps it could be taken for the next call, which fails.
    return !k.close_delimited;
  });
  Host host;
  auto p = serve(host, rest.url());
  std::int64_t id = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto got = tool_text(request(
        *p, id++, "tools/call", object({{"name", "qel.download_audio"}, {"arguments", object({{"note_id", kNote}})}})));
    ASSERT_TRUE(got.has_value()) << p->stderr_text();
    std::string want = k.want;
    if (want.ends_with("(")) want += rest.url() + "/notes/" + kNote + "/blob)";
    EXPECT_EQ(got->text, want);
    EXPECT_EQ(got->is_error, !std::string(k.want).starts_with("["));
  }
  end(*p);
}

// ---- The token stays with its origin ------------------------------------------

TEST(OneRequestPerCall, TheTokenDoesNotFollowARedirectToAnotherOriginHoweverManySlashesTheUrlsHave) {
  ScriptedServer elsewhere([](Connection& c, const RawRequest&) { return c.send(http_reply(200, "OK", "[]")); });
  const std::string port = std::to_string(elsewhere.port());
  for (const std::string slashes : {"/", "//", "///"}) {
    SCOPED_TRACE(slashes);
    ScriptedServer rest([&](Connection& c, const RawRequest&) {
      return c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: http:" + slashes + "127.0.0.1:" + port +
                    "/boards\r\nContent-Length: 0\r\n\r\n");
    });
    const std::size_t before = elsewhere.request_count();
    Host host;
    auto p = serve(host, "http:" + slashes + "127.0.0.1:" + std::to_string(rest.port()));
    const auto got = tool_text(request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}})));
    ASSERT_TRUE(got.has_value()) << p->stderr_text();
    EXPECT_EQ(got->text, "[]");
    ASSERT_EQ(elsewhere.request_count(), before + 1);
    EXPECT_EQ(elsewhere.requests().back().header("authorization"), std::nullopt);
    ASSERT_EQ(rest.request_count(), 1u);
    EXPECT_EQ(rest.requests().back().header("authorization"), "Bearer " + good_token());
    end(*p);
  }
}

// ---- A server URL that is not for HTTP ------------------------------------------

TEST(OneRequestPerCall, AServerUrlOfAnotherSchemeIsNamedWithTheQueryOfTheRequest) {
  for (const std::string base : {"file:///srv/qel", "ftp://notes.example/qel"}) {
    SCOPED_TRACE(base);
    Host host;
    auto p = serve(host, base);
    const auto got = tool_text(request(
        *p, 1, "tools/call", object({{"name", "qel.list_notes"}, {"arguments", object({{"board_id", kBoard}})}})));
    ASSERT_TRUE(got.has_value()) << p->stderr_text();
    EXPECT_TRUE(got->is_error);
    EXPECT_EQ(got->text, "builder error for url (" + base + "/notes?board_id=" + kBoard + ")");
    end(*p);
  }
}

// ---- An HTTP stack that cannot be readied ends start-up ------------------------

TEST(OneRequestPerCall, AnHttpClientThatCannotBeSetUpEndsStartUpBeforeAnyCallIsAnswered) {
  if (program().windows) GTEST_SKIP() << "WinHTTP is part of the system: there is no library to take away";
  // A library of that name that does not load stands first in the search
  // path.
  TempDir libs;
  write_file(libs.path() / "libcurl.so.4", "not a library");
  ScriptedServer rest([](Connection& c, const RawRequest&) { return c.send(http_reply(200, "OK", "[]")); });
  Host host;
  host.write_config("server_url = \"" + rest.url() + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({}, {{"LD_LIBRARY_PATH", libs.path().string()}});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  p->write_line(tool_call_line(1, "qel.list_boards", json::Object{}));
  p->close_stdin();
  EXPECT_EQ(p->read_all_stdout(), "");
  EXPECT_EQ(p->wait(), 1);
  const std::string err = p->stderr_text();
  EXPECT_TRUE(err.starts_with("Error: builder error\n\nCaused by:\n    ")) << err;
  EXPECT_NE(err.find("libcurl.so.4"), std::string::npos) << err;
  EXPECT_EQ(rest.request_count(), 0u);
}

}  // namespace
}  // namespace qel::app
