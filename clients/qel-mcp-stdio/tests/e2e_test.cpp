// The real qel-mcp binary, a configuration folder of its own and a REST
// server on 127.0.0.1, spoken to over pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/samples.hpp"

namespace qel::app {
namespace {

using namespace qel::startup;
using namespace qel::testing;

// A configured host with a good raw token and the server URL in config.toml.
class EndToEnd : public ::testing::Test {
 protected:
  // Declared before host, so this server already has its URL when SetUp writes it into the config;
  // members are destroyed in reverse order, so the host goes before the server it points at.
  RecordingServer rest;
  Host host;

  // Runs before each test body, so every EndToEnd test starts with its own server's URL in
  // config.toml and a raw token file; the token's trailing line feed must be dropped by the
  // program, since later checks expect "Bearer " followed by good_token() alone.
  void SetUp() override {
    host.write_config("server_url = \"" + rest.url() + "\"\n");
    host.write_raw_token(good_token() + "\n");
  }
};

// Only the initialize exchange takes place, so the REST server must see no request at all; closing
// standard input is the client's normal way to end, and it must give status 0 with nothing on
// standard error at the default log level.
TEST_F(EndToEnd, HandshakeAnswersWithTheServerIdentity) {
  auto p = host.start({});
  const auto answer = handshake(*p);
  ASSERT_TRUE(answer.has_value()) << p->stderr_text();
  const auto* result = member(*answer, "result");
  ASSERT_NE(result, nullptr) << json::to_compact(*answer);
  const auto* info = member(*result, "serverInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(*member(*info, "name"), json::Value("qel"));
  EXPECT_EQ(*member(*info, "version"), json::Value("0.1.0"));
  EXPECT_EQ(*member(*result, "protocolVersion"), json::Value("2025-11-25"));
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->stderr_text(), "");
  EXPECT_TRUE(rest.requests().empty());
}

// Each case pairs one tool call with the single HTTP request it must cause (method, target, canned
// reply) and a fragment of the tool's text. For example, link_info's code "12 4" must reach the
// server percent-encoded as /link/by-code/12%204, and download_audio's two-byte body "hi" must
// come back as a pretty-printed array of byte values, 104 and 105. qel.search is handled
// separately after the loop.
TEST_F(EndToEnd, EveryToolReachesTheServerWithTheBearerToken) {
  struct Case {
    const char* tool;
    json::Value arguments;
    const char* method;
    std::string target;
    Reply reply;
    std::string want_text;  // a part of the answer's text
  } cases[] = {
      {"qel.get_note",
       object({{"id", "0F8FAD5BD9CB469FA16570867728950E"}}),
       "GET",
       std::string("/notes/") + kNote,
       {200, kNoteJson},
       "\"color\": \"blue\""},
      {"qel.delete_note", object({{"id", kNote}}), "DELETE", std::string("/notes/") + kNote, {204, ""}, "ok"},
      {"qel.list_blocks",
       object({{"note_id", kNote}}),
       "GET",
       std::string("/notes/") + kNote + "/blocks",
       {200, std::string("[") + kBlockJson + "]"},
       "\"block_type\": \"paragraph\""},
      {"qel.append_block",
       object({{"note_id", kNote}, {"content_b64", "aGk="}, {"block_type", "paragraph"}}),
       "POST",
       std::string("/notes/") + kNote + "/blocks",
       {201, kBlockJson},
       "\"id\": \"b1\""},
      {"qel.get_board",
       object({{"id", kBoard}}),
       "GET",
       std::string("/boards/") + kBoard,
       {200, kBoardJson},
       "\"name\": \"Inbox\""},
      {"qel.delete_board", object({{"id", kBoard}}), "DELETE", std::string("/boards/") + kBoard, {200, ""}, "ok"},
      {"qel.download_audio",
       object({{"note_id", kNote}}),
       "GET",
       std::string("/notes/") + kNote + "/blob",
       {200, "hi", "audio/ogg"},
       "[\n  104,\n  105\n]"},
      {"qel.upload_audio",
       object({{"note_id", kNote}, {"bytes_b64", "aGk="}}),
       "PUT",
       std::string("/notes/") + kNote + "/blob",
       {200, ""},
       "ok"},
      {"qel.link_status",
       object({{"code", "1234"}}),
       "GET",
       "/link/by-code/1234",
       {200, R"({"status":"pending"})"},
       "\"status\": \"pending\""},
      {"qel.link_info",
       object({{"code", "12 4"}}),
       "GET",
       "/link/by-code/12%204",
       {200, R"({"token":"t","code":"12 4","status":"pending","expires_at":"e"})"},
       "\"expires_at\": \"e\""},
      {"qel.get_dek",
       object({{"note_id", kNote}}),
       "GET",
       std::string("/notes/") + kNote + "/dek",
       {200, R"({"encrypted_dek":"00ff"})"},
       "\"encrypted_dek\": \"00ff\""},
      {"qel.list_notes",
       object({{"board_id", kBoard}}),
       "GET",
       std::string("/notes?board_id=") + kBoard,
       {200, std::string("[") + kNoteJson + "]"},
       "\"blob_key\": \"k\""},
      {"qel.list_boards",
       json::Object{},
       "GET",
       "/boards",
       {200, std::string("[") + kBoardJson + "]"},
       "\"name\": \"Inbox\""},
      {"qel.open_today_journal",
       json::Object{},
       "POST",
       "/journal",
       {200, kJournalJson},
       "\"journal_date\": \"2024-01-01\""},
      {"qel.list_journal",
       json::Object{},
       "GET",
       "/journal?since=",
       {200, std::string("[") + kJournalJson + "]"},
       "\"created\": true"},
      {"qel.link_init",
       json::Object{},
       "POST",
       "/link/init",
       {200, R"({"token":"t","code":"4321","expires_at":"e"})"},
       "\"code\": \"4321\""},
  };
  // Routes are matched on the path alone, so any query is cut off first; when there is no '?',
  // find gives npos and substr keeps the whole target.
  for (const auto& c : cases) {
    const std::string path = c.target.substr(0, c.target.find('?'));
    rest.route(c.method, path, c.reply);
  }

  // One process serves every case in turn, so the ids must be distinct.
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // The count taken before each call lets the check below require exactly one new request per
    // tool call, neither none nor a retry.
    const std::size_t before = rest.requests().size();
    // The first case gives the note id in upper case without hyphens, yet the target it must reach
    // is built from kNote, so the program rewrites the id before building the path.
    const auto response = request(*p, id++, "tools/call", object({{"name", c.tool}, {"arguments", c.arguments}}));
    ASSERT_TRUE(response.has_value()) << p->stderr_text();
    const auto answer = tool_text(*response);
    ASSERT_TRUE(answer.has_value()) << json::to_compact(*response);
    EXPECT_FALSE(answer->is_error) << answer->text;
    EXPECT_NE(answer->text.find(c.want_text), std::string::npos) << answer->text;

    const auto seen = rest.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const RecordedRequest& r = seen.back();
    EXPECT_EQ(r.method, c.method);
    // Only a prefix of the recorded target is compared, so whatever follows the expected target is
    // not checked, e.g. the journal list's since= value.
    EXPECT_EQ(r.target.substr(0, c.target.size()), c.target);
    // Every request must carry the trimmed raw token as a bearer credential.
    EXPECT_EQ(r.header("authorization"), "Bearer " + good_token());
  }

