// The test servers themselves: a route or a recorded request that went wrong
// here would show up as a puzzling failure in every suite.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "qel_testing/files.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::testing {
namespace {

struct Route {
  const char* method;
  const char* pattern;
  const char* body;  // answered with 200 and this body
};

// Each case gets a fresh server with its routes added in order, then sends one request and checks
// the answer and the recorded target.
TEST(RecordingServer, RoutesByMethodAndWholePathLaterOnesFirst) {
  struct Case {
    const char* name;
    std::vector<Route> routes;  // in the order they are added
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"no route", {}, "GET", "/boards", 404, ""},
      {"exact path", {{"GET", "/boards", "b"}}, "GET", "/boards", 200, "b"},
      {"the path must match whole", {{"GET", "/notes", "n"}}, "GET", "/notes/1", 404, ""},
      {"a star in the middle", {{"GET", "/notes/*/blob", "blob"}}, "GET", "/notes/1/blob", 200, "blob"},
      {"a star is no wildcard for the rest", {{"GET", "/notes/*/blob", "blob"}}, "GET", "/notes/1/dek", 404, ""},
      {"the query is not part of the path", {{"GET", "/journal", "j"}}, "GET", "/journal?since=x", 200, "j"},
      {"percent-escapes stay as sent", {{"GET", "/link/by-code/12%204", "l"}}, "GET", "/link/by-code/12%204", 200, "l"},
      {"another method", {{"GET", "/boards", "b"}}, "DELETE", "/boards", 404, ""},
      {"any method", {{"*", "/boards", "b"}}, "DELETE", "/boards", 200, "b"},
      {"the later route wins", {{"GET", "*", "any"}, {"GET", "/boards", "b"}}, "GET", "/boards", 200, "b"},
      {"an earlier route still answers the rest",
       {{"GET", "*", "any"}, {"GET", "/boards", "b"}},
       "GET",
       "/x",
       200,
       "any"},
      {"the same route again replaces it and wins",
       {{"GET", "/boards", "old"}, {"GET", "*", "any"}, {"GET", "/boards", "new"}},
       "GET",
       "/boards",
       200,
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server;
    // Every route answers 200 with its body, so a 404 means no route matched.
    for (const Route& r : c.routes) server.route(r.method, r.pattern, Reply{200, r.body, "text/plain"});
    httplib::Client client("127.0.0.1", server.port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    // A raw Request keeps the path exactly as written, so escapes and the query reach the server
    // unchanged.
    const auto res = client.send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    ASSERT_EQ(server.requests().size(), 1u);
    // The recorded target keeps the query and the escapes.
    EXPECT_EQ(server.requests()[0].target, c.target);
  }
}

TEST(RecordingServer, RecordsTheRequestAndSendsTheWholeReply) {
  RecordingServer server;
  server.route("POST", "/notes/*", [](const RecordedRequest& r) {
    return Reply{
        201, "got " + r.body, "text/plain; charset=utf-8", {{"X-Seen", r.header("x-mixed-case").value_or("-")}}};
  });
  httplib::Client client("127.0.0.1", server.port());
  const auto res = client.Post("/notes/a%2Fb?x=1", {{"X-Mixed-Case", "v"}}, "the body", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "got the body");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Seen"), "v");

  // The reply may arrive before the server finishes recording, hence the wait.
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const RecordedRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/notes/a%2Fb?x=1");
  // path drops the query but keeps the percent-escape as sent.
  EXPECT_EQ(r.path, "/notes/a%2Fb");
  EXPECT_EQ(r.body, "the body");
  EXPECT_EQ(r.header("x-mixed-case"), "v");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("remote_port"), std::nullopt);
  // Every stored header name is lowercase, whatever case the client sent.
  for (const auto& [name, value] : r.headers)
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
  // The peer port is its own field; the check above shows it is not among the headers.
  EXPECT_GT(r.remote_port, 0);

  server.clear();
  EXPECT_TRUE(server.requests().empty());
  // After clear nothing is recorded, so the wait times out after 10 ms and returns false.
  EXPECT_FALSE(server.wait_for_requests(1, std::chrono::milliseconds(10)));
}

TEST(RecordingServer, TlsFilesThatCannotBeLoadedFailTheConstruction) {
  TempDir dir;
  write_file(dir.path() / "bad.pem", "not a certificate");
  const TlsFiles files{(dir.path() / "bad.pem").string(), (dir.path() / "none.key").string()};
  // A file that is not a certificate and a key that does not exist must fail at construction, not
  // on the first request.
  EXPECT_THROW(RecordingServer({.workers = 1, .tls = files}), std::runtime_error);
}

TEST(ScriptedServer, ReadsEachRequestWithItsBodyAndKeepsTheConnectionWhenTold) {
  // The connection stays open as long as the send succeeds.
  ScriptedServer server([](Connection& c, const RawRequest& r) {
    return c.send(
        http_reply(200, "OK", r.method + " " + r.path() + " " + r.header("X-Thing").value_or("-") + " " + r.body));
  });
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  // The header value " padded " comes back trimmed, and path() drops "?q=1".
  const auto first = client.Post("/a?q=1", {{"x-thing", " padded "}}, "body one", "text/plain");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  EXPECT_EQ(first->body, "POST /a padded body one");
  const auto second = client.Get("/b");
  ASSERT_TRUE(second) << httplib::to_string(second.error());
  // No X-Thing header gives "-", and the empty GET body leaves the trailing space.
  EXPECT_EQ(second->body, "GET /b - ");
  EXPECT_EQ(server.request_count(), 2u);
  // Keep-alive carries both requests over one connection.
  EXPECT_EQ(server.connection_count(), 1u);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/a?q=1");
}

TEST(ScriptedServer, AnswerAndCloseSendsTheBytesThenTheEnd) {
  // Content-Length promises 100 bytes but only 4 follow before the close.
  ScriptedServer server(ScriptedServer::answer_and_close("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"));
  httplib::Client client("127.0.0.1", server.port());
  const auto res = client.Get("/x");
  EXPECT_FALSE(res) << "a body cut short is no response";
  // The request is still read and counted before the short reply.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(Files, WriteMakesTheFolderAndReadGivesBackEveryByte) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    // The explicit length keeps the NUL byte; the string holds 6 bytes including a CRLF and 0xff.
    const std::string bytes("a\0b\r\n\xff", 6);
    // Missing folders along the path are created.
    write_file(dir.path() / "deep" / "er" / "f", bytes);
    EXPECT_EQ(read_file(dir.path() / "deep" / "er" / "f"), bytes);
    EXPECT_THROW(read_file(dir.path() / "missing"), std::runtime_error);
    // Leaving the folder read-only checks that TempDir still removes it, as the check after the
    // scope expects.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace qel::testing
