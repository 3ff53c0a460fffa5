// The REST server's records that qel-mcp reads and writes, with their
// readers and writers. Members are declared in wire order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol {

// The sixteen members are all strings, booleans, 32- or 64-bit integers or optional strings, so
// SortedPrettyBody counts the record as flat and writes an object whose body text is at most 64 KB
// into room reserved at once.
struct NoteMetadata {
  std::string id;
  std::string note_type;
  std::string color;
  std::string board_id;
  // Declaration order is wire order: a body in array form gives one element per member in this
  // order, so position is the fifth element.
  std::int32_t position = 0;
  std::string blob_key;
  std::int64_t size = 0;
  std::string created_at;
  std::string updated_at;
  bool shared = false;
  std::optional<std::string> snippet;
  bool encrypted = false;
  std::int32_t schema_version = 0;
  std::optional<std::string> title_b64;
  bool is_journal = false;
  std::optional<std::string> journal_date;
  // Defaulted equality compares the members in declaration order; an empty optional never equals a
  // held one.
  friend bool operator==(const NoteMetadata&, const NoteMetadata&) = default;
};

// position is a double here, where the other records hold a 32-bit integer; is_flat counts both,
// so all ten members still leave the record flat.
struct BlockDto {
  std::string id;
  std::string note_id;
  std::optional<std::string> parent_block_id;
  double position = 0;
  std::string block_type;
  std::string content;
  std::optional<std::string> metadata;
  bool collapsed = false;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const BlockDto&, const BlockDto&) = default;
};

// In array form a body gives these five members as its first five elements; find_in_array passes
// over any further element without noting it.
struct BoardResponse {
  std::string id;
  std::string identity_id;
  std::string name;
  std::int32_t position = 0;
  std::string created_at;
  friend bool operator==(const BoardResponse&, const BoardResponse&) = default;
};

// created is a plain boolean, so the sorted body writer reads it with the boolean reader and hands
// the value to the record writer's rules rather than copying its token.
struct JournalNoteResponse {
  std::string note_id;
  std::string board_id;
  std::string journal_date;
  bool created = false;
  friend bool operator==(const JournalNoteResponse&, const JournalNoteResponse&) = default;
};

// When owner_pubkey_x25519 is null in a body, SortedPrettyBody passes an empty optional to the
// omit check instead of writing the token.
struct DekResponse {
  std::string encrypted_dek;
  std::optional<std::string> owner_pubkey_x25519;
  friend bool operator==(const DekResponse&, const DekResponse&) = default;
};

struct InitLinkResponse {
  std::string token;
  std::string code;
  std::string expires_at;
  friend bool operator==(const InitLinkResponse&, const InitLinkResponse&) = default;
};

struct LinkInfoResponse {
  std::string token;
  std::string code;
  std::string status;
  std::string expires_at;
  friend bool operator==(const LinkInfoResponse&, const LinkInfoResponse&) = default;
};

struct LinkStatusResponse {
  std::string status;
  std::optional<std::string> jwt;
  friend bool operator==(const LinkStatusResponse&, const LinkStatusResponse&) = default;
};

// score is a float, which is_flat counts, so the record is flat. Its text comes from
// SortedPretty<float> through the scratch string, not from its token.
struct SuggestionHit {
  std::string block_id;
  std::string source_note_id;
  float score = 0;
  std::string snippet_b64;
  friend bool operator==(const SuggestionHit&, const SuggestionHit&) = default;
};

// This request body has no equality operator. Its parent_id is an optional Uuid, a kind is_flat
// does not count, so SortedPrettyBody would write this record member by member.
struct CreateBlockBody {
  std::optional<Uuid> parent_id;
  std::optional<double> position;
  std::string block_type;
  std::string content_b64;
  std::optional<std::string> metadata_b64;
};

struct OpenJournalBody {
  std::string date;
};

// The board filter of the note list; also the argument record of the
// note-list tool.
struct NotesQuery {
  // A Uuid is not flat: the sorted body writer reads it whole with its kind's reader and writes it
  // from the value, not from its token.
  Uuid board_id;
  friend bool operator==(const NotesQuery&, const NotesQuery&) = default;
};

// What each reader below returns: the record, or a json::ReadError.
template <class T>
using ReadResult = std::expected<T, json::ReadError>;

// Readers: one pass over the body, straight into the record (object or
// array form). Failures carry the reader's message, line and column.
ReadResult<NoteMetadata> read_note_metadata(std::string_view body);
ReadResult<BlockDto> read_block_dto(std::string_view body);
ReadResult<BoardResponse> read_board_response(std::string_view body);
ReadResult<JournalNoteResponse> read_journal_note_response(std::string_view body);
ReadResult<DekResponse> read_dek_response(std::string_view body);
ReadResult<InitLinkResponse> read_init_link_response(std::string_view body);
ReadResult<LinkInfoResponse> read_link_info_response(std::string_view body);
ReadResult<LinkStatusResponse> read_link_status_response(std::string_view body);

ReadResult<std::vector<NoteMetadata>> read_note_metadata_list(std::string_view body);
ReadResult<std::vector<BlockDto>> read_block_dto_list(std::string_view body);
ReadResult<std::vector<BoardResponse>> read_board_response_list(std::string_view body);
ReadResult<std::vector<JournalNoteResponse>> read_journal_note_response_list(std::string_view body);

// JSON-value writers (keys end up sorted, as every object's are).
json::Value note_metadata_to_value(const NoteMetadata&);
json::Value block_dto_to_value(const BlockDto&);
json::Value board_response_to_value(const BoardResponse&);
json::Value journal_note_response_to_value(const JournalNoteResponse&);
json::Value dek_response_to_value(const DekResponse&);
json::Value init_link_response_to_value(const InitLinkResponse&);
json::Value link_info_response_to_value(const LinkInfoResponse&);
json::Value link_status_response_to_value(const LinkStatusResponse&);
json::Value suggestion_hit_to_value(const SuggestionHit&);

// Pretty writers, members in declaration order. `level` is the nesting level
// of the record's own braces (1 for an element of a top-level list).
void write_note_metadata_pretty(std::string& out, const NoteMetadata&, int level = 0);
void write_board_response_pretty(std::string& out, const BoardResponse&, int level = 0);
void write_suggestion_hit_pretty(std::string& out, const SuggestionHit&, int level = 0);

// Compact request bodies.
std::string write_create_block_body(const CreateBlockBody&);
// The compact writers return the whole body as one string, with no sink and no flushes.
std::string write_open_journal_body(const OpenJournalBody&);

}  // namespace qel::protocol
