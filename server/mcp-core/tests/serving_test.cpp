// The tool server as a client sees it: through the stdio layer on pipes,
// over an in-memory Backend.
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "mcp_core/server.hpp"
#include "mcp_core/tools.hpp"
#include "qel/protocol/mcp/args.hpp"
#include "support_fake_backend.hpp"

namespace qel::core {
namespace {

using testing::FakeBackend;
using testing::McpClient;

// Fixed identifiers in UUID form shared by fill, the expected texts and the tool arguments; the
// tests compare whole strings, so a change here must be made in every expected text that spells
// the same value.
constexpr std::string_view kNoteId = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kBoardId = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kBlockId = "33333333-3333-4333-8333-333333333333";

// Loads every record the fake backend hands back, so each tool and resource has a known reply. The
// braced initializers are positional, so they must follow the member order of the fake's record
// types, and each value must match the expected texts below. Tests that never call fill only check
// errors, recorded calls or plain "ok" answers.
void fill(FakeBackend& b) {
  // These values reappear in kNoteText sorted by key and in kNoteResource in this same order; for
  // example, 3 is position and 42 is size.
  b.note = {std::string(kNoteId),
            "text",
            "blue",
            std::string(kBoardId),
            3,
            "blob/1",
            42,
            "2024-05-01T10:00:00Z",
            "2024-05-02T11:00:00Z",
            true,
            "c25pcA==",
            true,
            2,
            "dGl0bGU=",
            true,
            "2024-05-01"};
  // The fourth UUID is the block's parent_block_id and appears nowhere else; 1.5 must print as 1.5
  // in kBlockText.
  b.block = {std::string(kBlockId),
             std::string(kNoteId),
             "44444444-4444-4444-8444-444444444444",
             1.5,
             "paragraph",
             "aGVsbG8=",
             "e30=",
             false,
             "2024-05-01T10:00:00Z",
             "2024-05-02T11:00:00Z"};
  // The fifth UUID is the board's identity_id; the same record also fills boards, so get_board and
  // list_boards print identical objects.
  b.board = {std::string(kBoardId), "55555555-5555-4555-8555-555555555555", "Inbox", 2, "2024-05-01T10:00:00Z"};
  b.journal = {std::string(kNoteId), std::string(kBoardId), "2024-05-01", true};
  // The two strings come back from get_dek as encrypted_dek and owner_pubkey_x25519, in that
  // order.
  b.dek = {"abcd", "ef01"};
  // link feeds link_init and info feeds link_info, which adds the status member; both share token,
  // code and expiry.
  b.link = {"tok", "1234", "2024-05-01T10:05:00Z"};
  b.info = {"tok", "1234", "pending", "2024-05-01T10:05:00Z"};
  // status feeds link_status, whose sorted text puts jwt before status.
  b.status = {"confirmed", "j.w.t"};
  // A single search hit; 0.5 is exact in a float, so it prints as 0.5 with no rounding noise.
  b.hits = {{std::string(kBlockId), std::string(kNoteId), 0.5f, "c25pcA=="}};
  // boards holds one copy of board, so list_boards answers with a one-element list.
  b.boards = {b.board};
  // download_audio prints these bytes as a JSON array of numbers, one per line.
  b.audio = {104, 105};
}

// Tool texts: pretty JSON with keys sorted.
const std::string kNoteText = R"({
  "blob_key": "blob/1",
  "board_id": "22222222-2222-4222-8222-222222222222",
  "color": "blue",
  "created_at": "2024-05-01T10:00:00Z",
  "encrypted": true,
  "id": "11111111-1111-4111-8111-111111111111",
  "is_journal": true,
  "journal_date": "2024-05-01",
  "note_type": "text",
  "position": 3,
  "schema_version": 2,
  "shared": true,
  "size": 42,
  "snippet": "c25pcA==",
  "title_b64": "dGl0bGU=",
  "updated_at": "2024-05-02T11:00:00Z"
})";
// Sorted keys, as the tool layer prints them; the block's content and metadata are passed through
// as stored strings.
const std::string kBlockText = R"({
  "block_type": "paragraph",
  "collapsed": false,
  "content": "aGVsbG8=",
  "created_at": "2024-05-01T10:00:00Z",
  "id": "33333333-3333-4333-8333-333333333333",
  "metadata": "e30=",
  "note_id": "11111111-1111-4111-8111-111111111111",
  "parent_block_id": "44444444-4444-4444-8444-444444444444",
  "position": 1.5,
  "updated_at": "2024-05-02T11:00:00Z"
})";
// Also the element of list_boards and the reply of get_board and the tool-side counterpart of
// kBoardResource.
const std::string kBoardText = R"({
  "created_at": "2024-05-01T10:00:00Z",
  "id": "22222222-2222-4222-8222-222222222222",
  "identity_id": "55555555-5555-4555-8555-555555555555",
  "name": "Inbox",
  "position": 2
})";
// open_today_journal prints this object, and list_journal prints it as a one-element list.
const std::string kJournalText = R"({
  "board_id": "22222222-2222-4222-8222-222222222222",
  "created": true,
  "journal_date": "2024-05-01",
  "note_id": "11111111-1111-4111-8111-111111111111"
})";
// The search tool's hit, with keys sorted; kHitResource holds the same hit in declared order.
const std::string kHitText = R"({
  "block_id": "33333333-3333-4333-8333-333333333333",
  "score": 0.5,
  "snippet_b64": "c25pcA==",
  "source_note_id": "11111111-1111-4111-8111-111111111111"
})";

