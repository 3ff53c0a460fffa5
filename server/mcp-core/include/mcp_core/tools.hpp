// The seventeen tools as tools/list describes them, and the draft-07 input
// schemas built from the argument records.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/mcp/args.hpp"

namespace qel::core {

// In listing order.
enum class Tool {
  Search,
  GetNote,
  DeleteNote,
  ListBlocks,
  AppendBlock,
  GetBoard,
  DeleteBoard,
  DownloadAudio,
  UploadAudio,
  LinkStatus,
  LinkInfo,
  GetDek,
  ListNotes,
  ListBoards,
  OpenTodayJournal,
  ListJournal,
  LinkInit,
};

inline constexpr std::size_t kToolCount = 17;

// The tool of that exact name (case-sensitive, no trimming), if any.
std::optional<Tool> find_tool(std::string_view name);
std::string_view tool_name(Tool tool);

struct ToolDescriptor {
  std::string_view name;
  std::string_view description;
  json::Object input_schema;
};

// The seventeen descriptors in listing order, built anew.
std::vector<ToolDescriptor> tool_table();

// {"description": ..., "inputSchema": ..., "name": ...}
json::Value tool_descriptor_to_value(const ToolDescriptor& tool);

// The `tools` array of the tools/list answer. The table never changes while
// the program runs, so it is built once, on first use, and shared read-only.
const json::Value& tools_list_array();

// ---- Input schemas ---------------------------------------------------------

inline constexpr std::string_view kDraft07MetaSchema = "http://json-schema.org/draft-07/schema#";

// Advertised by the tools that take no argument record: {"properties": {},
// "type": "object"}.
json::Object empty_input_schema();

// The object schema of a record: `type` "object", `properties`, `required`.
json::Object argument_schema(const protocol::mcp::RecordInfo& record);

// The draft-07 root schema of a record: its object schema with `$schema` and
// `title` (the record's name).
json::Object input_schema_for(const protocol::mcp::RecordInfo& record);

template <class T>
json::Object input_schema_for() {
  return input_schema_for(protocol::mcp::record_info<T>());
}

// Puts `property` into `properties` under `name` (replacing one already
// there) and, unless the field has a default, `name` into the sorted,
// duplicate-free `required`.
void add_argument_property(json::Object& schema, std::string_view name, bool has_default, json::Object property);

// `description` set to `text`; an empty text leaves the schema as it is.
json::Object set_schema_description(json::Object schema, std::string_view text);
// `default` set to the value; none leaves the schema as it is.
json::Object set_schema_default(json::Object schema, std::optional<json::Value> value);

}  // namespace qel::core
