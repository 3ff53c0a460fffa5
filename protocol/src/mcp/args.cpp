/*
 * Turns a tool's JSON argument object into a typed record and describes each record's fields. Each
 * record type has a Decl<T> listing its fields in declaration order; each field pairs a FieldInfo
 * (name, kind, description, optional default) with a pointer to the member it fills.
 * args_from_value matches each object member against those fields and reads it through the
 * read_into overload chosen by the member's type. It then checks the fields that were never seen,
 * filling defaults or reporting the first one missing. record_info exposes the same FieldInfo
 * rows, without the member pointers, as one static RecordInfo per type.
 */
#include "qel/protocol/mcp/args.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qel::protocol::mcp {
namespace {

// The one word the messages use for an unsigned 64-bit integer.
constexpr std::string_view kUnsignedExpected = "u64";

// Holds a member pointer of one of the three readable member types; the alternative it holds
// decides which read_into overload std::visit reaches.
template <class T>
using MemberPtr = std::variant<Uuid T::*, std::string T::*, std::uint64_t T::*>;

template <class T>
struct Field {
  FieldInfo info;
  MemberPtr<T> member;
};

template <class T>
constexpr Field<T> uuid_field(std::string_view name, Uuid T::*m, std::string_view description) {
  return {{name, FieldKind::Uuid, description, std::nullopt}, m};
}
template <class T>
constexpr Field<T> text_field(std::string_view name, std::string T::*m, std::string_view description) {
  return {{name, FieldKind::Text, description, std::nullopt}, m};
}
template <class T>
constexpr Field<T> unsigned_field(std::string_view name, std::uint64_t T::*m, std::string_view description,
                                  std::uint64_t default_value) {
  // Only unsigned fields can carry a default, which take_default writes when the member is absent;
  // Uuid and text fields have none, so leaving them out is a missing-field error.
  return {{name, FieldKind::Unsigned, description, default_value}, m};
}

// One row per record: its name and its fields in declaration order.
template <class T>
struct Decl;

// #T stringizes the type name into the record name, e.g. "AppendBlockArgs". std::array deduces its
// length and element type from the field list, so every field of one record must yield the same
// Field<T>.
#define QEL_RECORD(T, ...)                                 \
  template <>                                              \
  struct Decl<T> {                                         \
    static constexpr std::string_view name = #T;           \
    static constexpr std::array fields{__VA_ARGS__};       \
  }

// The order listed here is the declaration order. record_info reports it and the missing-field
// check walks it, but members are read in sorted name order instead.
QEL_RECORD(SearchArgs,
           text_field("query", &SearchArgs::query, "The search query string."),
           unsigned_field("limit", &SearchArgs::limit, "Maximum number of results to return. Defaults to 20.", 20));
QEL_RECORD(GetNoteArgs, uuid_field("id", &GetNoteArgs::id, "The UUID of the note to retrieve."));
QEL_RECORD(DeleteNoteArgs, uuid_field("id", &DeleteNoteArgs::id, "The UUID of the note to delete."));
QEL_RECORD(ListBlocksArgs,
           uuid_field("note_id", &ListBlocksArgs::note_id, "The UUID of the note whose blocks to list."));
QEL_RECORD(AppendBlockArgs,
           uuid_field("note_id", &AppendBlockArgs::note_id, "The UUID of the note to append a block to."),
           text_field("content_b64", &AppendBlockArgs::content_b64, "Base64-encoded block content."),
           text_field("block_type", &AppendBlockArgs::block_type, R"(Block type, e.g. "text", "heading", "code".)"));
QEL_RECORD(GetBoardArgs, uuid_field("id", &GetBoardArgs::id, "The UUID of the board to retrieve."));
QEL_RECORD(DeleteBoardArgs, uuid_field("id", &DeleteBoardArgs::id, "The UUID of the board to delete."));
QEL_RECORD(DownloadAudioArgs,
           uuid_field("note_id", &DownloadAudioArgs::note_id, "UUID of the note whose audio blob to download."));
QEL_RECORD(UploadAudioArgs,
           uuid_field("note_id", &UploadAudioArgs::note_id, "UUID of the note to attach the audio blob to."),
           text_field("bytes_b64", &UploadAudioArgs::bytes_b64, "Base64-encoded audio bytes."));
QEL_RECORD(LinkStatusArgs, text_field("code", &LinkStatusArgs::code, "The 4-digit PIN code from the linking flow."));
QEL_RECORD(LinkInfoArgs, text_field("code", &LinkInfoArgs::code, "The 4-digit PIN code from the linking flow."));
QEL_RECORD(GetDekArgs, uuid_field("note_id", &GetDekArgs::note_id, "UUID of the note whose DEK to retrieve."));
QEL_RECORD(NotesQuery,
           uuid_field("board_id", &NotesQuery::board_id, "The UUID of the board whose notes are listed."));
QEL_RECORD(ListJournalArgs,
           text_field("since", &ListJournalArgs::since,
                      "ISO-8601 timestamp; only entries since this date are returned."));
QEL_RECORD(MoveToBoardArgs, uuid_field("note_id", &MoveToBoardArgs::note_id, "The UUID of the note to move."),
           uuid_field("board_id", &MoveToBoardArgs::board_id, "The UUID of the destination board."));
QEL_RECORD(MoveBlockArgs, uuid_field("id", &MoveBlockArgs::id, "The UUID of the block to move."));
QEL_RECORD(PatchBlockArgs, uuid_field("id", &PatchBlockArgs::id, "The UUID of the block to patch."));
QEL_RECORD(DeleteBlockArgs, uuid_field("id", &DeleteBlockArgs::id, "The UUID of the block to delete."));

#undef QEL_RECORD

using ReadFailure = std::optional<std::string>;

std::string invalid_type(const json::Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_found(found), expected);
}

