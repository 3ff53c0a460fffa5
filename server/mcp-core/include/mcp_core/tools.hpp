// The tool table: one row per tool, with what tools/list says of it and the
// handler that serves its calls; and the draft-07 input schemas built from
// the argument records.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mcp_core/core.hpp"
#include "mcp_rpc/handler.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/mcp/args.hpp"

namespace qel::core {

// A tools/call result as it is answered:
// {"content":[{"type":"text","text":...}],"isError":...}, its text written
// already escaped, straight from the tool's answer (or written piece by
// piece to the output, for bytes too many to hold as text).
struct ToolResult {
  rpc::RawJson json;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// The result with `text` as its text item.
ToolResult tool_text(std::string_view text, bool is_error);

// A tool result, or -32602 for arguments that do not read as the tool's
// record.
using ToolOutcome = std::expected<ToolResult, rpc::RpcError>;

// Reads the arguments, calls the Backend and renders its answer. The Caller
// is borrowed until the awaitable completes.
using ToolHandler = asio::awaitable<ToolOutcome> (*)(Backend& backend, const Caller& caller, json::Object arguments);

struct ToolRow {
  std::string_view name;
  std::string_view description;
  // The record the handler reads and the schema advertises; none for a tool
  // that reads no arguments and advertises the empty schema.
  const protocol::mcp::RecordInfo* arguments;
  ToolHandler handler;
  // Its answer and arguments stay small whatever the data holds (no list,
  // no bytes): it may be served on the loop that reads the input.
  bool stays_small;
};

// Every tool, in listing order.
std::span<const ToolRow> tool_rows();

// The row of that exact name (case-sensitive, no trimming), or none.
const ToolRow* find_tool(std::string_view name);

struct ToolDescriptor {
  std::string_view name;
  std::string_view description;
  json::Object input_schema;
};

// One descriptor per row in listing order, built anew.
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