// Resource texts: members in declared order.
const std::string kNoteResource = R"({
  "id": "11111111-1111-4111-8111-111111111111",
  "note_type": "text",
  "color": "blue",
  "board_id": "22222222-2222-4222-8222-222222222222",
  "position": 3,
  "blob_key": "blob/1",
  "size": 42,
  "created_at": "2024-05-01T10:00:00Z",
  "updated_at": "2024-05-02T11:00:00Z",
  "shared": true,
  "snippet": "c25pcA==",
  "encrypted": true,
  "schema_version": 2,
  "title_b64": "dGl0bGU=",
  "is_journal": true,
  "journal_date": "2024-05-01"
})";
// Resource reads keep the record's member order, unlike the sorted tool texts, so the two forms of
// the same board differ only in key order.
const std::string kBoardResource = R"({
  "id": "22222222-2222-4222-8222-222222222222",
  "identity_id": "55555555-5555-4555-8555-555555555555",
  "name": "Inbox",
  "position": 2,
  "created_at": "2024-05-01T10:00:00Z"
})";
// The search resource is a list even for one hit, so its object is indented one level deeper.
const std::string kHitResource = R"([
  {
    "block_id": "33333333-3333-4333-8333-333333333333",
    "source_note_id": "11111111-1111-4111-8111-111111111111",
    "score": 0.5,
    "snippet_b64": "c25pcA=="
  }
])";

// A one-element list of a pretty object.
std::string list_text(const std::string& object) {
  // Wraps the object one level deeper by adding two spaces after each newline, so "{\n  \"a\":
  // 1\n}" becomes "[\n  {\n    \"a\": 1\n  }\n]", which matches how the server prints a
  // one-element list.
  std::string out = "[\n  ";
  for (char c : object) {
    out.push_back(c);
    if (c == '\n') out.append("  ");
  }
  return out + "\n]";
}

// Builds the result member of a tool reply; the text is encoded as a JSON string, so the newlines
// and quotes of the pretty texts turn into escapes. is_error marks backend failures and scope
// refusals, which come back as results rather than protocol errors.
std::string tool_answer(const std::string& text, bool is_error = false) {
  return R"("result":{"content":[{"type":"text","text":)" + json::to_compact(json::Value(text)) + R"(}],"isError":)" +
         (is_error ? "true" : "false") + "}";
}
// Builds the error member; the tests use -32601 for unknown methods or ill-fitting parameters,
// -32602 for tool name and argument faults, -32603 for task refusals and failed resource reads,
// and the message is JSON-escaped.
std::string error_answer(int code, std::string_view message) {
  return R"("error":{"code":)" + std::to_string(code) + R"(,"message":)" + json::to_compact(json::Value(message)) + "}";
}

// Kept as already-encoded JSON text; the non-ASCII character is written as raw UTF-8 bytes, so the
// server must send it unescaped for the comparison to hold.
const std::string kInstructionsJson =
    "\"qel \xe2\x80\x94 personal end-to-end-encrypted notes. Use tools to read, search, and edit notes, boards, "
    "blocks, journal entries, and audio attachments.\"";

// Only the protocol version varies between initialize replies; the capabilities, server info and
// instructions are fixed.
std::string initialize_answer(std::string_view version) {
  return R"("result":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"resources":{},"tools":{}},"serverInfo":{"name":"qel","version":"0.1.0"},"instructions":)" +
         kInstructionsJson + "}";
}

