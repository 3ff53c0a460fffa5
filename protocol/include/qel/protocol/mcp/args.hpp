// Typed arguments of the tools, read from a tools/call argument object.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol::mcp {

struct SearchArgs {
  std::string query;
  std::uint64_t limit = 20;
};
struct GetNoteArgs {
  Uuid id;
};
struct DeleteNoteArgs {
  Uuid id;
};
struct ListBlocksArgs {
  Uuid note_id;
};
struct AppendBlockArgs {
  Uuid note_id;
  std::string content_b64;
  std::string block_type;
};
struct GetBoardArgs {
  Uuid id;
};
struct DeleteBoardArgs {
  Uuid id;
};
struct DownloadAudioArgs {
  Uuid note_id;
};
struct UploadAudioArgs {
  Uuid note_id;
  std::string bytes_b64;
};
struct LinkStatusArgs {
  std::string code;
};
struct LinkInfoArgs {
  std::string code;
};
struct GetDekArgs {
  Uuid note_id;
};

// Declared with their schemas; no tool reads them.
struct ListJournalArgs {
  std::string since;
};
struct MoveToBoardArgs {
  Uuid note_id;
  Uuid board_id;
};
struct MoveBlockArgs {
  Uuid id;
};
struct PatchBlockArgs {
  Uuid id;
};
struct DeleteBlockArgs {
  Uuid id;
};

using qel::protocol::NotesQuery;

// The reader's message only: no position, no code.
template <class T>
using ArgsResult = std::expected<T, std::string>;

// Reads a record from a tools/call argument object (members visited in
// bytewise name order, unknown members skipped unread, missing fields
// settled in declaration order). `T` is any record above, NotesQuery
// included: args.cpp instantiates the reader for each.
template <class T>
ArgsResult<T> args_from_value(json::Object args);

// Each record's fields as declared once: what the reader follows and what the
// input schemas are built from.
enum class FieldKind { Uuid, Text, Unsigned };

struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  std::string_view description;
  // Taken when the member is absent; a field without one is required.
  std::optional<std::uint64_t> default_value;
};

struct RecordInfo {
  std::string_view name;
  std::span<const FieldInfo> fields;  // in declaration order
};

// Defined for every record above, NotesQuery included.
template <class T>
const RecordInfo& record_info();

}  // namespace qel::protocol::mcp
