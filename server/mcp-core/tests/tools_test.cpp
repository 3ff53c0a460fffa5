/*
 * Checks the tool table and its pieces: the listed descriptors against a golden file, exact name
 * lookup, each row's handler reaching the backend operation of its name, the error a row gives for
 * missing arguments, which rows are flagged small, and the exact input schema of each argument
 * record. Handlers are driven to completion on a private io_context by run_row, against an
 * UnimplementedBackend whose every operation fails with a "not implemented" error. Because of
 * that, a handler that reaches its operation shows it through the text of the outcome, so no
 * recording backend is needed here.
 */
#include "mcp_core/tools.hpp"

#include <exception>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "qel_testing/files.hpp"

namespace qel::core {
namespace {

namespace mcp = protocol::mcp;

TEST(ToolsList, MatchesGolden) {
  // ASSERT_FALSE on empty makes a missing or unreadable file fail outright instead of comparing
  // against "". The comparison is on compact text, so member order and number forms must match
  // byte for byte.
  const std::string golden = qel::testing::read_file(std::string(QEL_TEST_DATA_DIR) + "/tools_list.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(json::to_compact(tools_list_array()), golden);
}

// Two fresh tables must agree field by field, and rebuilding the array from them must equal the
// shared array.
TEST(ToolsList, FreshTableEqualsTheSharedArray) {
  const auto first = tool_table();
  const auto second = tool_table();
  ASSERT_EQ(first.size(), tool_rows().size());
  ASSERT_EQ(second.size(), tool_rows().size());
  json::Array again;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].input_schema, second[i].input_schema);
    again.push_back(tool_descriptor_to_value(first[i]));
  }
  EXPECT_EQ(json::Value(again), tools_list_array());
  // Equal addresses show that tools_list_array returns the same object on each call rather than a
  // new copy.
  EXPECT_EQ(&tools_list_array(), &tools_list_array());
}

TEST(ToolsList, DescriptorsCarryOnlyNameDescriptionAndSchema) {
  for (const json::Value& tool : tools_list_array().as_array()) {
    const json::Object& o = tool.as_object();
    std::set<std::string> keys;
    for (const auto& [k, v] : o) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"description", "inputSchema", "name"}));
    EXPECT_TRUE(o.find("description")->is_string());
    EXPECT_TRUE(o.find("inputSchema")->is_object());
  }
}

// Recurses through arrays and object members at any depth, stopping at scalars. where names the
// tool in each failure.
void expect_no_member_named(const json::Value& v, const std::string& where) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) expect_no_member_named(e, where);
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) {
      EXPECT_NE(k, "additionalProperties") << where;
      EXPECT_NE(k, "definitions") << where;
      EXPECT_NE(k, "$ref") << where;
      expect_no_member_named(e, where);
    }
  }
}

TEST(ToolsList, SchemasHoldNoExtraMembers) {
  for (const ToolDescriptor& t : tool_table()) {
    expect_no_member_named(json::Value(t.input_schema), std::string(t.name));
    // Only the top level is checked for description, since properties carry their own
    // descriptions.
    EXPECT_FALSE(t.input_schema.contains("description")) << t.name;
  }
}

TEST(ToolsList, ToolsWithoutRecordHaveTheEmptySchema) {
  const char* names[] = {"qel.list_boards", "qel.open_today_journal", "qel.list_journal", "qel.link_init"};
  for (const ToolDescriptor& t : tool_table()) {
    bool empty = false;
    // Linear match against the four tools whose rows have no argument record.
    for (const char* n : names) empty = empty || t.name == n;
    if (empty)
      EXPECT_EQ(json::to_compact(t.input_schema), R"({"properties":{},"type":"object"})") << t.name;
    else
      EXPECT_TRUE(t.input_schema.contains("$schema")) << t.name;
  }
  EXPECT_EQ(json::to_compact(empty_input_schema()), R"({"properties":{},"type":"object"})");
}