// One client sends each case in turn after the handshake. Method names match case-sensitively,
// cursors are ignored by the list methods, and parameters of the wrong shape make the method count
// as unknown, with the method name as the message.
TEST(Serving, EveryMethodOfTheRoutingTable) {
  struct Case {
    const char* method;
    std::optional<std::string_view> params;
    std::string answer;
  };
  // The three resource templates with their descriptions; the search description holds the same
  // raw non-ASCII byte sequence as the instructions.
  const std::string resources =
      R"("result":{"resources":[)"
      R"({"uri":"qel://note/{id}","name":"note","description":"A qel note rendered as JSON metadata","mimeType":"application/json"},)"
      R"({"uri":"qel://board/{id}","name":"board","description":"A qel board with its metadata","mimeType":"application/json"},)"
      "{\"uri\":\"qel://search?q={query}\",\"name\":\"search\",\"description\":\"Search qel notes \xe2\x80\x94 returns "
      "suggestion hits as JSON\",\"mimeType\":\"application/json\"}]}";
  // Built from tools_list_array itself, so this test checks the routing and not the tool list's
  // content, which can change without touching it.
  const std::string tools = R"("result":{"tools":)" + json::to_compact(tools_list_array()) + "}";
  // The initialize case arrives after the handshake, so it is answered with the server's newest
  // version, whatever the client asked for.
  const Case cases[] = {
      {"ping", std::nullopt, R"("result":{})"},
      {"ping", "{}", R"("result":{})"},
      {"initialize", R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"b","version":"2"}})",
       initialize_answer("2025-11-25")},
      {"completion/complete", R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""}})",
       R"("result":{"completion":{"values":[]}})"},
      {"logging/setLevel", R"({"level":"info"})", error_answer(-32601, "logging/setLevel")},
      {"prompts/get", R"({"name":"p"})", error_answer(-32601, "prompts/get")},
      {"prompts/list", std::nullopt, R"("result":{"prompts":[]})"},
      {"prompts/list", R"({"cursor":"abc"})", R"("result":{"prompts":[]})"},
      {"resources/list", std::nullopt, resources},
      {"resources/list", R"({"cursor":"2"})", resources},
      {"resources/templates/list", std::nullopt, R"("result":{"resourceTemplates":[]})"},
      {"resources/templates/list", R"({"cursor":"2"})", R"("result":{"resourceTemplates":[]})"},
      {"resources/subscribe", R"({"uri":"qel://note/x"})", error_answer(-32601, "resources/subscribe")},
      {"resources/unsubscribe", R"({"uri":"qel://note/x"})", error_answer(-32601, "resources/unsubscribe")},
      {"tools/list", std::nullopt, tools},
      {"tools/list", R"({"cursor":"next"})", tools},
      {"tasks/get", R"({"taskId":"t"})", error_answer(-32601, "tasks/get")},
      {"tasks/list", std::nullopt, error_answer(-32601, "tasks/list")},
      {"tasks/result", R"({"taskId":"t"})", error_answer(-32601, "tasks/result")},
      {"tasks/cancel", R"({"taskId":"t"})", error_answer(-32601, "tasks/cancel")},
      {"Tools/List", std::nullopt, error_answer(-32601, "Tools/List")},
      {"sampling/createMessage", R"({})", error_answer(-32601, "sampling/createMessage")},
      // Parameters that do not fit the method.
      {"tools/call", R"({})", error_answer(-32601, "tools/call")},
      {"tools/call", R"({"name":5})", error_answer(-32601, "tools/call")},
      {"tools/call", R"({"name":"qel.list_boards","arguments":"x"})", error_answer(-32601, "tools/call")},
      {"tools/call", std::nullopt, error_answer(-32601, "tools/call")},
      {"resources/read", R"({})", error_answer(-32601, "resources/read")},
      {"resources/read", R"({"uri":1})", error_answer(-32601, "resources/read")},
      {"initialize", R"({"protocolVersion":"2024-11-05"})", error_answer(-32601, "initialize")},
      {"tools/list", "[]", error_answer(-32601, "tools/list")},
      {"completion/complete", std::nullopt, error_answer(-32601, "completion/complete")},
      // Task execution is refused before the name is looked at.
      {"tools/call", R"({"name":"qel.nope","task":{}})", error_answer(-32603, "Task processing not implemented")},
      {"tools/call", R"({"name":"qel.list_boards","arguments":{},"task":{"ttl":5}})",
       error_answer(-32603, "Task processing not implemented")},
  };
  McpClient c;
  fill(*c.backend);
  c.handshake();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + std::string(k.params.value_or("(none)")));
    EXPECT_EQ(c.call(k.method, k.params), k.answer);
  }
  // None of these methods may reach the backend, nor take the caller, even the tools/call cases
  // that fail before a tool runs.
  EXPECT_TRUE(c.backend->calls().empty());
  EXPECT_EQ(c.caller_copies.load(), 0);
  // Anything written beyond the expected replies would show up here.
  EXPECT_FALSE(c.stray_output());
}

