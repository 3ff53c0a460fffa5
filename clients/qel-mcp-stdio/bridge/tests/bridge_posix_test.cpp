/*
 * Tests Bridge against servers on local ports: a RecordingServer that answers by route and keeps
 * every request it gets, and ScriptedServers that send hand-written or computed replies. Each
 * operation runs to completion through run_on_pool, and its outcome is reduced to "ok" or the
 * error text, so a case table can list the expected strings directly. The tests check the exact
 * method, target, body and header set of every operation, how statuses map for each reply kind,
 * how error bodies are decoded by charset, transport failures, reuse of connections, concurrent
 * requests and that the token stays out of logs and error texts. The formatting helpers
 * since_text, utc_date_text and status_text are also checked on their own.
 */
#include "qel_bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "qel_testing/ports.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/run_on_pool.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::bridge {

namespace {

using namespace std::chrono_literals;
using core::CoreError;
using testing::RecordedRequest;
using testing::RecordingServer;
using testing::Reply;
using testing::run_on_pool;
using testing::ScriptedServer;

// Every bridge sends this as its bearer token, and the last fixture test searches captured logs
// and error texts for it.
constexpr const char* kToken = "tok-3xY.z";
// The lowercase, hyphenated form of note_uuid(); expected targets and JSON ids are compared
// against this text.
constexpr const char* kNoteId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// The two ids are parsed from different spellings (bare uppercase hex, and braces with hyphens);
// the expected targets show the lowercase hyphenated form in both cases.
Uuid note_uuid() { return *parse_uuid("6F9619FF8B86D011B42D00C04FC964FF"); }
Uuid board_uuid() { return *parse_uuid("{00112233-4455-6677-8899-AABBCCDDEEFF}"); }

// A complete note record whose id is kNoteId; the concurrency test swaps in each request's own id.
const std::string kNoteJson =
    R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","note_type":"text","color":"red","board_id":"b","position":1,)"
    R"("blob_key":"k","size":2,"created_at":"c","updated_at":"u","encrypted":false,"schema_version":1})";
const std::string kBlockJson =
    R"({"id":"x","note_id":"n","parent_block_id":null,"position":1.5,"block_type":"p","content":"AA==",)"
    R"("metadata":null,"collapsed":false,"created_at":"c","updated_at":"u"})";
const std::string kBoardJson = R"({"id":"b","identity_id":"i","name":"Inbox","position":0,"created_at":"c"})";
// journal_date is fixed, so OpenTodayJournalPostsTheUtcDate checks the parsed reply apart from the
// date it posted.
const std::string kJournalJson = R"({"note_id":"n","board_id":"b","journal_date":"2026-01-02","created":true})";

// A client built with a default-constructed ProxySettings; the fixture shares one per test among
// all the bridges it creates.
std::shared_ptr<http::HttpClient> direct_client() {
  http::HttpClientOptions options;
  options.proxy = http::ProxySettings{};
  auto c = http::HttpClient::create(options);
  EXPECT_TRUE(c.has_value());
  return *c;
}

core::Caller caller() { return core::Caller{}; }

template <class T>
std::string outcome(const core::Result<T>& r) {
  if (r.has_value()) return "ok";
  return core::error_text(r.error());
}

// Each operation run to completion, its outcome as text: "ok" or the
// CoreError's message.
using OpRun = std::function<std::string(Bridge&)>;

// The Caller is a local in the wrapper and lives until run_on_pool returns the finished result, so
// an operation holding a reference to it stays valid.
template <class F>
OpRun op(F f) {
  return [f](Bridge& b) {
    auto c = caller();
    return outcome(run_on_pool(f(b, c)));
  };
}

struct BridgeTest : ::testing::Test {
  RecordingServer server;
  std::shared_ptr<http::HttpClient> client = direct_client();