TEST(ToolsList, ListNotesAdvertisesTheRecordItNeeds) {
  const ToolRow* list_notes = find_tool("qel.list_notes");
  ASSERT_NE(list_notes, nullptr);
  ASSERT_NE(list_notes->arguments, nullptr);
  EXPECT_EQ(json::to_compact(input_schema_for(*list_notes->arguments)),
            R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{"board_id":{)"
            R"("description":"The UUID of the board whose notes are listed.","format":"uuid","type":"string"}},)"
            R"("required":["board_id"],"title":"NotesQuery","type":"object"})");
  // What the schema requires is exactly what the reader needs.
  auto missing = mcp::args_from_value<mcp::NotesQuery>({});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `board_id`");
}

TEST(ToolNames, EveryListedNameIsFoundAndNoOther) {
  for (const ToolDescriptor& t : tool_table()) {
    const ToolRow* found = find_tool(t.name);
    ASSERT_NE(found, nullptr) << t.name;
    EXPECT_EQ(found->name, t.name);
    // qel.search has 10 characters and qel.open_today_journal has 22, the two bounds checked here.
    EXPECT_GE(t.name.size(), 10u);
    EXPECT_LE(t.name.size(), 22u);
  }
  // Near misses in case, whitespace, separator, prefix and plural must all miss, which shows the
  // lookup is exact.
  const char* unknown[] = {"",
                           "qel.",
                           "search",
                           "QEL.search",
                           "qel.Search",
                           "qel.search ",
                           " qel.search",
                           "qel.search\n",
                           "qel_search",
                           "qel.list_journals",
                           "qel.link",
                           "qel.get_notes"};
  for (const char* n : unknown) EXPECT_EQ(find_tool(n), nullptr) << n;
}

// ---- Rows and their handlers -----------------------------------------------

ToolOutcome run_row(const ToolRow& row, Backend& backend, const Caller& caller, json::Object arguments) {
  asio::io_context io;
  std::optional<ToolOutcome> out;
  asio::co_spawn(io, row.handler(backend, caller, std::move(arguments)), [&](std::exception_ptr e, ToolOutcome o) {
    if (e) std::rethrow_exception(e);
    out = std::move(o);
  });
  io.run();
  return std::move(*out);
}

// Arguments that read as the record: every field given a value of its kind
// (text that is also valid Base64).
json::Object arguments_for(const mcp::RecordInfo& record) {
  json::Object args;
  for (const mcp::FieldInfo& f : record.fields) {
    switch (f.kind) {
      case mcp::FieldKind::Uuid:
        // A well-formed UUID, so Uuid fields parse.
        args.insert_or_assign(std::string(f.name), "67e55044-10b1-426f-9247-bb680e5fe0c8");
        break;
      // Valid Base64, so the same text serves for plain text fields and for Base64 ones.
      case mcp::FieldKind::Text: args.insert_or_assign(std::string(f.name), "aGk="); break;
      case mcp::FieldKind::Unsigned: args.insert_or_assign(std::string(f.name), std::uint64_t{3}); break;
    }
  }
  return args;
}

TEST(ToolRows, EachReachesTheOperationOfItsNameAndNoArgumentsItDoesNotRead) {
  UnimplementedBackend backend;
  Caller caller;
  caller.scopes = {"*"};
  ASSERT_FALSE(tool_rows().empty());
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(std::string(row.name));
    ASSERT_TRUE(row.name.starts_with("qel."));
    // Drops the four characters of "qel.": qel.get_dek gives get_dek, which is the name
    // UnimplementedBackend reports.
    const std::string operation(row.name.substr(4));
    json::Object args;
    if (row.arguments) {
      args = arguments_for(*row.arguments);
    } else {
      // Whatever a tool without a record is given goes unread.
      args.insert_or_assign("id", json::Array{json::Value(), json::Object{}});
    }
    const ToolOutcome reached = run_row(row, backend, caller, std::move(args));
    ASSERT_TRUE(reached.has_value()) << reached.error().message;
    // The backend's failure comes back as a successful outcome holding error-flagged tool text,
    // not as an RPC error.
    EXPECT_EQ(*reached, tool_text("not implemented: " + operation, true));
  }
}