  // The search tool makes no request and always fails.
  const auto search =
      request(*p, id++, "tools/call", object({{"name", "qel.search"}, {"arguments", object({{"query", "x"}})}}));
  // Refused before any HTTP request, so the total stays at one request per table case.
  ASSERT_TRUE(search.has_value());
  const auto answer = tool_text(*search);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_error);
  // rfind with position 0 is a starts-with test: only the prefix of the error text is fixed.
  EXPECT_EQ(answer->text.rfind("invalid argument: search: ", 0), 0u) << answer->text;
  EXPECT_EQ(rest.requests().size(), std::size(cases));

  // The bodies that carry one.
  const auto seen = rest.requests();
  const auto body_of = [&](const char* method, const std::string& path) {
    for (const auto& r : seen) {
      if (r.method == method && r.path == path) return r.body;
    }
    return std::string("<none>");
  };
  // Optional block fields that were not given are still sent, as explicit nulls and in this member
  // order.
  EXPECT_EQ(body_of("POST", std::string("/notes/") + kNote + "/blocks"),
            R"({"parent_id":null,"position":null,"block_type":"paragraph","content_b64":"aGk=","metadata_b64":null})");
  // The upload sends the decoded bytes of bytes_b64 as the raw body, not JSON.
  EXPECT_EQ(body_of("PUT", std::string("/notes/") + kNote + "/blob"), "hi");
  // link_init posts with an empty body.
  EXPECT_EQ(body_of("POST", "/link/init"), "");

  // Closing the input is the normal end; every case must leave the process able to exit with
  // status 0.
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
}