  // An empty base_url selects the fixture's recording server; other tests pass scripted,
  // closed-port or malformed URLs.
  std::shared_ptr<Bridge> bridge(std::string base_url = {}) {
    // Creation checks the token as a header value, so a bad token fails here and not on a request.
    auto b = Bridge::create(base_url.empty() ? server.url() : base_url, kToken, client);
    EXPECT_TRUE(b.has_value());
    return *b;
  }
};

TEST_F(BridgeTest, EachOperationSendsItsRequest) {
  struct Case {
    const char* name;
    OpRun run;
    const char* method;
    std::string target;
    std::string reply;
    std::optional<std::string> body;          // none: no body was sent
    std::optional<std::string> content_type;  // none: no content-type was sent
  };
  // Only block_type and content are set; the expected JSON body below shows the other fields
  // written as null.
  protocol::CreateBlockBody block{std::nullopt, std::nullopt, "paragraph", "aGk=", std::nullopt};
  const std::string note = std::string("/notes/") + kNoteId;
  const std::string board = "/boards/00112233-4455-6677-8899-aabbccddeeff";
  // The 500 ms part makes the query carry ".500" rather than a bare seconds value.
  auto since = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 7h + 8min + 9s + 500ms;
  Case cases[] = {
      {"list_notes",
       op([](Bridge& b, auto& c) { return b.list_notes(c, {board_uuid()}); }),
       "GET",
       "/notes?board_id=00112233-4455-6677-8899-aabbccddeeff",
       "[" + kNoteJson + "]",
       {},
       {}},
      {"delete_note", op([](Bridge& b, auto& c) { return b.delete_note(c, note_uuid()); }), "DELETE", note, "", {}, {}},
      {"link_status",
       op([](Bridge& b, auto& c) { return b.link_status(c, "1234"); }),
       "GET",
       "/link/by-code/1234",
       R"({"status":"pending"})",
       {},
       {}},
      {"list_blocks",
       op([](Bridge& b, auto& c) { return b.list_blocks(c, note_uuid()); }),
       "GET",
       note + "/blocks",
       "[" + kBlockJson + "]",
       {},
       {}},
      {"list_boards",
       op([](Bridge& b, auto& c) { return b.list_boards(c); }),
       "GET",
       "/boards",
       "[" + kBoardJson + "]",
       {},
       {}},
      {"upload_audio",
       op([](Bridge& b, auto& c) {
         // An explicit length of 4 keeps the leading NUL byte; the server must record the same
         // four bytes.
         return b.upload_audio(c, note_uuid(),
                               core::Bytes("\0\x01\xff"
                                           "a",
                                           4));
       }),
       "PUT",
       note + "/blob",
       "",
       std::string("\x00\x01\xff"
                   "a",
                   4),
       {}},
      {"upload_audio empty",
       op([](Bridge& b, auto& c) { return b.upload_audio(c, note_uuid(), {}); }),
       "PUT",
       note + "/blob",
       "",
       std::string(),
       {}},
      {"append_block", op([block](Bridge& b, auto& c) { return b.append_block(c, note_uuid(), block); }), "POST",
       note + "/blocks", kBlockJson,
       std::string(
           R"({"parent_id":null,"position":null,"block_type":"paragraph","content_b64":"aGk=","metadata_b64":null})"),
       std::string("application/json")},
      {"delete_board",
       op([](Bridge& b, auto& c) { return b.delete_board(c, board_uuid()); }),
       "DELETE",
       board,
       "",
       {},
       {}},
      {"list_journal",
       op([since](Bridge& b, auto& c) { return b.list_journal(c, since); }),
       "GET",
       "/journal?since=2026-03-04T07%3A08%3A09.500%2B00%3A00",
       "[" + kJournalJson + "]",
       {},
       {}},
      {"download_audio",
       op([](Bridge& b, auto& c) { return b.download_audio(c, note_uuid()); }),
       "GET",
       note + "/blob",
       "raw bytes",
       {},
       {}},
      {"get_dek",
       op([](Bridge& b, auto& c) { return b.get_dek(c, note_uuid()); }),
       "GET",
       note + "/dek",
       R"({"encrypted_dek":"00ff"})",
       {},
       {}},
      {"get_note", op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); }), "GET", note, kNoteJson, {}, {}},
      {"get_board",
       op([](Bridge& b, auto& c) { return b.get_board(c, board_uuid()); }),
       "GET",
       board,
       kBoardJson,
       {},
       {}},
      {"link_info",
       op([](Bridge& b, auto& c) { return b.link_info(c, "1234"); }),
       "GET",
       "/link/by-code/1234",
       R"({"token":"t","code":"1234","status":"pending","expires_at":"e"})",
       {},
       {}},
      {"link_init",
       op([](Bridge& b, auto& c) { return b.link_init(c); }),
       "POST",
       "/link/init",
       R"({"token":"t","code":"1234","expires_at":"e"})",
       std::string(),
       {}},
  };
  // One bridge serves every case, so state carried from one request to the next would show up as a
  // wrong header or target.
  auto b = bridge();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first means exactly one recorded request belongs to this case.
    server.clear();
    // Every method and path gets the case's reply, labelled as JSON.
    server.route("*", "*", Reply{200, c.reply, "application/json"});
    EXPECT_EQ(c.run(*b), "ok");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    const RecordedRequest& g = got[0];
    EXPECT_EQ(g.method, c.method);
    EXPECT_EQ(g.target, c.target);
    EXPECT_EQ(g.body, c.body.value_or(""));
    // The header set is exact: host, accept and authorization always, content-length only when a
    // body was sent (link_init's empty body gives "0"), and content-type only with a JSON body.
    std::map<std::string, std::string> expected = {
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"accept", "*/*"},
        {"authorization", std::string("Bearer ") + kToken},
    };
    if (c.body) expected["content-length"] = std::to_string(c.body->size());
    if (c.content_type) expected["content-type"] = *c.content_type;
    // The map keeps one entry per header name, so the size check below catches a header that was
    // sent twice.
    std::map<std::string, std::string> received(g.headers.begin(), g.headers.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(received.size(), g.headers.size());
  }
}

