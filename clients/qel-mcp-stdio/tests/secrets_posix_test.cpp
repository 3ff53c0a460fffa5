// The tokens stay secret: a whole session logged at the most verbose level
// shows none of them, and the rewritten token file is the owner's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/samples.hpp"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using namespace qel::startup;
using namespace qel::testing;

TEST(Secrets, ATraceLoggedSessionShowsNoTokenAndTheRewrittenFileIsTheOwnersAlone) {
  RecordingServer rest;
  Host host;
  host.write_config("server_url = \"" + rest.url() + "\"\n");

  // An expiring stored token, refreshed at start-up into a new pair.
  const std::string old_access = jwt(
      R"({"alg":"HS256"})", std::string(R"({"sub":")") + kSubject + R"(","identity_id":")" + kIdentity + R"(","n":1})");
  const std::string old_refresh = "refresh-secret-7f3a9c";
  const std::string new_access = jwt(
      R"({"alg":"HS256"})", std::string(R"({"sub":")") + kSubject + R"(","identity_id":")" + kIdentity + R"(","n":2})",
      "bmV3LXNpZ25hdHVyZQ");
  const std::string new_refresh = "refresh-secret-e41d07";
  host.write_tokens_json(write_stored_tokens_pretty(
      StoredTokens{old_access, old_refresh, *add_seconds(utc_now(), 5), "qel-cli", "notes:read", rest.url()}));
  // Readable by everyone before the rewrite.
  ::chmod(host.file("tokens.json").c_str(), 0644);
  rest.route("POST", "/oauth/token",
             Reply{200, R"({"access_token":")" + new_access + R"(","refresh_token":")" + new_refresh +
                            R"(","expires_in":3600,"scope":"notes:read","token_type":"Bearer"})"});
  rest.route("GET", "/notes/" + std::string(kNote), Reply{200, kNoteJson});
  rest.route("GET", "/boards", Reply{401, R"({"error":"token expired"})"});
  rest.route("GET", "/notes/" + std::string(kNote) + "/dek", Reply{500, "server trouble"});

  auto p = host.start({}, {{"SPDLOG_LEVEL", "trace"}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  std::int64_t id = 1;
  const json::Value calls[] = {
      object({{"name", "qel.get_note"}, {"arguments", object({{"id", kNote}})}}),
      object({{"name", "qel.list_boards"}}),
      object({{"name", "qel.get_dek"}, {"arguments", object({{"note_id", kNote}})}}),
      object({{"name", "qel.get_note"}, {"arguments", object({{"id", "not a uuid"}})}}),
      object({{"name", "qel.upload_audio"}, {"arguments", object({{"note_id", kNote}, {"bytes_b64", "!!"}})}}),
  };
  EXPECT_TRUE(request(*p, id++, "tools/list", json::Object{}).has_value());
  EXPECT_TRUE(request(*p, id++, "resources/list", json::Object{}).has_value());
  EXPECT_TRUE(request(*p, id++, "resources/read", object({{"uri", "qel://note/" + std::string(kNote)}})).has_value());
  for (const auto& c : calls) EXPECT_TRUE(request(*p, id++, "tools/call", c).has_value());
  p->close_stdin();
  EXPECT_EQ(p->wait(30s), 0);

  // The session went through the refreshed token, and the log was verbose.
  ASSERT_FALSE(rest.requests().empty());
  EXPECT_EQ(rest.requests().back().header("authorization"), "Bearer " + new_access);
  const std::string err = p->stderr_text();
  EXPECT_NE(err.find("client initialized"), std::string::npos) << err.substr(0, 2000);
  for (const std::string& secret : {old_access, old_refresh, new_access, new_refresh}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << "a token on standard error: " << secret;
  }
  // Not even the signature or the payload part of a token.
  for (const std::string& token : {old_access, new_access}) {
    const std::size_t first = token.find('.');
    const std::size_t last = token.rfind('.');
    EXPECT_EQ(err.find(token.substr(first + 1, last - first - 1)), std::string::npos);
    EXPECT_EQ(err.find(token.substr(last + 1)), std::string::npos);
  }
  EXPECT_EQ(err.find("Bearer"), std::string::npos);

  // Rewritten with the new pair, for the owner only.
  const auto stored = read_stored_tokens(testing::read_file(host.file("tokens.json")));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->refresh_token, new_refresh);
  struct stat st {};
  ASSERT_EQ(::stat(host.file("tokens.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(host.config_dir())) {
    // No temporary copy of the tokens left behind.
    EXPECT_TRUE(entry.path().filename() == "tokens.json" || entry.path().filename() == "config.toml") << entry.path();
  }
}

}  // namespace
}  // namespace qel::app