TEST(ToolRows, ThoseWithARecordReadTheRecordTheyAdvertise) {
  UnimplementedBackend backend;
  const Caller caller;
  for (const ToolRow& row : tool_rows()) {
    if (!row.arguments) continue;
    SCOPED_TRACE(std::string(row.name));
    // The first required field in declaration order is the one reported missing.
    std::string first_required;
    for (const mcp::FieldInfo& f : row.arguments->fields) {
      // A field without a default value is required.
      if (!f.default_value) {
        first_required = std::string(f.name);
        break;
      }
    }
    // Every row with a record is expected to have at least one required field.
    ASSERT_FALSE(first_required.empty());
    // An empty object lacks every field, so only the first required one is reported, as invalid
    // params.
    const ToolOutcome missing = run_row(row, backend, caller, json::Object{});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, rpc::kInvalidParams);
    EXPECT_EQ(missing.error().message, "missing field `" + first_required + "`");
  }
}

TEST(ToolRows, OnlyToolsWithoutListsOrBytesAreLight) {
  const std::set<std::string_view> heavy = {"qel.list_blocks", "qel.download_audio", "qel.upload_audio",
                                            "qel.list_notes",  "qel.list_boards",    "qel.list_journal",
                                            "qel.search"};
  // stays_small must be true exactly for rows outside the heavy set, in both directions.
  for (const ToolRow& row : tool_rows()) EXPECT_EQ(row.stays_small, !heavy.contains(row.name)) << row.name;
}