// The date is sampled before and after the call, and either value is accepted, because UTC
// midnight may pass during the request.
TEST_F(BridgeTest, OpenTodayJournalPostsTheUtcDate) {
  server.route("*", "*", Reply{200, kJournalJson});
  auto b = bridge();
  std::string before = utc_date_text(std::chrono::system_clock::now());
  auto c = caller();
  auto r = run_on_pool(b->open_today_journal(c));
  std::string after = utc_date_text(std::chrono::system_clock::now());
  ASSERT_TRUE(r.has_value()) << outcome(r);
  EXPECT_EQ(r->journal_date, "2026-01-02");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/journal");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_TRUE(got[0].body == R"({"date":")" + before + R"("})" || got[0].body == R"({"date":")" + after + R"("})")
      << got[0].body;
}

TEST_F(BridgeTest, RepliesAreReadIntoTheirRecords) {
  auto b = bridge();
  auto c = caller();
  // The reply is labelled text/html yet is still parsed, so the declared content type does not
  // choose the reader.
  server.route("*", "*", Reply{200, "[" + kNoteJson + "," + kNoteJson + "]", "text/html"});
  auto notes = run_on_pool(b->list_notes(c, {board_uuid()}));
  ASSERT_TRUE(notes.has_value()) << outcome(notes);
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[0].id, kNoteId);

  // Raw bytes with a NUL and 0xff, 7 long, must come back unchanged.
  server.route("*", "*", Reply{200, std::string("\x00\xff\x01 any", 7), "audio/ogg"});
  auto audio = run_on_pool(b->download_audio(c, note_uuid()));
  ASSERT_TRUE(audio.has_value()) << outcome(audio);
  EXPECT_EQ(*audio, core::Bytes("\0\xff\x01 any", 7));

  // An empty raw body is an empty success, not an error.
  server.route("*", "*", Reply{200, ""});
  auto empty = run_on_pool(b->download_audio(c, note_uuid()));
  ASSERT_TRUE(empty.has_value()) << outcome(empty);
  EXPECT_TRUE(empty->empty());

  server.route("*", "*", Reply{200, R"({"status":"confirmed","jwt":"a.b.c"})"});
  auto status = run_on_pool(b->link_status(c, "9"));
  ASSERT_TRUE(status.has_value()) << outcome(status);
  EXPECT_EQ(status->jwt, "a.b.c");
}

