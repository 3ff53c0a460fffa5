/*
 * Gives each protocol record plain, non-template functions for reading it from a JSON body,
 * turning it into a json::Value, or writing it as text. Each function forwards to the generic
 * read_json, to_json_value, write_json_pretty or write_json_compact from records_decl.hpp. Those
 * templates are therefore instantiated for these types in this one file. Each record gets only
 * some of these functions; a DekResponse, for example, has no list reader here.
 */
#include "qel/protocol/records.hpp"

#include "qel/protocol/records_decl.hpp"

namespace qel::protocol {

ReadResult<NoteMetadata> read_note_metadata(std::string_view body) { return read_json<NoteMetadata>(body); }
ReadResult<BlockDto> read_block_dto(std::string_view body) { return read_json<BlockDto>(body); }
ReadResult<BoardResponse> read_board_response(std::string_view body) { return read_json<BoardResponse>(body); }
ReadResult<JournalNoteResponse> read_journal_note_response(std::string_view body) {
  return read_json<JournalNoteResponse>(body);
}
ReadResult<DekResponse> read_dek_response(std::string_view body) { return read_json<DekResponse>(body); }
ReadResult<InitLinkResponse> read_init_link_response(std::string_view body) {
  return read_json<InitLinkResponse>(body);
}
ReadResult<LinkInfoResponse> read_link_info_response(std::string_view body) {
  return read_json<LinkInfoResponse>(body);
}
ReadResult<LinkStatusResponse> read_link_status_response(std::string_view body) {
  return read_json<LinkStatusResponse>(body);
}

// List readers read the body as a JSON array into a vector, with one ReadResult covering the whole
// list.
ReadResult<std::vector<NoteMetadata>> read_note_metadata_list(std::string_view body) {
  return read_json<std::vector<NoteMetadata>>(body);
}
ReadResult<std::vector<BlockDto>> read_block_dto_list(std::string_view body) {
  return read_json<std::vector<BlockDto>>(body);
}
ReadResult<std::vector<BoardResponse>> read_board_response_list(std::string_view body) {
  return read_json<std::vector<BoardResponse>>(body);
}
ReadResult<std::vector<JournalNoteResponse>> read_journal_note_response_list(std::string_view body) {
  return read_json<std::vector<JournalNoteResponse>>(body);
}

json::Value note_metadata_to_value(const NoteMetadata& v) { return to_json_value(v); }
json::Value block_dto_to_value(const BlockDto& v) { return to_json_value(v); }
json::Value board_response_to_value(const BoardResponse& v) { return to_json_value(v); }
json::Value journal_note_response_to_value(const JournalNoteResponse& v) { return to_json_value(v); }
json::Value dek_response_to_value(const DekResponse& v) { return to_json_value(v); }
json::Value init_link_response_to_value(const InitLinkResponse& v) { return to_json_value(v); }
json::Value link_info_response_to_value(const LinkInfoResponse& v) { return to_json_value(v); }
json::Value link_status_response_to_value(const LinkStatusResponse& v) { return to_json_value(v); }
json::Value suggestion_hit_to_value(const SuggestionHit& v) { return to_json_value(v); }

// Pretty writers write into the caller's out and pass level through to write_json_pretty
// unchanged.
void write_note_metadata_pretty(std::string& out, const NoteMetadata& v, int level) {
  write_json_pretty(out, v, level);
}
void write_board_response_pretty(std::string& out, const BoardResponse& v, int level) {
  write_json_pretty(out, v, level);
}
void write_suggestion_hit_pretty(std::string& out, const SuggestionHit& v, int level) {
  write_json_pretty(out, v, level);
}

std::string write_create_block_body(const CreateBlockBody& v) {
  std::string out;
  // Reserves 128 bytes first, so a body up to that size is written without the string regrowing.
  // The journal body below is built without a reservation.
  out.reserve(128);
  write_json_compact(out, v);
  return out;
}

std::string write_open_journal_body(const OpenJournalBody& v) {
  std::string out;
  write_json_compact(out, v);
  return out;
}

}  // namespace qel::protocol