// Task-augmented execution is refused, logged with the tool's name, for a
// task of any kind but null; null or no task is a plain call.
TEST(Serving, AnyTaskButNullIsRefused) {
  struct Case {
    // nullptr means the params carry no task member at all.
    const char* task;  // JSON text, or none
    bool refused;
  };
  // Every JSON value counts as a task, including false, 0, an empty string and an empty array;
  // only a literal null behaves like no task.
  const Case cases[] = {
      {"{}", true},     {R"({"ttl":5})", true}, {"5", true},      {"0", true},     {"-1.5", true},
      {R"("x")", true}, {R"("")", true},        {"true", true},   {"false", true}, {"[]", true},
      {"[{}]", true},   {"null", false},        {nullptr, false},
  };
  const std::string refused = error_answer(-32603, "Task processing not implemented");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.task ? k.task : "(none)");
    McpClient c;
    fill(*c.backend);
    // The default logger is swapped for an eight-line ring buffer before the handshake, so the
    // refusal log lines can be compared exactly; the handshake's own line is captured too and
    // removed below.
    auto previous = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    // The "%l %v" pattern gives lines such as "info client initialized", with no time or logger
    // name.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    auto capture = std::make_shared<spdlog::logger>("capture", sink);
    capture->set_level(spdlog::level::info);
    // Restored right after the buffer is read and before any expectation, so later cases and tests
    // log through the previous logger again.
    spdlog::set_default_logger(capture);
    c.handshake();

    // Left without its closing brace so the optional task member can be appended before "}" is
    // added.
    std::string params = R"({"name":"qel.list_boards","arguments":{})";
    if (k.task) params += std::string(R"(,"task":)") + k.task;
    const std::string answer = c.call("tools/call", params + "}");
    // The same for a tool that does not exist: the name is not looked up.
    std::string unknown = R"({"name":"qel.nope")";
    if (k.task) unknown += std::string(R"(,"task":)") + k.task;
    const std::string unknown_answer = c.call("tools/call", unknown + "}");
    std::vector<std::string> logged = sink->last_formatted();
    spdlog::set_default_logger(previous);
    std::erase(logged, "info client initialized");

    // A refused task never reaches the tool: the known and unknown names get the same refusal,
    // each is logged by name, and neither the backend nor the caller is touched.
    if (k.refused) {
      EXPECT_EQ(answer, refused);
      EXPECT_EQ(unknown_answer, refused);
      EXPECT_EQ(logged, (std::vector<std::string>{"info Enqueueing task for tool call: qel.list_boards",
                                                  "info Enqueueing task for tool call: qel.nope"}));
      EXPECT_TRUE(c.backend->calls().empty());
      EXPECT_EQ(c.caller_copies.load(), 0);
    } else {
      EXPECT_EQ(answer, tool_answer(list_text(kBoardText)));
      EXPECT_EQ(unknown_answer, error_answer(-32602, "unknown tool: qel.nope"));
      EXPECT_EQ(logged, std::vector<std::string>{});
      EXPECT_EQ(c.backend->calls(), std::vector<std::string>{"list_boards"});
    }
    EXPECT_FALSE(c.stray_output());
  }
  // Arguments of the wrong form make the request no tools/call at all.
  McpClient c;
  c.handshake();
  EXPECT_EQ(c.call("tools/call", R"({"name":"qel.list_boards","arguments":"x","task":5})"),
            error_answer(-32601, "tools/call"));
  EXPECT_EQ(c.call("tools/call", R"({"name":7,"task":{}})"), error_answer(-32601, "tools/call"));
}

// The cases fit a plain string comparison against the newest version: a request that sorts at or
// below it is echoed back as sent, the empty string included. A request that sorts above it, such
// as "banana" or one with an extra trailing digit, gets the newest version.
TEST(Serving, HandshakeVersionRule) {
  struct Case {
    const char* requested;
    const char* answered;
  };
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"},
      {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"},
      {"2026-01-01", "2025-11-25"},
      {"2025-11-2", "2025-11-2"},
      {"2025-11-250", "2025-11-25"},
      {"", ""},
      {"banana", "2025-11-25"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.requested);
    McpClient c;
    std::string answer = c.handshake(k.requested);
    // handshake returns the whole initialize reply line, envelope included, sent with id 0.
    EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":0,)" + initialize_answer(k.answered) + "}");
    // A later initialize is answered with our own version.
    EXPECT_EQ(c.call("initialize",
                     R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"b","version":"2"}})"),
              initialize_answer("2025-11-25"));
  }
}

// Calls server_info directly with one shared Peer: the first initialize's parameters are kept, and
// the second does not replace them. It is still answered, with the newest version.
TEST(Serving, ClientParametersAreRecordedOnce) {
  auto peer = std::make_shared<rpc::Peer>();
  rpc::RequestContext context{peer, true};
  auto first = json::parse(R"({"protocolVersion":"2024-11-05","clientInfo":{"name":"a","version":"1"}})");
  auto second = json::parse(R"({"protocolVersion":"2025-11-25","clientInfo":{"name":"b","version":"2"}})");
  server_info(first->as_object(), context);
  auto answer = server_info(second->as_object(), context);
  EXPECT_EQ(peer->client_params(), *first);
  // Dropping the ten-character prefix `"result":{` and putting back the brace leaves the bare
  // result object that server_info returns.
  EXPECT_EQ(answer, rpc::RawJson{"{" + initialize_answer("2025-11-25").substr(10)});
}

// Each case writes raw input and closes; finish must fail with a message naming the handshake
// stage it stopped in. The echoed messages show keys re-sorted, so the received text is re-printed
// rather than copied.
TEST(Serving, HandshakeFailuresReachTheCaller) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  const Case cases[] = {
      {"", "connection closed: initialize request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       R"(expect initialized request, but received: {"id":1,"jsonrpc":"2.0","method":"tools/list"})"},
      {init + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n",
       R"(expect initialized notification, but received: {"id":2,"jsonrpc":"2.0","method":"tools/list"})"},
      {init + "\n", "connection closed: initialized notification"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
       "\n",
       "initialize failed: initialize"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    McpClient c;
    // Inputs carry their own trailing newlines; the first case sends nothing at all.
    c.session().send(k.input);
    auto result = c.session().finish();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, k.error);
  }
}