TEST_F(BridgeTest, StatusesMapByReplyKind) {
  struct Kind {
    const char* name;
    OpRun run;
    std::string ok_body;
  } kinds[] = {
      {"record", op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); }), kNoteJson},
      {"no reply", op([](Bridge& b, auto& c) { return b.delete_note(c, note_uuid()); }), ""},
      {"raw", op([](Bridge& b, auto& c) { return b.download_audio(c, note_uuid()); }), "bytes"},
  };
  // Each column holds the expected text for one reply kind. For example, 422 gives "invalid
  // argument: the body" for a record but "422 Unprocessable Entity: the body" for the other kinds,
  // and 401 becomes "unauthorized" for record and no-reply only.
  struct Case {
    int status;
    const char* record;
    const char* no_reply;
    const char* raw;
  } cases[] = {
      {401, "unauthorized: token rejected by qel-server", "unauthorized: token rejected by qel-server",
       "401 Unauthorized: the body"},
      {404, "not found: the body", "not found: the body", "404 Not Found: the body"},
      {422, "invalid argument: the body", "422 Unprocessable Entity: the body", "422 Unprocessable Entity: the body"},
      {500, "500 Internal Server Error: the body", "500 Internal Server Error: the body",
       "500 Internal Server Error: the body"},
      {599, "599 <unknown status code>: the body", "599 <unknown status code>: the body",
       "599 <unknown status code>: the body"},
      {300, "300 Multiple Choices: the body", "300 Multiple Choices: the body", "300 Multiple Choices: the body"},
      {299, "ok", "ok", "ok"},
      {204, "ok", "ok", "ok"},
  };
  auto b = bridge();
  for (const auto& k : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(c.status));
      if (c.status == 204 && std::string(k.name) == "record") continue;  // a 204 has no body to read
      // Any 2xx counts as success, so 299 is "ok"; 300 is a failure.
      bool success = c.status / 100 == 2;
      server.route("*", "*", Reply{c.status, success ? k.ok_body : "the body", "text/plain"});
      // Picks the column that matches the kind's name.
      const char* expected = std::string(k.name) == "record" ? c.record
                             : std::string(k.name) == "raw"  ? c.raw
                                                             : c.no_reply;
      EXPECT_EQ(k.run(*b), expected);
    }
  }
}

// Only 401, 404 and 422 get their own kinds; any other failure status, such as 418, is Other.
TEST_F(BridgeTest, FailureKindsAreTheDocumentedOnes) {
  auto b = bridge();
  auto c = caller();
  struct Case {
    int status;
    CoreError::Kind kind;
  } cases[] = {
      {401, CoreError::Kind::Unauthorized},
      {404, CoreError::Kind::NotFound},
      {422, CoreError::Kind::InvalidArgument},
      {418, CoreError::Kind::Other},
  };
  for (const auto& k : cases) {
    server.route("*", "*", Reply{k.status, ""});
    auto r = run_on_pool(b->get_board(c, board_uuid()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), k.kind) << k.status;
  }
  // An empty 404 body still leaves the "not found: " prefix with its trailing space.
  server.route("*", "*", Reply{404, ""});
  auto empty = run_on_pool(b->get_note(c, note_uuid()));
  EXPECT_EQ(outcome(empty), "not found: ");
}

// A 404 puts the decoded body after "not found: ". The cases cover a legacy label read as a wider
// charset, a byte-order mark that wins over the label, invalid UTF-8 replaced, a quoted label, and
// an unknown label read as UTF-8.
TEST_F(BridgeTest, ErrorBodiesAreDecodedByTheirCharset) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {"iso-8859-1 is windows-1252", "text/plain; charset=iso-8859-1", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
      {"UTF-16LE mark over a utf-8 label", "application/json; charset=utf-8", std::string("\xff\xfeh\x00i\x00", 6),
       "hi"},
      {"invalid UTF-8 without a label", "application/json",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"quoted Shift_JIS label", "text/plain; charset=\"Shift_JIS\"", "\x82\xa0", "\xe3\x81\x82"},
      {"unknown label is UTF-8", "text/plain; charset=bogus", "\xc3\xa9", "\xc3\xa9"},
  };
  auto b = bridge();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("*", "*", Reply{404, c.body, c.content_type});
    auto run = op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); });
    EXPECT_EQ(run(*b), "not found: " + c.text);
  }
}

