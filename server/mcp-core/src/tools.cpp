#include "mcp_core/tools.hpp"

#include <chrono>
#include <cstddef>
#include <tuple>
#include <utility>

#include "mcp_core/base64.hpp"
#include "tool_binding.hpp"

namespace qel::core {
namespace {

namespace mcp = protocol::mcp;
using binding::tool;

// ---- The steps of the tools that do more than pass their arguments on -----

// The Backend takes the limit as a size.
std::tuple<std::string, std::size_t> search_step(const Caller&, mcp::SearchArgs& a) {
  return {std::move(a.query), static_cast<std::size_t>(a.limit)};
}

// The scope check, then the create-block body: type and content as given
// (the content is passed on undecoded), no parent, no position, no metadata.
Result<std::tuple<Uuid, protocol::CreateBlockBody>> append_block_step(const Caller& caller, mcp::AppendBlockArgs& a) {
  if (!has_scope(caller, "notes:write")) return std::unexpected(CoreError::missing_scope("notes:write"));
  protocol::CreateBlockBody body;
  body.block_type = std::move(a.block_type);
  body.content_b64 = std::move(a.content_b64);
  return std::tuple{a.note_id, std::move(body)};
}

// Text that is not Base64 fails the call before the upload.
Result<std::tuple<Uuid, Bytes>> upload_audio_step(const Caller&, mcp::UploadAudioArgs& a) {
  auto bytes = decode_base64(a.bytes_b64);
  if (!bytes) return std::unexpected(CoreError::invalid_argument(std::move(bytes.error())));
  // The text is no longer needed while the upload runs.
  std::string().swap(a.bytes_b64);
  return std::tuple{a.note_id, Bytes(std::move(*bytes))};
}

// Journal entries since the time of the call.
std::tuple<UtcTime> list_journal_step(const Caller&) { return {std::chrono::system_clock::now()}; }

// ---- The table ------------------------------------------------------------

// In listing order.
constexpr ToolRow kTools[] = {
    tool<&Backend::search, search_step>("qel.search", "Search qel notes by keyword or semantic query."),
    tool<&Backend::get_note, &mcp::GetNoteArgs::id>("qel.get_note", "Retrieve a single note by UUID."),
    tool<&Backend::delete_note, &mcp::DeleteNoteArgs::id>("qel.delete_note", "Delete a note by UUID."),
    tool<&Backend::list_blocks, &mcp::ListBlocksArgs::note_id>("qel.list_blocks", "List all blocks in a note."),
    tool<&Backend::append_block, append_block_step>("qel.append_block", "Append a new block to a note."),
    tool<&Backend::get_board, &mcp::GetBoardArgs::id>("qel.get_board", "Retrieve a single board by UUID."),
    tool<&Backend::delete_board, &mcp::DeleteBoardArgs::id>("qel.delete_board", "Delete a board by UUID."),
    tool<&Backend::download_audio, &mcp::DownloadAudioArgs::note_id>("qel.download_audio",
                                                                     "Download the encrypted audio blob for a note."),
    tool<&Backend::upload_audio, upload_audio_step>("qel.upload_audio", "Upload an encrypted audio blob for a note."),
    tool<&Backend::link_status, &mcp::LinkStatusArgs::code>("qel.link_status",
                                                            "Poll the status of a device-linking flow by PIN code."),
    tool<&Backend::link_info, &mcp::LinkInfoArgs::code>("qel.link_info",
                                                        "Get full info for a device-linking session by PIN code."),
    tool<&Backend::get_dek, &mcp::GetDekArgs::note_id>("qel.get_dek",
                                                       "Retrieve the encrypted DEK for a note (shares flow)."),
    // It reads `board_id`, so it advertises the record it reads: a client
    // following the empty schema could never call it.
    tool<&Backend::list_notes, binding::whole<mcp::NotesQuery>>("qel.list_notes", "List all notes."),
    tool<&Backend::list_boards>("qel.list_boards", "List all boards."),
    tool<&Backend::open_today_journal>("qel.open_today_journal", "Open or create today's journal entry."),
    tool<&Backend::list_journal, list_journal_step>("qel.list_journal", "List recent journal entries."),
    tool<&Backend::link_init>("qel.link_init", "Initiate a device-linking flow and get a PIN code."),
};

constexpr bool names_are_distinct() {
  for (std::size_t i = 0; i < std::size(kTools); ++i)
    for (std::size_t j = i + 1; j < std::size(kTools); ++j)
      if (kTools[i].name == kTools[j].name) return false;
  return true;
}
static_assert(names_are_distinct(), "find_tool takes the first row of a name");

}  // namespace

std::span<const ToolRow> tool_rows() { return kTools; }

const ToolRow* find_tool(std::string_view name) {
  for (const ToolRow& row : kTools) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::vector<ToolDescriptor> tool_table() {
  std::vector<ToolDescriptor> table;
  table.reserve(std::size(kTools));
  for (const ToolRow& row : kTools) {
    table.push_back(
        {row.name, row.description, row.arguments ? input_schema_for(*row.arguments) : empty_input_schema()});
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