TEST(Serving, UnparseableLineThenAGoodRequest) {
  McpClient c;
  c.handshake();
  // The line lacks its closing brace; the server must answer a parse error with a null id and keep
  // serving.
  c.session().send_line("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"");
  auto bad = c.line();
  ASSERT_TRUE(bad.has_value());
  // Only the prefix is checked, since the message text comes from the JSON parser.
  EXPECT_TRUE(bad->starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":")")) << *bad;
  EXPECT_EQ(c.call("ping"), R"("result":{})");
  EXPECT_FALSE(c.stray_output());
}

// Each tool runs on a fresh client: its text, the single call the fake records, and one caller
// copy are checked. The closing loop fails for any tool in tool_table without a case here.
TEST(Serving, EveryToolSucceeds) {
  struct Case {
    const char* name;
    std::optional<std::string_view> arguments;
    std::string text;
    std::string call;
  };
  const std::string id(kNoteId);
  const std::string note_arg = R"({"note_id":")" + id + "\"}";
  const std::string id_arg = R"({"id":")" + id + "\"}";
  const std::string board_id_arg = R"({"id":")" + std::string(kBoardId) + "\"}";
  // content_b64 is passed to the backend verbatim, not decoded, which is why invalid base64 still
  // succeeds here while upload_audio decodes bytes_b64.
  const std::string append = R"({"note_id":")" + id + R"(","content_b64":"not base64!","block_type":"paragraph"})";
  const std::string upload = R"({"note_id":")" + id + R"(","bytes_b64":"aGk="})";
  const std::string notes = R"({"board_id":")" + std::string(kBoardId) + "\"}";
  const Case cases[] = {
      {"qel.search", R"({"query":"cats","limit":5})", list_text(kHitText), "search [cats] 5"},
      {"qel.search", R"({"query":"cats"})", list_text(kHitText), "search [cats] 20"},
      {"qel.get_note", id_arg, kNoteText, "get_note " + id},
      {"qel.delete_note", id_arg, "ok", "delete_note " + id},
      {"qel.list_blocks", note_arg, list_text(kBlockText), "list_blocks " + id},
      {"qel.append_block", append, kBlockText, "append_block " + id + " type=paragraph content=not base64!"},
      {"qel.get_board", board_id_arg, kBoardText, "get_board " + std::string(kBoardId)},
      {"qel.delete_board", board_id_arg, "ok", "delete_board " + std::string(kBoardId)},
      {"qel.download_audio", note_arg, "[\n  104,\n  105\n]", "download_audio " + id},
      {"qel.upload_audio", upload, "ok", "upload_audio " + id + " [104,105]"},
      {"qel.link_status", R"({"code":"1234"})", "{\n  \"jwt\": \"j.w.t\",\n  \"status\": \"confirmed\"\n}",
       "link_status 1234"},
      {"qel.link_info", R"({"code":"1234"})",
       "{\n  \"code\": \"1234\",\n  \"expires_at\": \"2024-05-01T10:05:00Z\",\n  \"status\": \"pending\",\n  "
       "\"token\": \"tok\"\n}",
       "link_info 1234"},
      {"qel.get_dek", note_arg, "{\n  \"encrypted_dek\": \"abcd\",\n  \"owner_pubkey_x25519\": \"ef01\"\n}",
       "get_dek " + id},
      {"qel.list_notes", notes, list_text(kNoteText), "list_notes " + std::string(kBoardId)},
      {"qel.list_boards", std::nullopt, list_text(kBoardText), "list_boards"},
      {"qel.list_boards", R"({"x":[1,{}],"y":null,"id":"not a uuid"})", list_text(kBoardText), "list_boards"},
      {"qel.open_today_journal", R"({"z":true})", kJournalText, "open_today_journal"},
      {"qel.list_journal", R"({"since":"yesterday"})", list_text(kJournalText), "list_journal"},
      {"qel.link_init", std::nullopt,
       "{\n  \"code\": \"1234\",\n  \"expires_at\": \"2024-05-01T10:05:00Z\",\n  \"token\": \"tok\"\n}", "link_init"},
  };
  std::set<std::string> covered;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    McpClient c;
    fill(*c.backend);
    c.handshake();
    EXPECT_EQ(c.tool(k.name, k.arguments), tool_answer(k.text));
    EXPECT_EQ(c.backend->calls(), std::vector<std::string>{k.call});
    EXPECT_EQ(c.caller_copies.load(), 1);
    EXPECT_FALSE(c.stray_output());
    covered.insert(k.name);
  }
  // Names are compared as strings, so a case must use the exact tool name from the table.
  for (const ToolDescriptor& t : tool_table()) EXPECT_TRUE(covered.contains(std::string(t.name))) << t.name;
}

TEST(Serving, EmptyResults) {
  McpClient c;
  fill(*c.backend);
  // Clearing both lists checks that an empty list prints as "[]" and not as an empty pretty array.
  c.backend->boards.clear();
  c.backend->audio.clear();
  c.handshake();
  EXPECT_EQ(c.tool("qel.list_boards"), tool_answer("[]"));
  EXPECT_EQ(c.tool("qel.download_audio", R"({"note_id":")" + std::string(kNoteId) + "\"}"), tool_answer("[]"));
}

// The since argument is not forwarded: the fake records a time between two clock readings taken
// around the call, so the backend gets the current time.
TEST(Serving, ListJournalSendsTheCurrentTime) {
  McpClient c;
  fill(*c.backend);
  c.handshake();
  auto before = std::chrono::system_clock::now();
  c.tool("qel.list_journal", R"({"since":"2000-01-01T00:00:00Z"})");
  auto after = std::chrono::system_clock::now();
  auto since = c.backend->since();
  ASSERT_TRUE(since.has_value());
  EXPECT_LE(before, *since);
  EXPECT_LE(*since, after);
}