// Malformed cases cover an empty body, HTML, trailing text after the JSON value, an array where an
// object is expected, and missing fields. Whitespace around the value is accepted.
TEST_F(BridgeTest, MalformedSuccessBodiesAreDecodingErrors) {
  struct Case {
    std::string body;
    const char* outcome;
  } cases[] = {
      {"", "error decoding response body"},
      {"<html><body>hi</body></html>", "error decoding response body"},
      {kNoteJson + " x", "error decoding response body"},
      {"[" + kNoteJson + "]", "error decoding response body"},
      {R"({"id":"x"})", "error decoding response body"},
      {" \n\t" + kNoteJson + "\r\n ", "ok"},
  };
  auto b = bridge();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.route("*", "*", Reply{200, c.body, "text/html"});
    auto run = op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); });
    EXPECT_EQ(run(*b), c.outcome);
  }
  // An empty object fails the reader with a missing-field message that is kept in the cause.
  server.route("*", "*", Reply{200, "{}"});
  auto c = caller();
  auto r = run_on_pool(b->get_note(c, note_uuid()));
  ASSERT_FALSE(r.has_value());
  // The reader's message survives only as the cause.
  ASSERT_NE(core::error_source(r.error()), nullptr);
  EXPECT_NE(core::error_source(r.error())->message.find("missing field"), std::string::npos);
}

// Each server promises 50 bytes, sends fewer, then closes the connection.
TEST_F(BridgeTest, BodiesThatBreakOff) {
  ScriptedServer error_reply(
      ScriptedServer::answer_and_close("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\npartial"));
  auto b = bridge(error_reply.url());
  auto run = op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); });
  // For a failure status, the cut-off body is dropped and only the status text remains.
  EXPECT_EQ(run(*b), "not found: ");

  ScriptedServer ok_reply(ScriptedServer::answer_and_close("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\":"));
  auto b2 = bridge(ok_reply.url());
  // For a success status, the cut-off body is a transport error that names the URL, not a decoding
  // error.
  EXPECT_EQ(run(*b2), "error reading response body for url (" + ok_reply.url() + "/notes/" + kNoteId + ")");
}