TEST(UnimplementedBackend, FailsAsOtherWithoutACause) {
  UnimplementedBackend backend;
  const Caller caller;
  asio::io_context io;
  std::optional<Result<Bytes>> out;
  // Calls an operation the base class leaves unimplemented, to check the error it fails with.
  asio::co_spawn(io, backend.download_audio(caller, Uuid{}), [&](std::exception_ptr e, Result<Bytes> r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error().kind(), CoreError::Kind::Other);
  EXPECT_EQ(error_text(out->error()), "not implemented: download_audio");
  EXPECT_EQ(error_source(out->error()), nullptr);
}

// ---- Input schemas ---------------------------------------------------------

TEST(InputSchema, SearchArgsAsDocumented) {
  EXPECT_EQ(json::to_compact(input_schema_for<mcp::SearchArgs>()),
            R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{"limit":{"default":20,)"
            R"("description":"Maximum number of results to return. Defaults to 20.","format":"uint",)"
            R"("minimum":0.0,"type":"integer"},"query":{"description":"The search query string.",)"
            R"("type":"string"}},"required":["query"],"title":"SearchArgs","type":"object"})");
  // minimum is held as a double and default as an unsigned integer, which is why the compact text
  // shows 0.0 and 20.
  const json::Object schema = input_schema_for<mcp::SearchArgs>();
  const json::Object& limit = schema.find("properties")->as_object().find("limit")->as_object();
  EXPECT_TRUE(limit.find("minimum")->is_double());
  EXPECT_TRUE(limit.find("default")->is_uint());
}

TEST(InputSchema, ObjectSchemasOfEveryRecord) {
  struct Case {
    const mcp::RecordInfo& record;
    const char* want;
  } cases[] = {
      {mcp::record_info<mcp::GetNoteArgs>(),
       R"({"properties":{"id":{"description":"The UUID of the note to retrieve.","format":"uuid","type":"string"}},)"
       R"("required":["id"],"type":"object"})"},
      {mcp::record_info<mcp::AppendBlockArgs>(),
       R"({"properties":{"block_type":{"description":"Block type, e.g. \"text\", \"heading\", \"code\".",)"
       R"("type":"string"},"content_b64":{"description":"Base64-encoded block content.","type":"string"},)"
       R"("note_id":{"description":"The UUID of the note to append a block to.","format":"uuid","type":"string"}},)"
       R"("required":["block_type","content_b64","note_id"],"type":"object"})"},
      {mcp::record_info<mcp::UploadAudioArgs>(),
       R"({"properties":{"bytes_b64":{"description":"Base64-encoded audio bytes.","type":"string"},)"
       R"("note_id":{"description":"UUID of the note to attach the audio blob to.","format":"uuid",)"
       R"("type":"string"}},"required":["bytes_b64","note_id"],"type":"object"})"},
      {mcp::record_info<mcp::ListJournalArgs>(),
       R"({"properties":{"since":{"description":"ISO-8601 timestamp; only entries since this date are returned.",)"
       R"("type":"string"}},"required":["since"],"type":"object"})"},
      {mcp::record_info<mcp::MoveToBoardArgs>(),
       R"({"properties":{"board_id":{"description":"The UUID of the destination board.","format":"uuid",)"
       R"("type":"string"},"note_id":{"description":"The UUID of the note to move.","format":"uuid",)"
       R"("type":"string"}},"required":["board_id","note_id"],"type":"object"})"},
      {mcp::record_info<mcp::MoveBlockArgs>(),
       R"({"properties":{"id":{"description":"The UUID of the block to move.","format":"uuid","type":"string"}},)"
       R"("required":["id"],"type":"object"})"},
      {mcp::record_info<mcp::PatchBlockArgs>(),
       R"({"properties":{"id":{"description":"The UUID of the block to patch.","format":"uuid","type":"string"}},)"
       R"("required":["id"],"type":"object"})"},
      {mcp::record_info<mcp::DeleteBlockArgs>(),
       R"({"properties":{"id":{"description":"The UUID of the block to delete.","format":"uuid","type":"string"}},)"
       R"("required":["id"],"type":"object"})"},
  };
  for (const auto& c : cases) {
    // argument_schema gives the bare object schema without $schema and title; input_schema_for
    // adds both, with the record's name as title.
    EXPECT_EQ(json::to_compact(argument_schema(c.record)), c.want) << c.record.name;
    json::Object root = input_schema_for(c.record);
    EXPECT_EQ(root.find("title")->as_string(), c.record.name);
    EXPECT_EQ(root.find("$schema")->as_string(), kDraft07MetaSchema);
  }
}

TEST(InputSchema, LinkStatusAndLinkInfoDifferOnlyInTitle) {
  json::Object status = input_schema_for<mcp::LinkStatusArgs>();
  json::Object info = input_schema_for<mcp::LinkInfoArgs>();
  // The two differ only in title, so resetting both titles to "" must make them equal.
  EXPECT_NE(status, info);
  status.insert_or_assign("title", "");
  info.insert_or_assign("title", "");
  EXPECT_EQ(status, info);
}

TEST(InputSchema, BuildingSteps) {
  json::Object schema;
  add_argument_property(schema, "b", false, json::Object{});
  add_argument_property(schema, "a", false, json::Object{});
  add_argument_property(schema, "c", true, json::Object{});
  json::Object replaced;
  replaced.insert_or_assign("type", "string");
  // Adding b again replaces its schema in place. The true flag keeps c out of required, and b is
  // listed there once even though it was added twice.
  add_argument_property(schema, "b", false, replaced);
  EXPECT_EQ(json::to_compact(schema), R"({"properties":{"a":{},"b":{"type":"string"},"c":{}},"required":["a","b"]})");

  EXPECT_EQ(json::to_compact(set_schema_description(json::Object{}, "")), "{}");
  EXPECT_EQ(json::to_compact(set_schema_description(json::Object{}, "d")), R"({"description":"d"})");
  // No default adds nothing, while an explicit null Value adds "default":null.
  EXPECT_EQ(json::to_compact(set_schema_default(json::Object{}, std::nullopt)), "{}");
  EXPECT_EQ(json::to_compact(set_schema_default(json::Object{}, json::Value())), R"({"default":null})");
}

}  // namespace
}  // namespace qel::core