// Asks the argument reader itself for its error on the same input, so the expectations below
// follow the UUID parser's message without copying it; "<read>" comes back only if the input
// parses, and then the expectation fails.
std::string reader_message_for_get_note(std::string_view arguments) {
  auto v = json::parse(arguments);
  auto r = protocol::mcp::args_from_value<protocol::mcp::GetNoteArgs>(v->as_object());
  return r ? "<read>" : r.error();
}

// Tool names match exactly, so case and surrounding spaces make them unknown, and missing
// arguments behave like an empty object. All faults here are -32602 protocol errors that never
// reach the backend.
TEST(Serving, ToolProtocolFaults) {
  struct Case {
    const char* name;
    std::optional<std::string> arguments;
    std::string answer;
  };
  const std::string id(kNoteId);
  const Case cases[] = {
      {"qel.Get_note", std::nullopt, error_answer(-32602, "unknown tool: qel.Get_note")},
      {" qel.get_note", std::nullopt, error_answer(-32602, "unknown tool:  qel.get_note")},
      {"qel.get_note ", std::nullopt, error_answer(-32602, "unknown tool: qel.get_note ")},
      {"", std::nullopt, error_answer(-32602, "unknown tool: ")},
      {"qel.get_note", std::nullopt, error_answer(-32602, "missing field `id`")},
      {"qel.get_note", "{}", error_answer(-32602, "missing field `id`")},
      {"qel.get_note", R"({"id":"nope"})", error_answer(-32602, reader_message_for_get_note(R"({"id":"nope"})"))},
      {"qel.list_notes", "{}", error_answer(-32602, "missing field `board_id`")},
      {"qel.upload_audio", R"({"note_id":"bad","bytes_b64":"!!"})",
       error_answer(-32602, reader_message_for_get_note(R"({"id":"bad"})"))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    McpClient c;
    c.handshake();
    EXPECT_EQ(c.tool(k.name, k.arguments), k.answer);
    EXPECT_TRUE(c.backend->calls().empty());
    // The caller is taken before the name is looked at.
    EXPECT_EQ(c.caller_copies.load(), 1);
  }
}

// Only an exact "notes:write", "*" or "mcp:*" grants the write. "notes:*", other case or a
// trailing space do not, and a refusal is an error-flagged result. A missing note_id is a protocol
// error even with no scopes, so arguments are read before the scope is checked.
TEST(Serving, AppendBlockScope) {
  const std::string good = R"({"note_id":")" + std::string(kNoteId) + R"(","content_b64":"x","block_type":"p"})";
  struct Case {
    std::set<std::string, std::less<>> scopes;
    std::string arguments;
    std::string answer;
    bool called;
  };
  const Case cases[] = {
      {{"notes:read"}, good, tool_answer("missing scope: notes:write", true), false},
      {{"notes:*"}, good, tool_answer("missing scope: notes:write", true), false},
      {{}, good, tool_answer("missing scope: notes:write", true), false},
      {{"Notes:write", "notes:write "}, good, tool_answer("missing scope: notes:write", true), false},
      {{}, R"({"content_b64":"x","block_type":"p"})", error_answer(-32602, "missing field `note_id`"), false},
      {{"*"}, good, tool_answer(kBlockText), true},
      {{"mcp:*"}, good, tool_answer(kBlockText), true},
      {{"notes:write"}, good, tool_answer(kBlockText), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.arguments + " " + testing::list_of({k.scopes.begin(), k.scopes.end()}));
    McpClient c(k.scopes);
    fill(*c.backend);
    c.handshake();
    EXPECT_EQ(c.tool("qel.append_block", k.arguments), k.answer);
    EXPECT_EQ(c.backend->calls().size(), k.called ? 1u : 0u);
  }
}

// Padding is optional, and the empty string and "====" both give zero bytes. A lone character, a
// '-' or a trailing newline is refused as an error-flagged result before the backend is called.
TEST(Serving, UploadDecoding) {
  const std::string id(kNoteId);
  struct Case {
    const char* b64;
    std::string answer;
    std::vector<std::string> calls;
  };
  const std::string bad = tool_answer("invalid argument: invalid base64 char", true);
  const Case cases[] = {
      {"aGk=", tool_answer("ok"), {"upload_audio " + id + " [104,105]"}},
      {"aGk", tool_answer("ok"), {"upload_audio " + id + " [104,105]"}},
      {"", tool_answer("ok"), {"upload_audio " + id + " []"}},
      {"====", tool_answer("ok"), {"upload_audio " + id + " []"}},
      {"a", bad, {}},
      {"a-b=", bad, {}},
      {"aGk=\\n", bad, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.b64);
    McpClient c;
    c.handshake();
    EXPECT_EQ(c.tool("qel.upload_audio", R"({"note_id":")" + id + R"(","bytes_b64":")" + k.b64 + "\"}"), k.answer);
    EXPECT_EQ(c.backend->calls(), k.calls);
  }
}