// base_url() keeps the text exactly as given, while the request path joins without doubled
// slashes: "/api/v1///" plus "/boards" is sent as "/api/v1/boards".
TEST_F(BridgeTest, RequestUrlDropsTrailingSlashesAndKeepsThePrefix) {
  struct Case {
    std::string base;
    std::string target;
  } cases[] = {
      {server.url() + "/api/v1///", "/api/v1/boards"},
      {server.url() + "/", "/boards"},
      {server.url(), "/boards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    server.clear();
    server.route("*", "*", Reply{200, "[]"});
    auto b = bridge(c.base);
    EXPECT_EQ(b->base_url(), c.base);
    EXPECT_EQ(op([](Bridge& b, auto& c) { return b.list_boards(c); })(*b), "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.target);
  }
}

TEST_F(BridgeTest, TransportFailuresAreOtherWithTheClientText) {
  auto list_boards = op([](Bridge& b, auto& c) { return b.list_boards(c); });
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // A closed port fails when sending; a URL without a scheme fails when building and names no URL;
  // an ftp URL fails when building and names the URL.
  EXPECT_EQ(list_boards(*bridge(closed)), "error sending request for url (" + closed + "/boards)");
  EXPECT_EQ(list_boards(*bridge("notes.example.com")), "builder error");
  EXPECT_EQ(list_boards(*bridge("ftp://notes.example.com")), "builder error for url (ftp://notes.example.com/boards)");

  // A 302 that points back at /boards makes redirect handling fail, and the error names the URL.
  server.route("GET", "/boards", Reply{302, "", "", {{"Location", "/boards"}}});
  EXPECT_EQ(list_boards(*bridge()), "error following redirect for url (" + server.url() + "/boards)");
}

TEST_F(BridgeTest, SearchFailsWithoutSendingAnything) {
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // The same result with a reachable server and with a closed port shows that no request is tried.
  for (const auto& base : {server.url(), closed}) {
    auto b = bridge(base);
    auto c = caller();
    auto r = run_on_pool(b->search(c, "anything", 20));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(core::error_text(r.error()), "invalid argument: " + std::string(kSearchUnavailable));
  }
  EXPECT_EQ(kSearchUnavailable.size(), 125u);
  // Nothing reached the recording server in either run.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(BridgeTest, DeviceLinkingCodesStayOneSegment) {
  struct Case {
    std::string code;
    std::string target;  // empty: refused, nothing sent
  } cases[] = {
      {"1234", "/link/by-code/1234"},
      {"a/b c", "/link/by-code/a%2Fb%20c"},
      {"x?y#z%", "/link/by-code/x%3Fy%23z%25"},
      {"~._-", "/link/by-code/~._-"},
      {"\xc3\xa9", "/link/by-code/%C3%A9"},
      {"...", "/link/by-code/..."},
      {"", ""},
      {".", ""},
      {"..", ""},
  };
  auto b = bridge();
  // One reply body has every field that both link readers need, so both link_info and link_status
  // accept it.
  server.route("*", "*", Reply{200, R"({"token":"t","code":"c","status":"s","expires_at":"e","jwt":null})"});
  for (const auto& c : cases) {
    for (bool info : {false, true}) {
      SCOPED_TRACE(c.code + (info ? " info" : " status"));
      server.clear();
      std::string got = info ? op([&](Bridge& b, auto& cl) { return b.link_info(cl, c.code); })(*b)
                             : op([&](Bridge& b, auto& cl) { return b.link_status(cl, c.code); })(*b);
      if (c.target.empty()) {
        EXPECT_EQ(got, "invalid argument: invalid device-linking code");
        EXPECT_TRUE(server.requests().empty());
      } else {
        EXPECT_EQ(got, "ok");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
      }
    }
  }
}

// Forty requests made one after another all come from one remote port, which shows that a single
// connection is kept and reused.
TEST_F(BridgeTest, OperationsShareOneConnection) {
  server.route("*", "*", Reply{200, kBoardJson});
  auto b = bridge();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(op([](Bridge& b, auto& c) { return b.get_board(c, board_uuid()); })(*b), "ok");
  }
  std::set<int> ports;
  for (const auto& g : server.requests()) ports.insert(g.remote_port);
  EXPECT_EQ(server.requests().size(), 40u);
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(BridgeTest, AThousandConcurrentOperationsEachGetTheirOwnAnswer) {
  // A thread for each connection: the client opens one per request in
  // flight.
  testing::ScriptedServer wide([](testing::Connection& c, const testing::RawRequest& req) {
    // The reply carries the requested id, so each answer can be matched to its own request.
    std::string id = req.path().substr(std::string("/notes/").size());
    std::string body = kNoteJson;
    body.replace(body.find(kNoteId), std::string(kNoteId).size(), id);
    return c.send(testing::http_reply(200, "OK", body));
  });
  http::HttpClientOptions options;
  options.proxy = http::ProxySettings{};
  auto wide_client = *http::HttpClient::create(options);
  auto b = *Bridge::create(wide.url(), kToken, wide_client);

  constexpr int kCount = 1000;
  std::vector<Uuid> ids(kCount);
  // Bytes 12 and 13 hold the high and low byte of i, which gives 1000 distinct ids.
  for (int i = 0; i < kCount; ++i) {
    ids[i] = note_uuid();
    ids[i].bytes[12] = static_cast<std::uint8_t>(i >> 8);
    ids[i].bytes[13] = static_cast<std::uint8_t>(i);
  }
  // Four threads, with all 1000 operations spawned at once through co_spawn and collected as
  // futures.
  asio::thread_pool pool(4);
  auto c = caller();
  std::vector<std::future<core::Result<protocol::NoteMetadata>>> futures;
  for (int i = 0; i < kCount; ++i) futures.push_back(asio::co_spawn(pool, b->get_note(c, ids[i]), asio::use_future));
  for (int i = 0; i < kCount; ++i) {
    auto r = futures[i].get();
    ASSERT_TRUE(r.has_value()) << i << ": " << outcome(r);
    EXPECT_EQ(r->id, ids[i].to_string());
  }
  pool.join();
  std::multiset<std::string> targets;
  for (const auto& g : wide.requests()) targets.insert(g.target);
  ASSERT_EQ(targets.size(), std::size_t(kCount));
  // Each id was requested exactly once; there were no retries or lost requests.
  for (const auto& id : ids) EXPECT_EQ(targets.count("/notes/" + id.to_string()), 1u);
}

// Tab, an empty token and bytes from 0x80 up are accepted; LF, CR, NUL, DEL and other control
// bytes are refused with a fixed message and no cause.
TEST(BridgeCreate, TokenMustBeAHeaderValue) {
  auto client = direct_client();
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {
      {"abc.def", true},  {"with\ttab", true},   {"", true},      {"caf\xc3\xa9", true},
      {"\x80\xff", true}, {"line\nfeed", false}, {"cr\r", false}, {std::string("nul\0", 4), false},
      {"del\x7f", false}, {"\x01", false},
  };
  for (const auto& c : cases) {
    auto b = Bridge::create("http://127.0.0.1:1", c.token, client);
    EXPECT_EQ(b.has_value(), c.ok) << c.token;
    if (!b.has_value()) {
      EXPECT_EQ(b.error().message, "failed to parse header value");
      EXPECT_EQ(b.error().cause, nullptr);
    }
  }
  // Creating without a client argument checks the token the same way.
  auto own = Bridge::create("http://127.0.0.1:1", "bad\n");
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().message, "failed to parse header value");
}

TEST_F(BridgeTest, TheTokenAppearsInNoLogLineNorErrorText) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  // The capture logger is set to trace so that every line logged by the bridge is written to the
  // stream.
  auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  capture->set_level(spdlog::level::trace);
  spdlog::set_default_logger(capture);
  auto previous_level = spdlog::get_level();

  std::vector<std::string> texts;
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  for (int status : {200, 401, 404, 422, 500}) {
    server.route("*", "*", Reply{status, "{}"});
    // Each operation gets a new bridge, so creation as well as requests run while the capture is
    // active.
    texts.push_back(op([](Bridge& b, auto& c) { return b.get_note(c, note_uuid()); })(*bridge()));
    texts.push_back(op([](Bridge& b, auto& c) { return b.download_audio(c, note_uuid()); })(*bridge()));
  }
  texts.push_back(op([](Bridge& b, auto& c) { return b.list_boards(c); })(*bridge(closed)));
  texts.push_back(op([](Bridge& b, auto& c) { return b.list_boards(c); })(*bridge("no-scheme")));
  spdlog::set_default_logger(previous);
  spdlog::set_level(previous_level);

  // A non-empty log shows that the capture worked, so the token search below is meaningful.
  EXPECT_NE(log.str(), "");
  EXPECT_EQ(log.str().find(kToken), std::string::npos) << log.str();
  for (const auto& t : texts) EXPECT_EQ(t.find(kToken), std::string::npos) << t;
}