// One download whose answer is several megabytes is written while fourteen short calls are
// answered; every answer line must still arrive whole and unmixed.
TEST_F(EndToEnd, LongAudioIsAnsweredWholeOnALineOfItsOwnWhileOtherCallsGoOn) {
  // Enough bytes that the answer is written in pieces as it is made.
  std::string blob(3 << 20, '\0');
  // 3 << 20 is 3,145,728 bytes. The multiply-and-shift gives a varied pattern: i = 0 gives 0, and
  // i = 1 gives 7919 >> 3 = 989, whose low eight bits are 221.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7919) >> 3);
  // Later routes win.
  rest.route("GET", "/notes/*", Reply{200, kNoteJson});
  rest.route("GET", std::string("/notes/") + kNote + "/blob", Reply{200, blob, "audio/ogg"});
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  // Builds a raw request line so that calls can be written back to back, unlike request(), which
  // returns the answer to one call.
  auto call_line = [](int id, const char* tool, json::Value args) {
    return json::to_compact(object({{"jsonrpc", "2.0"},
                                    {"id", id},
                                    {"method", "tools/call"},
                                    {"params", object({{"name", tool}, {"arguments", std::move(args)}})}}));
  };
  // The audio call goes first, so the other answers have to be written while its long answer is
  // still being produced.
  ASSERT_TRUE(p->write_line(call_line(1, "qel.download_audio", object({{"note_id", kNote}}))));
  // Fewer than the test server's workers: each holds its connection open.
  constexpr int kOthers = 14;
  // This id is lower case with hyphens; the wildcard route serves it whatever form reaches the
  // server.
  for (int i = 0; i < kOthers; ++i) {
    ASSERT_TRUE(
        p->write_line(call_line(100 + i, "qel.get_note", object({{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}))));
  }
  // The expected text is a JSON array with two-space indentation and one decimal byte per line,
  // read as unsigned: bytes 0 and 221 would give "[\n  0,\n  221\n]".
  std::string want = "[";
  for (std::size_t i = 0; i < blob.size(); ++i) {
    want += i == 0 ? "\n  " : ",\n  ";
    want += std::to_string(static_cast<unsigned char>(blob[i]));
  }
  want += "\n]";

  int others = 0;
  bool audio = false;
  // Answers may come in any order; the loop ends only once the audio answer and all fourteen
  // others have been read.
  while (!audio || others < kOthers) {
    // Each line has sixty seconds; a missing line fails at once, with standard error as the
    // message.
    const auto line = p->read_line(std::chrono::seconds(60));
    ASSERT_TRUE(line.has_value()) << p->stderr_text();
    // Every line is one whole answer: pieces of the long one never mix
    // with the others.
    auto v = json::parse(*line);
    ASSERT_TRUE(v.has_value()) << line->substr(0, 200);
    const auto got = tool_text(*v);
    ASSERT_TRUE(got.has_value()) << line->substr(0, 200);
    const json::Value* id = member(*v, "id");
    // The id 1 is tested as an unsigned value, which is how the parsed answer holds it.
    if (id != nullptr && id->is_uint() && id->as_uint() == 1) {
      audio = true;
      EXPECT_FALSE(got->is_error);
      // A plain == keeps the failure message to the text's size instead of printing megabytes of
      // expected and actual text.
      EXPECT_TRUE(got->text == want) << "the audio's text differs (" << got->text.size() << " bytes)";
    } else {
      ++others;
      EXPECT_NE(got->text.find("\"color\": \"blue\""), std::string::npos);
    }
  }
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
}

// Each failing reply must come back as a tool result marked as an error, not as a JSON-RPC error,
// with the exact texts listed in the cases.
TEST_F(EndToEnd, ServerErrorsReachTheClientAsToolErrors) {
  // A 401 ignores its body: the expected text below does not contain "nope".
  rest.route("GET", std::string("/notes/") + kNote, Reply{401, "nope", "text/plain"});
  // For a 404, the server's text body is appended after "not found: ".
  rest.route("GET", "/boards/*", Reply{404, "no such board", "text/plain"});
  // Each byte one character of the charset's index: none dropped, none
  // composed with the combining mark after it.
  rest.route("GET", std::string("/notes/") + kNote + "/blocks",
             Reply{404, "no \x8c\x8d\x9c \xdd\xde", "text/plain; charset=windows-1258"});
  // The cases' expected texts fix how each status and body is turned into text; the blocks case
  // checks that the body is decoded in the charset its content type names.
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value());
  struct Case {
    const char* tool;
    json::Value arguments;
    const char* text;
  } cases[] = {
      {"qel.get_note", object({{"id", kNote}}), "unauthorized: token rejected by qel-server"},
      {"qel.get_board", object({{"id", kBoard}}), "not found: no such board"},
      {"qel.list_blocks", object({{"note_id", kNote}}), "not found: no \u0152\u008d\u0153 \u01af\u0303"},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    const auto response = request(*p, id++, "tools/call", object({{"name", c.tool}, {"arguments", c.arguments}}));
    ASSERT_TRUE(response.has_value());
    const auto answer = tool_text(*response);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_error);
    // The whole text is compared, so any added prefix or detail fails the case.
    EXPECT_EQ(answer->text, c.text);
  }
}