// Each failure kind is set on one client and every tool is called in turn. Each must be recorded
// by the fake and come back as an error-flagged result with the error's text, so one failure does
// not end the session.
TEST(Serving, BackendErrorsBecomeErrorFlaggedResults) {
  const std::string note_arg = R"({"note_id":")" + std::string(kNoteId) + "\"}";
  const std::string id_arg = R"({"id":")" + std::string(kNoteId) + "\"}";
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"qel.search", R"({"query":"q"})"},
      {"qel.get_note", id_arg},
      {"qel.delete_note", id_arg},
      {"qel.list_blocks", note_arg},
      {"qel.append_block", R"({"note_id":")" + std::string(kNoteId) + R"(","content_b64":"","block_type":"p"})"},
      {"qel.get_board", id_arg},
      {"qel.delete_board", id_arg},
      {"qel.download_audio", note_arg},
      {"qel.upload_audio", R"({"note_id":")" + std::string(kNoteId) + R"(","bytes_b64":""})"},
      {"qel.link_status", R"({"code":"1"})"},
      {"qel.link_info", R"({"code":"1"})"},
      {"qel.get_dek", note_arg},
      {"qel.list_notes", R"({"board_id":")" + std::string(kBoardId) + "\"}"},
      {"qel.list_boards", "{}"},
      {"qel.open_today_journal", "{}"},
      {"qel.list_journal", "{}"},
      {"qel.link_init", "{}"},
  };
  struct Failure {
    CoreError error;
    const char* text;
  };
  const Failure failures[] = {
      {CoreError::not_found("gone"), "not found: gone"},
      {CoreError::not_found(""), "not found: "},
      {CoreError::unauthorized("token rejected by qel-server"), "unauthorized: token rejected by qel-server"},
      {CoreError::invalid_argument("search is not available"), "invalid argument: search is not available"},
      {CoreError::other(Error("error sending request", Error("connection refused"))), "error sending request"},
  };
  for (const Failure& f : failures) {
    McpClient c;
    c.backend->failure = f.error;
    c.handshake();
    for (const auto& [name, arguments] : calls) {
      SCOPED_TRACE(std::string(name) + " " + f.text);
      EXPECT_EQ(c.tool(name, arguments), tool_answer(f.text, true));
    }
    EXPECT_EQ(c.backend->calls().size(), calls.size());
  }
}

// Note ids are accepted with or without hyphens, in braces or with a lowercase urn:uuid: prefix,
// and upper-case hex is lowered before the backend sees it. Failures are -32603 errors, and each
// read takes the caller once even when it fails.
TEST(Serving, ResourceReads) {
  const std::string note_uuid(kNoteId);
  struct Case {
    std::string uri;
    std::string text;  // empty: `error` instead
    std::string error;
    std::vector<std::string> calls;
  };
  const std::string get_note = "get_note " + note_uuid;
  // The board cases reuse the note's UUID; the fake answers any id with its one board.
  const std::string get_board = "get_board " + note_uuid;
  const Case cases[] = {
      {"qel://note/" + note_uuid, kNoteResource, "", {get_note}},
      {"qel://note/11111111111141118111111111111111", kNoteResource, "", {get_note}},
      {"qel://note/{" + note_uuid + "}", kNoteResource, "", {get_note}},
      {"qel://note/urn:uuid:" + note_uuid, kNoteResource, "", {get_note}},
      {"qel://note/11111111-1111-4111-8111-11111111111A",
       kNoteResource,
       "",
       {"get_note 11111111-1111-4111-8111-11111111111a"}},
      {"qel://board/" + note_uuid, kBoardResource, "", {get_board}},
      {"qel://board/{" + note_uuid + "}", kBoardResource, "", {get_board}},
      {"qel://search?q=cats", kHitResource, "", {"search [cats] 20"}},
      {"qel://search?q=", kHitResource, "", {"search [] 20"}},
      {"qel://search?q=%41+b#f", kHitResource, "", {"search [%41+b#f] 20"}},
      {"qel://note/", "", "invalid argument: invalid UUID: ", {}},
      {"qel://note/{id}", "", "invalid argument: invalid UUID: {id}", {}},
      {"qel://note/" + note_uuid + "/", "", "invalid argument: invalid UUID: " + note_uuid + "/", {}},
      {"qel://note/" + note_uuid + "?x=1", "", "invalid argument: invalid UUID: " + note_uuid + "?x=1", {}},
      {"qel://note/urn:uuid:" + note_uuid.substr(1),
       "",
       "invalid argument: invalid UUID: urn:uuid:" + note_uuid.substr(1),
       {}},
      {"qel://note/URN:UUID:" + note_uuid, "", "invalid argument: invalid UUID: URN:UUID:" + note_uuid, {}},
      {"qel://note/ " + note_uuid, "", "invalid argument: invalid UUID:  " + note_uuid, {}},
      {"qel://board/x", "", "invalid argument: invalid UUID: x", {}},
      {"QEL://note/" + note_uuid, "", "not found: unknown resource URI: QEL://note/" + note_uuid, {}},
      {"qel://notes/" + note_uuid, "", "not found: unknown resource URI: qel://notes/" + note_uuid, {}},
      {"qel://search", "", "not found: unknown resource URI: qel://search", {}},
      {"", "", "not found: unknown resource URI: ", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.uri);
    McpClient c;
    fill(*c.backend);
    c.handshake();
    std::string params = R"({"uri":)" + json::to_compact(json::Value(k.uri)) + "}";
    std::string want = k.text.empty() ? error_answer(-32603, k.error)
                                      : R"("result":{"contents":[{"uri":)" + json::to_compact(json::Value(k.uri)) +
                                            R"(,"mimeType":"application/json","text":)" +
                                            json::to_compact(json::Value(k.text)) + "}]}";
    EXPECT_EQ(c.call("resources/read", params), want);
    EXPECT_EQ(c.backend->calls(), k.calls);
    EXPECT_EQ(c.caller_copies.load(), 1);
  }
}