// Fractions appear in groups of three digits, trimmed to the shortest exact group: 500 ms gives
// ".500", 1 µs ".000001" and 1 ns nine digits. The time before 1970 checks that the date and
// fraction come out right below the epoch.
TEST(SinceText, UtcWithTheShortestExactFraction) {
  using std::chrono::sys_days;
  auto day = sys_days{std::chrono::year{2026} / 1 / 2};
  struct Case {
    core::UtcTime t;
    const char* text;
  } cases[] = {
      {day + 7h + 8min + 9s, "2026-01-02T07:08:09+00:00"},
      {day + 7h + 8min + 9s + 500ms, "2026-01-02T07:08:09.500+00:00"},
      {day + 7h + 8min + 9s + 1us, "2026-01-02T07:08:09.000001+00:00"},
      {day + 7h + 8min + 9s + 1ns, "2026-01-02T07:08:09.000000001+00:00"},
      {day + 23h + 59min + 59s + 999999999ns, "2026-01-02T23:59:59.999999999+00:00"},
      {sys_days{std::chrono::year{1970} / 1 / 1}, "1970-01-01T00:00:00+00:00"},
      {sys_days{std::chrono::year{1969} / 12 / 31} + 23h + 59min + 59s + 250ms, "1969-12-31T23:59:59.250+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(since_text(c.t), c.text);
  // The date is the UTC day: 23:59 stays on the 2nd, while 24h plus 1s gives the 3rd.
  EXPECT_EQ(utc_date_text(day + 23h + 59min), "2026-01-02");
  EXPECT_EQ(utc_date_text(day + 24h + 1s), "2026-01-03");
}

// Known codes carry their reason phrase; any other code, inside or outside the standard range,
// gets "<unknown status code>".
TEST(StatusText, ReasonPhrasesOrUnknown) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {104, "104 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {308, "308 Permanent Redirect"},
      {418, "418 I'm a teapot"},
      {419, "419 <unknown status code>"},
      {421, "421 Misdirected Request"},
      {451, "451 Unavailable For Legal Reasons"},
      {509, "509 <unknown status code>"},
      {511, "511 Network Authentication Required"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

}  // namespace
}  // namespace qel::bridge