ReadFailure read_into(Uuid& out, const json::Value& v) {
  if (!v.is_string()) return invalid_type(v, "a formatted UUID string");
  auto id = parse_uuid(v.as_string());
  if (!id) return fmt::format("UUID parsing failed: {}", id.error());
  out = *id;
  return std::nullopt;
}

// Takes v non-const and moves its text into the record, which is why args_from_value takes its
// object by value and walks it by non-const reference.
ReadFailure read_into(std::string& out, json::Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = std::move(v.as_string());
  return std::nullopt;
}

// Accepts unsigned or non-negative signed JSON integers. A float such as 20.0 is a type error even
// when it is whole, and a negative int is an invalid value.
ReadFailure read_into(std::uint64_t& out, const json::Value& v) {
  if (v.is_uint()) {
    out = v.as_uint();
    return std::nullopt;
  }
  if (v.is_int()) {
    if (v.as_int() < 0) {
      return fmt::format("invalid value: {}, expected {}", json::describe_found(v), kUnsignedExpected);
    }
    out = static_cast<std::uint64_t>(v.as_int());
    return std::nullopt;
  }
  return invalid_type(v, kUnsignedExpected);
}

template <class T>
ReadFailure read_field(T& record, const Field<T>& field, json::Value& v) {
  // The generic lambda is instantiated once per variant alternative, and record.*member yields a
  // reference of that member's type, so overload resolution picks the matching read_into.
  return std::visit([&](auto member) { return read_into(record.*member, v); }, field.member);
}

template <class T>
void take_default(T& record, const Field<T>& field) {
  // Reached only when default_value is set, so the dereference is guarded. For Uuid or text
  // members get_if yields null and nothing is written.
  if (auto* m = std::get_if<std::uint64_t T::*>(&field.member)) record.**m = *field.info.default_value;
}

template <class T>
constexpr auto field_infos() {
  // Copies the FieldInfo half of each field at compile time and drops the member pointers, so one
  // RecordInfo shape serves every record type.
  constexpr auto& fields = Decl<T>::fields;
  std::array<FieldInfo, fields.size()> infos{};
  for (std::size_t i = 0; i < fields.size(); ++i) infos[i] = fields[i].info;
  return infos;
}

template <class T>
constexpr auto kFieldInfos = field_infos<T>();

}  // namespace

template <class T>
ArgsResult<T> args_from_value(json::Object args) {
  constexpr auto& fields = Decl<T>::fields;
  T record{};
  // met[i] marks that declared field i appeared in the object; names that match no field are
  // skipped without being read, whatever their JSON type.
  std::array<bool, fields.size()> met{};
  // The object walks its members in bytewise name order and holds each name
  // once, so the first failing member is the one whose name sorts first.
  for (auto& [name, value] : args) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].info.name != name) continue;
      // Returns before the missing-field pass, so a present bad member beats an absent one:
      // SearchArgs with only limit "x" reports the limit type error, not a missing query.
      if (auto failure = read_field(record, fields[i], value)) return std::unexpected(std::move(*failure));
      met[i] = true;
      break;
    }
  }
  // Walks the fields in declaration order, so when several are absent the first declared one is
  // reported: an empty AppendBlockArgs gives missing note_id.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (met[i]) continue;
    // A member that was present, even as null, was already read above; only absent members can
    // take a default.
    if (!fields[i].info.default_value) {
      return std::unexpected(fmt::format("missing field `{}`", fields[i].info.name));
    }
    take_default(record, fields[i]);
  }
  return record;
}

template <class T>
const RecordInfo& record_info() {
  // Built once on the first call and returned by reference, so every caller gets the same address.
  static const RecordInfo info{Decl<T>::name, kFieldInfos<T>};
  return info;
}

// Decl<T> lives in this file's unnamed namespace, so both templates can only be instantiated here.
// Each listed record gets its definitions emitted below.
#define QEL_INSTANTIATE(T)                                 \
  template ArgsResult<T> args_from_value<T>(json::Object); \
  template const RecordInfo& record_info<T>()

QEL_INSTANTIATE(SearchArgs);
QEL_INSTANTIATE(GetNoteArgs);
QEL_INSTANTIATE(DeleteNoteArgs);
QEL_INSTANTIATE(ListBlocksArgs);
QEL_INSTANTIATE(AppendBlockArgs);
QEL_INSTANTIATE(GetBoardArgs);
QEL_INSTANTIATE(DeleteBoardArgs);
QEL_INSTANTIATE(DownloadAudioArgs);
QEL_INSTANTIATE(UploadAudioArgs);
QEL_INSTANTIATE(LinkStatusArgs);
QEL_INSTANTIATE(LinkInfoArgs);
QEL_INSTANTIATE(GetDekArgs);
QEL_INSTANTIATE(NotesQuery);
QEL_INSTANTIATE(ListJournalArgs);
QEL_INSTANTIATE(MoveToBoardArgs);
QEL_INSTANTIATE(MoveBlockArgs);
QEL_INSTANTIATE(PatchBlockArgs);
QEL_INSTANTIATE(DeleteBlockArgs);

#undef QEL_INSTANTIATE

}  // namespace qel::protocol::mcp