// Decoding must skip unknown members whatever they hold, yet fail when a known member's number is
// out of range.
TEST_F(EndToEnd, AnUnknownMemberIsSkippedWhateverNumberItHolds) {
  // The note with members it does not know, holding numbers no 64-bit float
  // can hold; a board whose known `position` holds one.
  std::string note = kNoteJson;
  // Inserted before the note's final closing brace: 1e400 and -1e400 overflow a 64-bit double, and
  // the nested member holds a 401-digit integer.
  note.insert(note.size() - 1, R"(,"zz":1e400,"zy":[-1e400,{"k":1)" + std::string(400, '0') + "}]");
  rest.route("GET", std::string("/notes/") + kNote, Reply{200, note});
  rest.route("GET", std::string("/boards/") + kBoard,
             Reply{200, R"({"id":"b","identity_id":"i","name":"Inbox","position":1e400,"created_at":"c"})"});
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();

  const auto got = tool_text(
      request(*p, 1, "tools/call", object({{"name", "qel.get_note"}, {"arguments", object({{"id", kNote}})}})));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->is_error) << got->text;
  EXPECT_NE(got->text.find("\"color\": \"blue\""), std::string::npos) << got->text;
  // Skipped members must not appear in the tool's text either.
  EXPECT_EQ(got->text.find("zz"), std::string::npos) << got->text;

  const auto board = tool_text(
      request(*p, 2, "tools/call", object({{"name", "qel.get_board"}, {"arguments", object({{"id", kBoard}})}})));
  ASSERT_TRUE(board.has_value());
  EXPECT_TRUE(board->is_error);
  // The decoding failure reaches the client as a tool error with this exact text.
  EXPECT_EQ(board->text, "error decoding response body");
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
}

