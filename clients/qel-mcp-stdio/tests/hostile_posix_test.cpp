// The real qel-mcp against REST servers that misbehave on purpose: replies
// cut short in their head, lengths that lie or disagree, redirects that try
// to take the refresh token elsewhere, and a password in the server URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/ports.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using namespace qel::startup;
using namespace qel::testing;

json::Value call(const char* tool, json::Value arguments) {
  return object({{"name", tool}, {"arguments", std::move(arguments)}});
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// ---- Reply heads that never end, lengths that disagree -----------------------

struct Broken {
  const char* name;
  const char* tool;   // called with the case's note id
  std::string reply;  // sent after the request, then the connection is closed
  bool drip = false;  // sent a few bytes at a time
  const char* want;   // the tool text; "(" at the end stands for "(URL)"
  bool is_error = true;
};

TEST(HostileReplies, AReplyWithoutAWholeFinalHeadIsASendErrorAndNeverASuccess) {
  const std::string slow = "HTTP/1.1 200 OK\r\nx-slow: " + std::string(300, 'a');
  const std::vector<Broken> cases = {
      {"status line only", "qel.delete_note", "HTTP/1.1 200 OK\r\n", false, "error sending request for url ("},
      {"HTTP/1.0 status line only", "qel.download_audio", "HTTP/1.0 200 OK\r\n", false,
       "error sending request for url ("},
      {"204 without its blank line", "qel.upload_audio", "HTTP/1.1 204 No Content\r\n", false,
       "error sending request for url ("},
      {"Content-Length 0 without the blank line", "qel.delete_board", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false,
       "error sending request for url ("},
      {"a header dripped, then closed", "qel.get_note", slow, true, "error sending request for url ("},
      {"100 Continue, then closed", "qel.delete_note", "HTTP/1.1 100 Continue\r\n\r\n", false,
       "error sending request for url ("},
      {"102 Processing, then closed", "qel.get_note", "HTTP/1.1 102 Processing\r\n\r\n", false,
       "error sending request for url ("},
      {"101 Switching Protocols, then closed", "qel.download_audio",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n", false,
       "error sending request for url ("},
      {"two Content-Length headers that differ", "qel.download_audio",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello, ", false,
       "error sending request for url ("},
      {"one Content-Length list that differs", "qel.download_audio",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\n\r\nhello, ", false, "error sending request for url ("},
      // The controls: a whole head keeps its usual outcome.
      {"a whole head, then the body cut short", "qel.download_audio",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, "error reading response body for url ("},
      // (They say that the connection closes after them: the next call must
      // not be sent on it.)
      {"the same Content-Length twice", "qel.download_audio",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", false,
       "[\n  104,\n  105\n]", false},
      {"100 Continue, then the final reply", "qel.delete_note",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", false, "ok", false},
  };
  auto note_of = [](std::size_t i) {
    const std::string n = std::to_string(i + 1);
    return "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  };
  ScriptedServer server([&](Connection& c, const RawRequest& r) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (r.path().find(note_of(i)) == std::string::npos) continue;
      if (cases[i].drip)
        c.drip(cases[i].reply, 16, std::chrono::milliseconds(5));
      else
        c.send(cases[i].reply);
    }
    return false;
  });
  Host host;
  host.write_config("server_url = \"" + server.url() + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Broken& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string note = note_of(i);
    const std::string tool = c.tool;
    json::Value args = tool == "qel.delete_note" || tool == "qel.get_note" ? object({{"id", note}})
                       : tool == "qel.delete_board"                        ? object({{"id", note}})
                       : tool == "qel.upload_audio" ? object({{"note_id", note}, {"bytes_b64", "aGk="}})
                                                    : object({{"note_id", note}});
    const auto got = tool_text(request(*p, static_cast<std::int64_t>(i + 1), "tools/call", call(c.tool, args)));
    ASSERT_TRUE(got.has_value());
    std::string want = c.want;
    if (want.ends_with("(")) {
      const std::string path = tool == "qel.delete_board"                            ? "/boards/" + note
                               : tool == "qel.delete_note" || tool == "qel.get_note" ? "/notes/" + note
                                                                                     : "/notes/" + note + "/blob";
      want += server.url() + path + ")";
    }
    EXPECT_EQ(got->text, want);
    EXPECT_EQ(got->is_error, c.is_error);
  }
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->stderr_text(), "");
}

// ---- Replies that announce more than memory holds -------------------------------

TEST(HostileReplies, HugeAnnouncedOrRealBodiesFailTheirCallsAndTheProcessGoesOn) {
  if (sanitized()) GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::string big_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kGiB) + "\r\n\r\n";
  ScriptedServer server([&](Connection& c, const RawRequest& r) {
    if (r.path().ends_with("/notes/00000000-0000-4000-8000-000000000099/blob")) {
      // A body that keeps its word for as long as the client takes it.
      const std::string piece(1 << 20, 'x');
      if (!c.send(big_head)) return false;
      for (std::uint64_t sent = 0; sent < kGiB && c.send(piece);) sent += piece.size();
      return false;
    }
    if (r.path().ends_with("/blob")) {
      // Claims a gibibyte, sends a little, then goes.
      c.send(big_head + std::string(64 << 10, 'x'));
      return false;
    }
    c.send(http_reply(200, "OK", "[]"));
    return true;
  });
  Host host;
  host.write_config("server_url = \"" + server.url() + "\"\n");
  host.write_raw_token(good_token());
  // An address space that one body of 1 GiB cannot fit in, and twenty
  // reservations of a quarter of it each could not either.
  auto p = host.start({}, {}, Limits{.address_space = std::uint64_t{800} << 20, .stack = std::nullopt});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  constexpr int kCalls = 20;
  for (int i = 1; i <= kCalls; ++i) {
    const std::string n = std::to_string(i);
    const std::string note = "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
    const json::Value msg = object({{"jsonrpc", "2.0"},
                                    {"id", i},
                                    {"method", "tools/call"},
                                    {"params", call("qel.download_audio", object({{"note_id", note}}))}});
    ASSERT_TRUE(p->write_line(json::to_compact(msg)));
  }
  int answered = 0;
  while (answered < kCalls) {
    const auto line = p->read_line(60s);
    ASSERT_TRUE(line.has_value()) << "the process stopped answering: " << p->stderr_text();
    const auto got = tool_text(json::parse(*line).value_or(json::Value()));
    ASSERT_TRUE(got.has_value()) << line->substr(0, 300);
    EXPECT_TRUE(got->text.starts_with("error reading response body for url (")) << got->text;
    EXPECT_TRUE(got->is_error);
    ++answered;
  }

  // A real gibibyte cannot be held: that call fails with its text, alone.
  const json::Value huge_call =
      object({{"jsonrpc", "2.0"},
              {"id", 99},
              {"method", "tools/call"},
              {"params", call("qel.download_audio", object({{"note_id", "00000000-0000-4000-8000-000000000099"}}))}});
  ASSERT_TRUE(p->write_line(json::to_compact(huge_call)));
  // Hundreds of megabytes arrive before memory runs out: time enough on a
  // loaded machine.
  const auto huge_line = p->read_line(180s);
  ASSERT_TRUE(huge_line.has_value()) << p->stderr_text();
  const auto huge = tool_text(json::parse(*huge_line).value_or(json::Value()));
  ASSERT_TRUE(huge.has_value()) << huge_line->substr(0, 300);
  EXPECT_TRUE(huge->is_error);
  EXPECT_TRUE(huge->text.starts_with("error reading response body for url (")) << huge->text.substr(0, 300);

  const auto after = tool_text(request(*p, 100, "tools/call", call("qel.list_boards", json::Object{})));
  ASSERT_TRUE(after.has_value()) << p->stderr_text();
  EXPECT_EQ(after->text, "[]");
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
}

// ---- The refresh stays on its origin ----------------------------------------------

std::string tokens_json(const std::string& server, long expires_from_now) {
  return write_stored_tokens_pretty(StoredTokens{
      "stored-access", "the refresh", *add_seconds(utc_now(), expires_from_now), "qel-cli", "notes:read", server});
}

TEST(HostileReplies, TheRefreshFollowsRedirectsOnlyWithinItsOrigin) {
  const std::string fresh =
      jwt(R"({"alg":"HS256"})", std::string(R"({"sub":")") + kSubject + R"(","identity_id":"x"})");
  const std::string tokens =
      R"({"access_token":")" + fresh + R"(","refresh_token":"stolen","expires_in":3600,"scope":"s"})";
  // Answers every refresh it is sent: it stands for another origin.
  ScriptedServer elsewhere([&](Connection& c, const RawRequest&) {
    c.send(http_reply(200, "OK", tokens));
    return false;
  });
  struct Case {
    const char* name;
    std::string location;  // where /oauth/token redirects; empty: answers itself at /oauth/again
    bool refreshed;        // the new token is used
  };
  std::string here;
  const std::vector<Case> cases = {
      {"same origin", "/oauth/again", true},
      {"another port", elsewhere.url() + "/oauth/token", false},
      {"another host name", "http://localhost:" + std::to_string(elsewhere.port()) + "/oauth/token", false},
      {"another scheme", "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/oauth/token", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer origin([&](Connection& conn, const RawRequest& r) {
      if (r.path() == "/oauth/token") {
        conn.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n");
      } else if (r.path() == "/oauth/again") {
        conn.send(http_reply(200, "OK", tokens));
      } else {
        conn.send(http_reply(200, "OK", "[]"));
      }
      return true;
    });
    const std::size_t stolen_before = elsewhere.request_count();
    Host host;
    host.write_config("server_url = \"" + origin.url() + "\"\n");
    host.write_raw_token(good_token());
    const std::string before = tokens_json(origin.url(), 0);
    host.write_tokens_json(before);
    auto p = host.start({});
    ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    ASSERT_TRUE(tool_text(request(*p, 1, "tools/call", call("qel.list_boards", json::Object{}))).has_value());
    p->close_stdin();
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->stderr_text(), "");

    EXPECT_EQ(elsewhere.request_count(), stolen_before) << "the refresh token left its origin";
    const auto seen = origin.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("authorization"), "Bearer " + (c.refreshed ? fresh : good_token()));
    if (c.refreshed) {
      // Followed with the same method and body, as a 307 asks.
      ASSERT_GE(seen.size(), 3u);
      EXPECT_EQ(seen[1].method, "POST");
      EXPECT_EQ(seen[1].target, "/oauth/again");
      EXPECT_EQ(seen[1].body, seen[0].body);
      EXPECT_NE(testing::read_file(host.file("tokens.json")), before);
    } else {
      EXPECT_EQ(testing::read_file(host.file("tokens.json")), before);
    }
  }
}

// ---- A password in the server URL ---------------------------------------------------

TEST(HostileReplies, APasswordInTheServerUrlIsShownNowhere) {
  const int port = closed_port();
  ScriptedServer open([&](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 301 Moved Permanently\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    return true;
  });
  struct Case {
    const char* name;
    std::string server;
    std::string want;
  } cases[] = {
      {"nothing listens", "http://alice:s3cret@127.0.0.1:" + std::to_string(port),
       "error sending request for url (http://alice:***@127.0.0.1:" + std::to_string(port) + "/boards)"},
      {"endless redirects", "http://alice:s3cret@127.0.0.1:" + std::to_string(open.port()) + "/",
       "error following redirect for url (http://alice:***@127.0.0.1:" + std::to_string(open.port()) + "/again)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.write_raw_token(good_token());
    auto p = host.start({"--server", c.server}, {{"SPDLOG_LEVEL", "trace"}});
    ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    const auto got = tool_text(request(*p, 1, "tools/call", call("qel.list_boards", json::Object{})));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, c.want);
    p->close_stdin();
    EXPECT_EQ(p->wait(), 0);
    const std::string err = p->stderr_text();
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    EXPECT_NE(err.find("alice:***@"), std::string::npos) << "the request is logged at trace level";
  }
  // What is sent is unchanged: the server saw the request, with the bearer
  // token and not the URL's own credentials.
  ASSERT_FALSE(open.requests().empty());
  EXPECT_EQ(open.requests()[0].header("authorization"), "Bearer " + good_token());
}

}  // namespace
}  // namespace qel::app
