/*
 * Implements every Backend operation as a coroutine that completes with an error of kind Other.
 * The message is "not implemented: " followed by the operation's name, and each call ignores all
 * of its arguments.
 */
#include <string>

#include "mcp_core/core.hpp"

namespace qel::core {
namespace {

// The kind is Other, so error_text gives this message with no prefix, such as "not implemented:
// search".
CoreError not_implemented(const char* operation) {
  return CoreError::other(Error(std::string("not implemented: ") + operation));
}

}  // namespace

// As coroutines, these fail only when awaited; the tool binding then turns the error into an
// error-flagged tool result.
RecordOp<std::vector<protocol::NoteMetadata>> UnimplementedBackend::list_notes(const Caller&, protocol::NotesQuery) {
  co_return std::unexpected(not_implemented("list_notes"));
}
Op<void> UnimplementedBackend::delete_note(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("delete_note"));
}
RecordOp<protocol::LinkStatusResponse> UnimplementedBackend::link_status(const Caller&, std::string) {
  co_return std::unexpected(not_implemented("link_status"));
}
RecordOp<std::vector<protocol::BlockDto>> UnimplementedBackend::list_blocks(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("list_blocks"));
}
RecordOp<std::vector<protocol::BoardResponse>> UnimplementedBackend::list_boards(const Caller&) {
  co_return std::unexpected(not_implemented("list_boards"));
}
// The bytes are taken by value and dropped unread.
Op<void> UnimplementedBackend::upload_audio(const Caller&, Uuid, Bytes) {
  co_return std::unexpected(not_implemented("upload_audio"));
}
RecordOp<protocol::BlockDto> UnimplementedBackend::append_block(const Caller&, Uuid, protocol::CreateBlockBody) {
  co_return std::unexpected(not_implemented("append_block"));
}
Op<void> UnimplementedBackend::delete_board(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("delete_board"));
}
RecordOp<std::vector<protocol::JournalNoteResponse>> UnimplementedBackend::list_journal(const Caller&, UtcTime) {
  co_return std::unexpected(not_implemented("list_journal"));
}
Op<Bytes> UnimplementedBackend::download_audio(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("download_audio"));
}
RecordOp<protocol::JournalNoteResponse> UnimplementedBackend::open_today_journal(const Caller&) {
  co_return std::unexpected(not_implemented("open_today_journal"));
}
// The query and limit are ignored.
RecordOp<std::vector<protocol::SuggestionHit>> UnimplementedBackend::search(const Caller&, std::string, std::size_t) {
  co_return std::unexpected(not_implemented("search"));
}
RecordOp<protocol::DekResponse> UnimplementedBackend::get_dek(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("get_dek"));
}
RecordOp<protocol::NoteMetadata> UnimplementedBackend::get_note(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("get_note"));
}
RecordOp<protocol::BoardResponse> UnimplementedBackend::get_board(const Caller&, Uuid) {
  co_return std::unexpected(not_implemented("get_board"));
}
RecordOp<protocol::LinkInfoResponse> UnimplementedBackend::link_info(const Caller&, std::string) {
  co_return std::unexpected(not_implemented("link_info"));
}
RecordOp<protocol::InitLinkResponse> UnimplementedBackend::link_init(const Caller&) {
  co_return std::unexpected(not_implemented("link_init"));
}

}  // namespace qel::core
