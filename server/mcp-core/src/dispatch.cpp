#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "mcp_core/base64.hpp"
#include "mcp_core/server.hpp"
#include "mcp_core/tools.hpp"
#include "qel/protocol/mcp/args.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"
#include "tools/blocks.hpp"

namespace qel::core {
namespace {

namespace mcp = protocol::mcp;
using ToolOutcome = std::expected<ToolResult, rpc::RpcError>;

template <class T>
std::expected<T, rpc::RpcError> parse_tool_args(json::Object args) {
  auto record = mcp::args_from_value<T>(std::move(args));
  if (!record) return std::unexpected(rpc::RpcError{rpc::kInvalidParams, std::move(record.error())});
  return std::move(*record);
}

// Room for the text, and for the escapes and the envelope that the tool
// result adds around it in the same buffer: pretty JSON escaped once more
// grows by about an eighth (every line feed and quote), more with escaped
// text inside; a buffer that must grow after all is copied and doubled.
std::size_t with_room(std::size_t text_size) { return text_size + text_size / 4 + 256; }

// The pretty text of the record's JSON value (keys sorted), written straight
// from the record.
template <class T>
ToolResult text_of(const T& value) {
  std::string text;
  text.reserve(with_room(protocol::sorted_pretty_size_hint(value)));
  protocol::write_json_pretty_sorted(text, value);
  return ToolResult{std::move(text), false};
}

ToolResult text_of(const Bytes& bytes) {
  json::Array out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.emplace_back(std::uint64_t{b});
  std::string text;
  text.reserve(with_room(bytes.size() * 6 + 4));
  json::write_pretty(text, json::Value(std::move(out)));
  return ToolResult{std::move(text), false};
}

ToolResult failed(const CoreError& e) { return ToolResult{error_text(e), true}; }

template <class T>
ToolResult finish(const Result<T>& r) {
  if (!r) return failed(r.error());
  return text_of(*r);
}

ToolResult finish(const Result<void>& r) {
  if (!r) return failed(r.error());
  return ToolResult{"ok", false};
}

// Reads the tool's record, or ends the call with the reader's -32602.
#define QEL_READ_ARGS(Type, var)                                 \
  auto var = parse_tool_args<Type>(std::move(args));             \
  if (!var) co_return std::unexpected(std::move(var.error()))

}  // namespace

asio::awaitable<ToolOutcome> run_tool(const ToolServer& server, std::string name,
                                      std::optional<json::Object> arguments) {
  const Caller caller = server.caller();
  json::Object args = arguments ? std::move(*arguments) : json::Object();
  const std::optional<Tool> tool = find_tool(name);
  if (!tool) co_return std::unexpected(rpc::RpcError{rpc::kInvalidParams, "unknown tool: " + name});
  Backend& backend = server.backend();

  switch (*tool) {
    case Tool::Search: {
      QEL_READ_ARGS(mcp::SearchArgs, a);
      auto op = backend.search(caller, std::move(a->query), static_cast<std::size_t>(a->limit));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::GetNote: {
      QEL_READ_ARGS(mcp::GetNoteArgs, a);
      auto op = backend.get_note(caller, a->id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::DeleteNote: {
      QEL_READ_ARGS(mcp::DeleteNoteArgs, a);
      auto op = backend.delete_note(caller, a->id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::ListBlocks: {
      QEL_READ_ARGS(mcp::ListBlocksArgs, a);
      auto op = backend.list_blocks(caller, a->note_id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::AppendBlock: {
      QEL_READ_ARGS(mcp::AppendBlockArgs, a);
      auto body = append_block_body(caller, *a);
      if (!body) co_return failed(body.error());
      auto op = backend.append_block(caller, a->note_id, std::move(*body));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::GetBoard: {
      QEL_READ_ARGS(mcp::GetBoardArgs, a);
      auto op = backend.get_board(caller, a->id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::DeleteBoard: {
      QEL_READ_ARGS(mcp::DeleteBoardArgs, a);
      auto op = backend.delete_board(caller, a->id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::DownloadAudio: {
      QEL_READ_ARGS(mcp::DownloadAudioArgs, a);
      auto op = backend.download_audio(caller, a->note_id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::UploadAudio: {
      QEL_READ_ARGS(mcp::UploadAudioArgs, a);
      auto bytes = decode_base64(a->bytes_b64);
      if (!bytes) co_return failed(CoreError::invalid_argument(std::move(bytes.error())));
      std::string().swap(a->bytes_b64);
      auto op = backend.upload_audio(caller, a->note_id, std::move(*bytes));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::LinkStatus: {
      QEL_READ_ARGS(mcp::LinkStatusArgs, a);
      auto op = backend.link_status(caller, std::move(a->code));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::LinkInfo: {
      QEL_READ_ARGS(mcp::LinkInfoArgs, a);
      auto op = backend.link_info(caller, std::move(a->code));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::GetDek: {
      QEL_READ_ARGS(mcp::GetDekArgs, a);
      auto op = backend.get_dek(caller, a->note_id);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::ListNotes: {
      QEL_READ_ARGS(mcp::NotesQuery, a);
      auto op = backend.list_notes(caller, std::move(*a));
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::ListBoards: {
      auto op = backend.list_boards(caller);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::OpenTodayJournal: {
      auto op = backend.open_today_journal(caller);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::ListJournal: {
      auto op = backend.list_journal(caller, std::chrono::system_clock::now());
      auto r = co_await std::move(op);
      co_return finish(r);
    }
    case Tool::LinkInit: {
      auto op = backend.link_init(caller);
      auto r = co_await std::move(op);
      co_return finish(r);
    }
  }
  co_return std::unexpected(rpc::RpcError{rpc::kInvalidParams, "unknown tool: " + name});
}

rpc::RawJson tool_result_json(const ToolResult& result) { return tool_result_json(ToolResult(result)); }

rpc::RawJson tool_result_json(ToolResult&& result) {
  std::string out = std::move(result.text);
  json::wrap_string_in_place(out, R"({"content":[{"type":"text","text":)");
  out.append(result.is_error ? R"(}],"isError":true})" : R"(}],"isError":false})");
  return rpc::RawJson{std::move(out)};
}

}  // namespace qel::core
