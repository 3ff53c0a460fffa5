#include <array>

#include "mcp_core/tools.hpp"

namespace qel::core {
namespace {

namespace mcp = protocol::mcp;

struct ToolRow {
  Tool tool;
  std::string_view name;
  std::string_view description;
  // The argument record whose schema is advertised; none for the empty schema.
  const mcp::RecordInfo& (*record)();
};

constexpr std::array<ToolRow, kToolCount> kTools{{
    {Tool::Search, "qel.search", "Search qel notes by keyword or semantic query.", &mcp::record_info<mcp::SearchArgs>},
    {Tool::GetNote, "qel.get_note", "Retrieve a single note by UUID.", &mcp::record_info<mcp::GetNoteArgs>},
    {Tool::DeleteNote, "qel.delete_note", "Delete a note by UUID.", &mcp::record_info<mcp::DeleteNoteArgs>},
    {Tool::ListBlocks, "qel.list_blocks", "List all blocks in a note.", &mcp::record_info<mcp::ListBlocksArgs>},
    {Tool::AppendBlock, "qel.append_block", "Append a new block to a note.",
     &mcp::record_info<mcp::AppendBlockArgs>},
    {Tool::GetBoard, "qel.get_board", "Retrieve a single board by UUID.", &mcp::record_info<mcp::GetBoardArgs>},
    {Tool::DeleteBoard, "qel.delete_board", "Delete a board by UUID.", &mcp::record_info<mcp::DeleteBoardArgs>},
    {Tool::DownloadAudio, "qel.download_audio", "Download the encrypted audio blob for a note.",
     &mcp::record_info<mcp::DownloadAudioArgs>},
    {Tool::UploadAudio, "qel.upload_audio", "Upload an encrypted audio blob for a note.",
     &mcp::record_info<mcp::UploadAudioArgs>},
    {Tool::LinkStatus, "qel.link_status", "Poll the status of a device-linking flow by PIN code.",
     &mcp::record_info<mcp::LinkStatusArgs>},
    {Tool::LinkInfo, "qel.link_info", "Get full info for a device-linking session by PIN code.",
     &mcp::record_info<mcp::LinkInfoArgs>},
    {Tool::GetDek, "qel.get_dek", "Retrieve the encrypted DEK for a note (shares flow).",
     &mcp::record_info<mcp::GetDekArgs>},
    // It needs `board_id`, so it advertises the record it reads: a client
    // following the empty schema could never call it.
    {Tool::ListNotes, "qel.list_notes", "List all notes.", &mcp::record_info<mcp::NotesQuery>},
    {Tool::ListBoards, "qel.list_boards", "List all boards.", nullptr},
    {Tool::OpenTodayJournal, "qel.open_today_journal", "Open or create today's journal entry.", nullptr},
    {Tool::ListJournal, "qel.list_journal", "List recent journal entries.", nullptr},
    {Tool::LinkInit, "qel.link_init", "Initiate a device-linking flow and get a PIN code.", nullptr},
}};

constexpr bool rows_follow_enum_order() {
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    if (static_cast<std::size_t>(kTools[i].tool) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum_order(), "tool_name indexes the rows by Tool");

}  // namespace

std::optional<Tool> find_tool(std::string_view name) {
  for (const ToolRow& row : kTools) {
    if (row.name == name) return row.tool;
  }
  return std::nullopt;
}

std::string_view tool_name(Tool tool) { return kTools[static_cast<std::size_t>(tool)].name; }

std::vector<ToolDescriptor> tool_table() {
  std::vector<ToolDescriptor> table;
  table.reserve(kTools.size());
  for (const ToolRow& row : kTools) {
    table.push_back({row.name, row.description, row.record ? input_schema_for(row.record()) : empty_input_schema()});
  }
  return table;
}

json::Value tool_descriptor_to_value(const ToolDescriptor& tool) {
  json::Object o;
  o.insert_or_assign("description", tool.description);
  o.insert_or_assign("inputSchema", tool.input_schema);
  o.insert_or_assign("name", tool.name);
  return o;
}

const json::Value& tools_list_array() {
  static const json::Value tools = [] {
    json::Array a;
    for (const ToolDescriptor& t : tool_table()) a.push_back(tool_descriptor_to_value(t));
    return json::Value(std::move(a));
  }();
  return tools;
}

}  // namespace qel::core