// A non-null task member turns any tool call into a JSON-RPC error before any HTTP request; only
// the null value is treated as if the member were absent.
TEST_F(EndToEnd, ATaskOfAnyKindButNullIsRefusedAndLogged) {
  rest.route("GET", "/boards", Reply{200, std::string("[") + kBoardJson + "]"});
  // The info level makes the "Enqueueing task" lines counted at the end visible.
  auto p = host.start({}, {{"SPDLOG_LEVEL", "info"}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  std::int64_t id = 1;
  // Five kinds: number, string, boolean, array and object.
  for (json::Value task : {json::Value(5), json::Value("soon"), json::Value(false), json::Value(json::Array{}),
                           json::Value(json::Object{})}) {
    SCOPED_TRACE(json::to_compact(task));
    const auto answer =
        request(*p, id++, "tools/call", object({{"name", "qel.list_boards"}, {"task", std::move(task)}}));
    ASSERT_TRUE(answer.has_value());
    const json::Value* error = member(*answer, "error");
    ASSERT_NE(error, nullptr) << json::to_compact(*answer);
    // -32603 is JSON-RPC's internal error code.
    EXPECT_EQ(*member(*error, "code"), json::Value(-32603));
    EXPECT_EQ(*member(*error, "message"), json::Value("Task processing not implemented"));
  }
  // No refused call may reach the server.
  EXPECT_TRUE(rest.requests().empty());
  // A null task is no task.
  const auto plain =
      tool_text(request(*p, id++, "tools/call", object({{"name", "qel.list_boards"}, {"task", json::Value()}})));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->is_error) << plain->text;
  // The null-task call is the only request the server sees.
  EXPECT_EQ(rest.requests().size(), 1u);
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string err = p->stderr_text();
  // Counts each occurrence, moving one past every match so the same place is not found again; the
  // five refused calls log once each, while the null-task call logs nothing.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find("Enqueueing task for tool call: qel.list_boards", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 5u) << err;
}

// Without SPDLOG_LEVEL nothing is logged; an empty NO_COLOR counts as unset, NO_COLOR=1 drops
// colour, a per-module filter such as qel=info also enables the line, and warn hides it.
TEST_F(EndToEnd, LogLinesGoToStandardErrorWithColourUnlessNoColor) {
  struct Case {
    std::map<std::string, std::string> env;
    bool logged;
    bool coloured;
  } cases[] = {
      {{}, false, false},
      {{{"SPDLOG_LEVEL", "info"}}, true, true},
      {{{"SPDLOG_LEVEL", "info"}, {"NO_COLOR", ""}}, true, true},
      {{{"SPDLOG_LEVEL", "info"}, {"NO_COLOR", "1"}}, true, false},
      {{{"SPDLOG_LEVEL", "qel=info"}}, true, true},
      {{{"SPDLOG_LEVEL", "warn"}}, false, false},
  };
  for (const auto& c : cases) {
    // The trace label is "-" when SPDLOG_LEVEL is unset.
    SCOPED_TRACE(c.env.count("SPDLOG_LEVEL") ? c.env.at("SPDLOG_LEVEL") : "-");
    // Each case starts a fresh process in the same host, reading the same config and token.
    auto p = host.start({}, c.env);
    ASSERT_TRUE(handshake(*p).has_value());
    p->close_stdin();
    // Nothing but MCP messages on standard output.
    const std::string rest_of_output = p->read_all_stdout();
    // After the handshake, nothing at all may follow on standard output, whatever the log level.
    EXPECT_EQ(rest_of_output, "");
    EXPECT_EQ(p->wait(), 0);
    const std::string err = p->stderr_text();
    EXPECT_EQ(err.find("client initialized") != std::string::npos, c.logged) << err;
    // ESC (0x1b) begins the ANSI colour sequences, so its presence tells whether colour was used.
    EXPECT_EQ(err.find('\x1b') != std::string::npos, c.coloured) << err;
  }
}

// Answers that cannot be written must not stop the program from ending normally once its input
// closes.
TEST_F(EndToEnd, AClientThatStopsReadingStillEndsWithStatusZero) {
  rest.route("GET", "/boards", Reply{200, std::string("[") + kBoardJson + "]"});
  auto p = host.start({});
  ASSERT_TRUE(handshake(*p).has_value());
  // From here on, every answer the program writes fails.
  p->close_stdout();
  for (int i = 1; i <= 20; ++i) {
    // The result of each write is ignored: the calls matter only for the failed answers they
    // cause.
    p->write_line(json::to_compact(object(
        {{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", object({{"name", "qel.list_boards"}})}})));
  }
  // Waiting for a first request makes sure the calls were taken up and their answers attempted
  // before the input closes.
  rest.wait_for_requests(1);
  p->close_stdin();
  // Status 0 even though writing the answers failed.
  EXPECT_EQ(p->wait(), 0);
}

// ---- Start-up failures ---------------------------------------------------------

TEST(StartUp, StandardInputClosedAtOnceFailsTheHandshake) {
  // This server is never called; it only supplies a valid URL so that start-up gets as far as the
  // handshake.
  RecordingServer rest;
  Host host;
  host.write_config("server_url = \"" + rest.url() + "\"\n");
  host.write_raw_token(good_token());
  // run_to_end gives the program no request at all, so the wait for initialize fails.
  const Outcome o = run_to_end(host, {});
  EXPECT_EQ(o.status, 1);
  // The exact text, with a single trailing line feed, is the whole of standard error.
  EXPECT_EQ(o.err, "Error: connection closed: initialize request\n");
  EXPECT_EQ(o.out, "");
}

// Status 101 is the one expected when the program cannot start its worker threads.
TEST(StartUp, NoWorkerThreadsMeansStatus101) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizer builds cannot run under the address-space limit, so the test is skipped there.
  GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
#endif
  // Under wine the limit would stop wine itself, not the program.
  if (program().windows) GTEST_SKIP() << "wine itself cannot run in a limited address space";
  Host host;
  // Each new thread reserves a stack as large as the stack limit, more than
  // the address space allows.
  const Limits limits{512ull << 20, 1024ull << 20};
  // --version would succeed at once, so the failure must come from building the runtime before the
  // flag is handled.
  const Outcome o = run_to_end(host, {"--version"}, {}, limits);
  EXPECT_EQ(o.status, 101);
  // Only the start of the message is fixed; the rest comes from the operating system.
  EXPECT_EQ(o.err.rfind("Failed building the Runtime: ", 0), 0u) << o.err;
  EXPECT_EQ(o.out, "");
}

// Each case sets up the files, then runs the program to its end in a fresh host; every failure
// must give status 1, exactly one report on standard error, and nothing on standard output.
TEST(StartUp, FailuresEndWithOneReportAndStatusOne) {
  RecordingServer rest;
  struct Case {
    const char* name;
    std::function<void(Host&)> setup;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::function<std::string(const Host&)> report;
  } cases[] = {
      {"no URL anywhere",
       [](Host& h) { h.write_raw_token(good_token()); },
       {},
       {},
       [](const Host& h) {
         return "Error: no qel-server URL: pass --server, set QEL_SERVER_URL, or add `server_url = "
                "\"\u2026\"` to " +
                h.shown("config.toml") + "\n";
       }},
      {"empty option beats the variable",
       [](Host& h) { h.write_raw_token(good_token()); },
       {"--server="},
       {{"QEL_SERVER_URL", "http://127.0.0.1:1"}},
       [](const Host& h) {
         // An empty --server= still counts as given, so it beats QEL_SERVER_URL, and an empty URL
         // is treated as no URL.
         return "Error: no qel-server URL: pass --server, set QEL_SERVER_URL, or add `server_url = "
                "\"\u2026\"` to " +
                h.shown("config.toml") + "\n";
       }},
      {"config.toml is a folder",
       [](Host& h) { std::filesystem::create_directory(h.file("config.toml")); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host& h) {
         // Reading a folder fails with the operating system's own message, which os_error_text
         // supplies for each platform.
         return "Error: read " + h.shown("config.toml") + "\n\nCaused by:\n    " + os_error_text(OsFailure::IsAFolder) +
                "\n";
       }},
      {"config.toml with an integer URL",
       [](Host& h) { h.write_config("server_url = 5\n"); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host& h) {
         // The caret stands under column 14: "server_url = " is 13 characters, so the 5 starts at
         // column 14.
         return "Error: parse " + h.shown("config.toml") +
                "\n\nCaused by:\n    TOML parse error at line 1, column 14\n      |\n"
                "    1 | server_url = 5\n      |              ^\n"
                "    invalid type: integer `5`, expected a string\n";
       }},
      {"config.toml without server_url",
       [](Host& h) { h.write_config("theme = 1\n"); },
       {},
       {{"QEL_SERVER_URL", "http://127.0.0.1:1"}},
       [](const Host& h) {
         // The file must parse in full even though the URL comes from the variable, so a config
         // without server_url fails.
         return "Error: parse " + h.shown("config.toml") + "\n\nCaused by:\n    missing field `server_url`\n";
       }},
      {"no token file",
       [](Host&) {},
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host& h) {
         // The report names the raw token file and carries the operating system's not-found text
         // as its cause.
         return "Error: no token at " + h.shown("token") + ": run `qel login` first\n\nCaused by:\n    " +
                os_error_text(OsFailure::NoSuchFile) + "\n";
       }},
      {"token with a line feed inside",
       [](Host& h) { h.write_raw_token("abc\ndef\n"); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: failed to parse header value\n"); }},
      {"token without dots",
       [](Host& h) { h.write_raw_token("abc"); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: InvalidToken\n"); }},
      {"token of white space only",
       [](Host& h) { h.write_raw_token(" \n"); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: InvalidToken\n"); }},
      {"padded payload",
       [](Host& h) { h.write_raw_token(base64url(R"({"alg":"HS256"})") + ".e30=.sig"); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: Base64 error: Invalid padding\n"); }},
      {"alg none",
       [](Host& h) { h.write_raw_token(jwt(R"({"alg":"none"})", R"({"sub":"a","identity_id":"b"})")); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) {
         // The header is rejected while it is parsed; column 13 is the closing quote of "none" in
         // {"alg":"none"}.
         return std::string(
             "Error: JSON error: unknown variant `none`, expected one of `HS256`, `HS384`, `HS512`, "
             "`ES256`, `ES384`, `RS256`, `RS384`, `RS512`, `PS256`, `PS384`, `PS512`, `EdDSA` at "
             "line 1 column 13\n");
       }},
      {"stored token with a leading space (tokens.json is not trimmed)",
       [](Host& h) {
         // The stored access token gets a leading space; unlike the raw token file, tokens.json is
         // used as written, so base64 decoding meets symbol 32 (a space) at offset 0.
         h.write_tokens_json(write_stored_tokens_pretty(
             StoredTokens{std::string(" ").append(good_token()), "r", *add_seconds(utc_now(), 3600), "c", "s", "u"}));
       },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: Base64 error: Invalid symbol 32, offset 0.\n"); }},
      {"claims without identity_id",
       [](Host& h) { h.write_raw_token(jwt(R"({"alg":"HS256"})", R"({"sub":"a"})")); },
       {"--server", "http://127.0.0.1:1"},
       {},
       [](const Host&) { return std::string("Error: JSON error: missing field `identity_id` at line 1 column 11\n"); }},
  };
  // A fresh Host per case, so files from one case cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    c.setup(host);
    const Outcome o = run_to_end(host, c.args, c.env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.report(host));
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(rest.requests().empty());
}

// The config file always names server c, and each case checks which of the three servers gets the
// list-boards request.
TEST(StartUp, TheUrlComesFromTheOptionThenTheVariableThenTheFile) {
  RecordingServer a, b, c;
  // Every server can answer the call, so only the request count shows which one was used.
  for (RecordingServer* s : {&a, &b, &c}) s->route("GET", "/boards", Reply{200, "[]"});
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    RecordingServer* want;
  } cases[] = {
      {{"--server", a.url()}, {{"QEL_SERVER_URL", b.url()}}, &a},
      {{"--server=" + a.url()}, {{"QEL_SERVER_URL", b.url()}}, &a},
      {{}, {{"QEL_SERVER_URL", b.url()}}, &b},
      {{}, {}, &c},
  };
  for (const auto& k : cases) {
    Host host;
    host.write_config("server_url = \"" + c.url() + "\"\n");
    host.write_raw_token(good_token());
    auto p = host.start(k.args, k.env);
    ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    // The count before the call, since each server also records the requests of earlier cases.
    const std::size_t before = k.want->requests().size();
    const auto r = request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}}));
    ASSERT_TRUE(r.has_value());
    // Exactly one new request on the chosen server.
    EXPECT_EQ(k.want->requests().size(), before + 1);
  }
}

// ---- The command line ----------------------------------------------------------

TEST(CommandLine, HelpAndVersionOnStandardOutputBeforeAnyFileIsRead) {
  // --help and --version must answer from the arguments alone, before any file is read.
  Host host;
  // An unreadable configuration would fail start-up if it were read.
  host.write_config("server_url = 5\n");
  for (const char* flag : {"--help", "-h"}) {
    // "loud" is not a log level; the warning about it shows that this fallback is not a failure.
    const Outcome o = run_to_end(host, {flag}, {{"SPDLOG_LEVEL", "loud"}});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Usage: qel-mcp [OPTIONS]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("--server SERVER"), std::string::npos);
    EXPECT_NE(o.out.find("qel-server URL. Falls back to $QEL_SERVER_URL, then to "
                         "~/.config/qel/config.toml's `server_url`"),
              std::string::npos);
    // Logging is in place already.
    EXPECT_EQ(o.err.rfind("ignoring `loud`: ", 0), 0u) << o.err;
  }
  for (const char* flag : {"--version", "-V"}) {
    const Outcome o = run_to_end(host, {flag});
    EXPECT_EQ(o.status, 0);
    // The whole of standard output is this one line.
    EXPECT_EQ(o.out, "qel-mcp 0.1.0\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(CommandLine, UsageErrorsOnStandardErrorWithStatusTwo) {
  Host host;
  // A --server without its value, an unexpected positional argument, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {{"--server"}, {"stray"}, {"--bogus"}};
  for (const auto& args : cases) {
    const Outcome o = run_to_end(host, args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err, "");
    // Usage errors carry no "Error: " prefix, unlike start-up failures.
    EXPECT_EQ(o.err.find("Error: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\nUsage: qel-mcp [OPTIONS]\n"), std::string::npos) << o.err;
  }
  // Stray arguments are named in the order given.
  const Outcome o = run_to_end(host, {"a", "b", "--server", "x", "c"});
  EXPECT_EQ(o.status, 2);
  // "x" is taken as --server's value, so only a, b and c are named as unexpected.
  EXPECT_EQ(o.err,
            "The following arguments were not expected: a b c\nUsage: qel-mcp [OPTIONS]\n"
            "Run with --help for more information.\n");
}

// ---- The token refresh ---------------------------------------------------------

std::string tokens_json(const std::string& server, std::int64_t expires_from_now,
                        const std::string& access = "stored-access") {
  // Writes a token file whose access token expires the given number of seconds from now (negative
  // means already expired), with a refresh token, client qel-cli, scope notes:read and the given
  // server URL.
  return write_stored_tokens_pretty(
      StoredTokens{access, "the refresh", *add_seconds(utc_now(), expires_from_now), "qel-cli", "notes:read", server});
}

// No raw token is written here, so each test chooses whether a fallback token exists.
class Refresh : public ::testing::Test {
 protected:
  RecordingServer rest;
  Host host;
  // An HS512 token for kSubject that a successful refresh hands back.
  std::string fresh = jwt(R"({"alg":"HS512"})", std::string(R"({"sub":")") + kSubject + R"(","identity_id":"x"})");

  void SetUp() override {
    host.write_config("server_url = \"" + rest.url() + "\"\n");
    // Lets bearer_used's list-boards call succeed.
    rest.route("GET", "/boards", Reply{200, "[]"});
  }

  // The bearer token that a list-boards call carries.
  std::string bearer_used() {
    // Each early return gives a marker in angle brackets, so a comparison with a real bearer value
    // fails and shows which step went wrong.
    auto p = host.start({});
    if (!handshake(*p)) return "<no handshake: " + p->stderr_text() + ">";
    const std::size_t before = rest.requests().size();
    if (!request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}}))) return "<no answer>";
    const auto seen = rest.requests();
    if (seen.size() != before + 1) return "<no request>";
    return seen.back().header("authorization").value_or("<none>");
  }
  // Only the refresh requests, picked out by their /oauth/token path from everything the server
  // recorded.
  std::vector<RecordedRequest> refreshes() const {
    std::vector<RecordedRequest> out;
    for (auto& r : rest.requests()) {
      if (r.path == "/oauth/token") out.push_back(r);
    }
    return out;
  }
};

// An hour of validity needs no refresh, so neither the raw token file nor the stored server URL is
// used.
TEST_F(Refresh, ALiveTokenIsUsedWithoutARequest) {
  host.write_tokens_json(tokens_json("https://elsewhere", 3600, good_token()));
  EXPECT_EQ(bearer_used(), "Bearer " + good_token());
  EXPECT_TRUE(refreshes().empty());
}

// Ten seconds left counts as expiring. The refresh goes to the configured server, not to the URL
// stored in the file, yet that stored URL is written back unchanged.
TEST_F(Refresh, AnExpiringTokenIsRefreshedAndWrittenBack) {
  host.write_tokens_json(tokens_json("https://stored.example", 10));
  rest.route(
      "POST", "/oauth/token",
      Reply{200, R"({"access_token":")" + fresh +
                     R"(","refresh_token":"next refresh","expires_in":3600,"scope":"x","token_type":"Bearer"})"});
  const auto before = utc_now();
  EXPECT_EQ(bearer_used(), "Bearer " + fresh);

  const auto posts = refreshes();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  // A form body: the space in "the refresh" is encoded as '+'.
  EXPECT_EQ(posts[0].body, "grant_type=refresh_token&refresh_token=the+refresh&client_id=qel-cli");
  EXPECT_EQ(posts[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posts[0].header("accept"), "*/*");
  // The refresh request carries no bearer token.
  EXPECT_EQ(posts[0].header("authorization"), std::nullopt);

  const std::string text = testing::read_file(host.file("tokens.json"));
  const auto stored = read_stored_tokens(text);
  ASSERT_TRUE(stored.has_value()) << text;
  // The file is rewritten in exactly the pretty form, so reading it back and writing it again
  // gives the same text.
  EXPECT_EQ(text, write_stored_tokens_pretty(*stored));
  EXPECT_EQ(stored->access_token, fresh);
  EXPECT_EQ(stored->refresh_token, "next refresh");
  EXPECT_EQ(stored->client_id, "qel-cli");
  EXPECT_EQ(stored->scope, "notes:read");
  EXPECT_EQ(stored->server_url, "https://stored.example");
  // The new expiry is at least an hour after the call began.
  EXPECT_GE(stored->expires_at, *add_seconds(before, 3600));
  // Windows keeps it private by the folder's access list, which wine does
  // not carry over to the file's mode.
  if (!program().windows) {
    // Only the owner may read and write the rewritten file.
    EXPECT_EQ(std::filesystem::status(host.file("tokens.json")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// Each bad reply must leave the call using the raw token, with nothing on standard error and
// tokens.json byte for byte unchanged.
TEST_F(Refresh, FailuresFallBackToTheRawTokenSilently) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"401", {401, R"({"error":"invalid_grant"})"}},
      {"500", {500, ""}},
      {"no scope", {200, R"({"access_token":"n","refresh_token":"r","expires_in":3600})"}},
      {"expires_in a string", {200, R"({"access_token":"n","refresh_token":"r","expires_in":"3600","scope":"s"})"}},
      {"too far", {200, R"({"access_token":"n","refresh_token":"r","expires_in":9223372036854775807,"scope":"s"})"}},
      {"not JSON", {200, "<html/>", "text/html"}},
  };
  // Leading spaces, a trailing no-break space (U+00A0) and a line feed must all be trimmed from
  // the raw token, as the header check below requires.
  host.write_raw_token("  " + good_token() + "\xc2\xa0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Expired five seconds ago, so every start tries a refresh.
    const std::string before = tokens_json(rest.url(), -5);
    host.write_tokens_json(before);
    // Each case adds a route for the same path; the later route wins.
    rest.route("POST", "/oauth/token", c.reply);
    auto p = host.start({});
    ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
    const auto r = request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}}));
    ASSERT_TRUE(r.has_value());
    // The last recorded request is the list-boards call that followed the failed refresh.
    EXPECT_EQ(rest.requests().back().header("authorization"), "Bearer " + good_token());
    p->close_stdin();
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->stderr_text(), "");
    EXPECT_EQ(testing::read_file(host.file("tokens.json")), before);
  }
}

// The stored token expires now and its refresh is refused; with no raw token file, the report
// names only the missing token file.
TEST_F(Refresh, AFailedRefreshWithoutARawTokenNamesOnlyTheTokenFile) {
  host.write_tokens_json(tokens_json(rest.url(), 0));
  rest.route("POST", "/oauth/token", Reply{401, ""});
  const Outcome o = run_to_end(host, {});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: no token at " + host.shown("token") + ": run `qel login` first\n\nCaused by:\n    " +
                       os_error_text(OsFailure::NoSuchFile) + "\n");
  // Exactly one refresh was attempted before giving up.
  EXPECT_EQ(refreshes().size(), 1u);
}

// The refresh goes to port 1 and cannot connect, but start-up goes on.
TEST_F(Refresh, AnUnreachableServerFallsBack) {
  host.write_tokens_json(tokens_json(rest.url(), 0));
  host.write_raw_token(good_token());
  // Nothing listens on port 1 of the loopback address.
  const Outcome o = run_to_end(host, {"--server", "http://127.0.0.1:1"});
  // Status 1 with the same report as an input closed at once, so the failed refresh itself did not
  // stop start-up.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: connection closed: initialize request\n");
}

// Without a scheme no refresh request is made, and start-up carries on silently with the raw
// token.
TEST_F(Refresh, AServerUrlWithoutASchemeCannotBeRefreshed) {
  host.write_tokens_json(tokens_json(rest.url(), 0));
  host.write_raw_token(good_token());
  const std::string bare = rest.url().substr(std::string("http://").size());
  auto p = host.start({"--server", bare});
  ASSERT_TRUE(handshake(*p).has_value()) << p->stderr_text();
  p->close_stdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(refreshes().empty());
  EXPECT_EQ(p->stderr_text(), "");
}

// The refreshed token is still used even though tokens.json cannot be written.
TEST_F(Refresh, AReadOnlyTokensJsonIsLeftAsItWas) {
  const std::string before = tokens_json(rest.url(), 0);
  host.write_tokens_json(before);
  // Owner read only, so writing the refreshed tokens back fails.
  std::filesystem::permissions(host.file("tokens.json"), std::filesystem::perms::owner_read);
  rest.route("POST", "/oauth/token",
             Reply{200, R"({"access_token":")" + fresh + R"(","refresh_token":"r","expires_in":3600,"scope":"s"})"});
  EXPECT_EQ(bearer_used(), "Bearer " + fresh);
  // The file is left exactly as it was before the run.
  EXPECT_EQ(testing::read_file(host.file("tokens.json")), before);
}

}  // namespace
}  // namespace qel::app