// Scopes are checked before the id is parsed, so a bad UUID still reports the missing scope. An
// unknown URI reports not found even with no scopes, so the URI kind is matched first.
TEST(Serving, ResourceScopesAndBackendErrors) {
  const std::string note_uuid(kNoteId);
  struct Case {
    std::set<std::string, std::less<>> scopes;
    std::string uri;
    std::string answer;
  };
  const Case cases[] = {
      {{"boards:read"}, "qel://note/not-a-uuid", error_answer(-32603, "missing scope: notes:read")},
      {{"boards:read"}, "qel://search?q=x", error_answer(-32603, "missing scope: notes:read")},
      {{"notes:read"}, "qel://board/" + note_uuid, error_answer(-32603, "missing scope: boards:read")},
      {{"notes:*", "Notes:read"}, "qel://note/" + note_uuid, error_answer(-32603, "missing scope: notes:read")},
      {{}, "qel://nothing", error_answer(-32603, "not found: unknown resource URI: qel://nothing")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.uri);
    McpClient c(k.scopes);
    c.handshake();
    EXPECT_EQ(c.call("resources/read", R"({"uri":")" + k.uri + "\"}"), k.answer);
    EXPECT_TRUE(c.backend->calls().empty());
  }
  // Either wildcard alone grants board reads.
  for (const char* wildcard : {"*", "mcp:*"}) {
    McpClient c({wildcard});
    fill(*c.backend);
    c.handshake();
    EXPECT_TRUE(c.call("resources/read", R"({"uri":"qel://board/)" + note_uuid + "\"}").starts_with(R"("result":)"));
  }
  McpClient c;
  c.backend->failure = CoreError::invalid_argument("search is not available");
  c.handshake();
  EXPECT_EQ(c.call("resources/read", R"({"uri":"qel://search?q=x"})"),
            error_answer(-32603, "invalid argument: search is not available"));
  // The failure can be changed between calls on the same client; backend errors become -32603
  // errors with the error's text.
  c.backend->failure = CoreError::not_found("note");
  EXPECT_EQ(c.call("resources/read", R"({"uri":"qel://note/)" + note_uuid + "\"}"),
            error_answer(-32603, "not found: note"));
}

// With hold set, backend operations wait at the gate; await_waiting(1) makes sure the get_note is
// parked. Clearing hold lets later operations through, and they must be answered while the first
// is still held. Opening the gate then releases its reply as the next line.
TEST(ServingConcurrent, AHeldBackendOperationDoesNotDelayAnotherRequest) {
  McpClient c;
  fill(*c.backend);
  c.handshake();
  c.backend->hold = true;
  c.session().send_line(
      R"({"jsonrpc":"2.0","id":"held","method":"tools/call","params":{"name":"qel.get_note","arguments":{"id":")" +
      std::string(kNoteId) + "\"}}}");
  ASSERT_TRUE(c.backend->gate.await_waiting(1));
  c.backend->hold = false;
  EXPECT_EQ(c.call("tools/call", R"({"name":"qel.link_init"})").substr(0, 9), R"("result":)");
  EXPECT_EQ(c.call("resources/read", R"({"uri":"qel://board/)" + std::string(kNoteId) + "\"}").substr(0, 9),
            R"("result":)");
  c.backend->gate.open();
  EXPECT_EQ(c.line(), R"({"jsonrpc":"2.0","id":"held",)" + tool_answer(kNoteText) + "}");
}

// All 1000 calls must be parked at the gate at once, so they run concurrently rather than one
// after another. Replies may come in any order, so they are compared as multisets, each id exactly
// once.
TEST(ServingConcurrent, ThousandToolCallsEachAnsweredOnce) {
  McpClient c;
  fill(*c.backend);
  c.handshake();
  c.backend->hold = true;
  constexpr int kCount = 1000;
  std::string batch;
  for (int i = 0; i < kCount; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"qel.get_board","arguments":{"id":")" + std::string(kBoardId) +
             "\"}}}\n";
  }
  // Written from its own thread so the main thread can wait for the operations to park while the
  // batch is still being written.
  std::thread sender([&] { c.session().send(batch); });
  ASSERT_TRUE(c.backend->gate.await_waiting(kCount));
  sender.join();
  c.backend->gate.open();
  std::multiset<std::string> got;
  for (int i = 0; i < kCount; ++i) {
    auto line = c.line();
    ASSERT_TRUE(line.has_value());
    got.insert(*line);
  }
  // The session ends cleanly with nothing left after the thousand replies.
  EXPECT_TRUE(c.session().finish().has_value());
  EXPECT_TRUE(c.session().rest().empty());
  std::multiset<std::string> want;
  for (int i = 0; i < kCount; ++i) {
    want.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + "," + tool_answer(kBoardText) + "}");
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.caller_copies.load(), kCount);
  EXPECT_FALSE(c.stray_output());
}

}  // namespace
}  // namespace qel::core
