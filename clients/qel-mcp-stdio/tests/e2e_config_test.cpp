// Where the real program finds its files: the user's configuration folder
// as the platform names it (XDG_CONFIG_HOME, or the roaming application-data
// known folder on Windows), else the working folder.
#include <gtest/gtest.h>

#include <set>

#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"

namespace qel::app {
namespace {

using namespace qel::startup;
using namespace qel::testing;

// Lists the file names directly in folder, without recursing, so a test can compare the folder's
// contents before and after a run.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Runs once with a plain folder name and once with non-ASCII letters. Each run checks a full start
// and then the missing-token report, whose path must come back exactly as host.shown renders it.
TEST(ConfigFolder, ItsFilesAreFoundWhateverLettersItsNameHas) {
  RecordingServer rest;
  for (const char* folder : {"config", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe2\x9c\x93"}) {
    SCOPED_TRACE(folder);
    Host host(HostOptions{.config_folder = folder});
    host.write_config("server_url = \"" + rest.url() + "\"\n");
    host.write_raw_token(good_token());
    // The raw token alone is enough to start; no tokens.json is written.
    auto p = host.start({});
    EXPECT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    p->close_stdin();
    EXPECT_EQ(p->wait(), 0);

    // The names in the reports are the system's, read back as UTF-8.
    std::filesystem::remove(host.file("token"));
    // With the token file removed, the program exits with status 1 before serving.
    const Outcome o = run_to_end(host, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: no token at " + host.shown("token") + ": run `qel login` first\n\nCaused by:\n    " +
                         os_error_text(OsFailure::NoSuchFile) + "\n");
  }
}

// With no known configuration folder, the program looks in the working folder under qel-prefixed
// names. It first needs qel.toml for the server URL and then qel-token; once both exist it starts
// and writes nothing to stderr.
TEST(ConfigFolder, WithoutOneTheWorkingFolderHoldsTheFiles) {
  RecordingServer rest;
  Host host(HostOptions{.config_folder_known = false});
  Outcome o = run_to_end(host, {});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Error: no qel-server URL: pass --server, set QEL_SERVER_URL, or add `server_url = \"\u2026\"` to "
            "qel.toml\n");

  write_file(host.work_dir() / "qel.toml", "server_url = \"" + rest.url() + "\"\n");
  o = run_to_end(host, {});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: no token at qel-token: run `qel login` first\n\nCaused by:\n    " +
                       os_error_text(OsFailure::NoSuchFile) + "\n");

  write_file(host.work_dir() / "qel-token", good_token() + "\n");
  auto p = host.start({});
  EXPECT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->stderr_text(), "");
}

// A stored token with five seconds left is within the refresh margin. The first tool call
// therefore makes the program post to /oauth/token and send the new access token. The test then
// checks the rewritten file in both the configuration-folder layout and the working-folder layout.
TEST(ConfigFolder, RefreshedTokensReplaceTheFileTheyCameFrom) {
  RecordingServer rest;
  rest.route("GET", "/boards", Reply{200, "[]"});
  const std::string fresh = jwt(R"({"alg":"HS256"})", R"({"sub":"a","identity_id":"b"})");
  rest.route("POST", "/oauth/token",
             Reply{200, R"({"access_token":")" + fresh + R"(","refresh_token":"r2","expires_in":600,"scope":"s"})"});
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "configuration folder" : "working folder");
    Host host(HostOptions{.config_folder_known = known});
    // The folder and the file names depend on the layout: config.toml and tokens.json in the
    // configuration folder, qel.toml and qel-tokens.json in the working folder.
    const std::filesystem::path folder = known ? host.config_dir() : host.work_dir();
    const std::filesystem::path tokens = folder / (known ? "tokens.json" : "qel-tokens.json");
    write_file(folder / (known ? "config.toml" : "qel.toml"), "server_url = \"" + rest.url() + "\"\n");
    write_file(tokens, write_stored_tokens_pretty(
                           StoredTokens{"old", "r1", *add_seconds(utc_now(), 5), "qel-cli", "s", rest.url()}));
    const std::set<std::string> before = names_in(folder);

    auto p = host.start({});
    ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    const auto r = request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}}));
    ASSERT_TRUE(r.has_value());
    // The last request the REST server saw is the board listing, and it must carry the refreshed
    // token.
    EXPECT_EQ(rest.requests().back().header("authorization"), "Bearer " + fresh);
    p->close_stdin();
    EXPECT_EQ(p->wait(), 0);

    const auto stored = read_stored_tokens(read_file(tokens));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->access_token, fresh);
    EXPECT_EQ(stored->refresh_token, "r2");
    // Replaced in place: no temporary file left beside it.
    EXPECT_EQ(names_in(folder), before);
  }
}

}  // namespace
}  // namespace qel::app
