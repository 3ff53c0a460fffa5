// Typed arguments of the tools, each record declared once: its members and
// the declaration that its reader and its input schema are derived from
// (see arg_record.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "qel/protocol/mcp/arg_record.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol::mcp {

// The only record here with a default. Fields are matched by name, so {"query":"x"} reads with
// limit 20, because args_from_value writes the declared default over the 0 initializer. {} fails
// with "missing field `query`", since query has no default.
struct SearchArgs {
  std::string query;
  std::uint64_t limit = 0;  // absent: the declared default
};
// Argument-dependent lookup finds this through std::type_identity<SearchArgs>. It must stay
// constexpr because kArgDecl evaluates it at compile time. The "Defaults to 20" text is separate
// from defaults_to(20), so change both together or the schema will contradict itself.
constexpr auto describe_arguments(std::type_identity<SearchArgs>) {
  using R = SearchArgs;
  // Each name here is both the key args_from_value matches and the schema's field name. Declaring
  // the same name twice fails the static_assert in args_from_value.
  return arguments<R>("SearchArgs", arg("query", &R::query, "The search query string."),
                      arg("limit", &R::limit, "Maximum number of results to return. Defaults to 20.", defaults_to(20)));
}

// "id" is a required Uuid. If it is absent, reading fails with "missing field `id`". Unknown keys
// such as "ids" are skipped, not rejected.
struct GetNoteArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<GetNoteArgs>) {
  using R = GetNoteArgs;
  return arguments<R>("GetNoteArgs", arg("id", &R::id, "The UUID of the note to retrieve."));
}

struct DeleteNoteArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<DeleteNoteArgs>) {
  using R = DeleteNoteArgs;
  return arguments<R>("DeleteNoteArgs", arg("id", &R::id, "The UUID of the note to delete."));
}

struct ListBlocksArgs {
  Uuid note_id;
};
constexpr auto describe_arguments(std::type_identity<ListBlocksArgs>) {
  using R = ListBlocksArgs;
  return arguments<R>("ListBlocksArgs", arg("note_id", &R::note_id, "The UUID of the note whose blocks to list."));
}

// All three members are required. Members are visited in bytewise key order, so if every value is
// malformed, the block_type failure is reported before content_b64's and note_id's.
struct AppendBlockArgs {
  Uuid note_id;
  std::string content_b64;
  std::string block_type;
};
constexpr auto describe_arguments(std::type_identity<AppendBlockArgs>) {
  using R = AppendBlockArgs;
  return arguments<R>("AppendBlockArgs", arg("note_id", &R::note_id, "The UUID of the note to append a block to."),
                      arg("content_b64", &R::content_b64, "Base64-encoded block content."),
                      arg("block_type", &R::block_type, R"(Block type, e.g. "text", "heading", "code".)"));
}

struct GetBoardArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<GetBoardArgs>) {
  using R = GetBoardArgs;
  return arguments<R>("GetBoardArgs", arg("id", &R::id, "The UUID of the board to retrieve."));
}

struct DeleteBoardArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<DeleteBoardArgs>) {
  using R = DeleteBoardArgs;
  return arguments<R>("DeleteBoardArgs", arg("id", &R::id, "The UUID of the board to delete."));
}

struct DownloadAudioArgs {
  Uuid note_id;
};
constexpr auto describe_arguments(std::type_identity<DownloadAudioArgs>) {
  using R = DownloadAudioArgs;
  return arguments<R>("DownloadAudioArgs",
                      arg("note_id", &R::note_id, "UUID of the note whose audio blob to download."));
}

// Both members are required. The member reads run in key order, bytes_b64 before note_id, so a bad
// bytes_b64 decides the message even when note_id is also wrong.
struct UploadAudioArgs {
  Uuid note_id;
  std::string bytes_b64;
};
constexpr auto describe_arguments(std::type_identity<UploadAudioArgs>) {
  using R = UploadAudioArgs;
  return arguments<R>("UploadAudioArgs", arg("note_id", &R::note_id, "UUID of the note to attach the audio blob to."),
                      arg("bytes_b64", &R::bytes_b64, "Base64-encoded audio bytes."));
}

struct LinkStatusArgs {
  std::string code;
};
// LinkStatusArgs and LinkInfoArgs have the same shape but are distinct types. Each needs its own
// declaration, and each gets its own RecordInfo name.
constexpr auto describe_arguments(std::type_identity<LinkStatusArgs>) {
  using R = LinkStatusArgs;
  return arguments<R>("LinkStatusArgs", arg("code", &R::code, "The 4-digit PIN code from the linking flow."));
}

struct LinkInfoArgs {
  std::string code;
};
constexpr auto describe_arguments(std::type_identity<LinkInfoArgs>) {
  using R = LinkInfoArgs;
  return arguments<R>("LinkInfoArgs", arg("code", &R::code, "The 4-digit PIN code from the linking flow."));
}

struct GetDekArgs {
  Uuid note_id;
};
constexpr auto describe_arguments(std::type_identity<GetDekArgs>) {
  using R = GetDekArgs;
  return arguments<R>("GetDekArgs", arg("note_id", &R::note_id, "UUID of the note whose DEK to retrieve."));
}

// Declared with their schemas; no tool reads them.

struct ListJournalArgs {
  // Declared as plain text (FieldKind::Text). The ISO-8601 form appears only in the description.
  std::string since;
};
constexpr auto describe_arguments(std::type_identity<ListJournalArgs>) {
  using R = ListJournalArgs;
  return arguments<R>("ListJournalArgs",
                      arg("since", &R::since, "ISO-8601 timestamp; only entries since this date are returned."));
}

// Both UUIDs are required. The check for absent fields runs in declaration order, so {} reports
// "missing field `note_id`" rather than board_id.
struct MoveToBoardArgs {
  Uuid note_id;
  Uuid board_id;
};
constexpr auto describe_arguments(std::type_identity<MoveToBoardArgs>) {
  using R = MoveToBoardArgs;
  return arguments<R>("MoveToBoardArgs", arg("note_id", &R::note_id, "The UUID of the note to move."),
                      arg("board_id", &R::board_id, "The UUID of the destination board."));
}

struct MoveBlockArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<MoveBlockArgs>) {
  using R = MoveBlockArgs;
  return arguments<R>("MoveBlockArgs", arg("id", &R::id, "The UUID of the block to move."));
}

struct PatchBlockArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<PatchBlockArgs>) {
  using R = PatchBlockArgs;
  return arguments<R>("PatchBlockArgs", arg("id", &R::id, "The UUID of the block to patch."));
}

struct DeleteBlockArgs {
  Uuid id;
};
constexpr auto describe_arguments(std::type_identity<DeleteBlockArgs>) {
  using R = DeleteBlockArgs;
  return arguments<R>("DeleteBlockArgs", arg("id", &R::id, "The UUID of the block to delete."));
}

// The REST query record, read as the list-notes tool's arguments too.
using qel::protocol::NotesQuery;

}  // namespace qel::protocol::mcp

namespace qel::protocol {

// Beside the record itself, where argument-dependent lookup finds it.
constexpr auto describe_arguments(std::type_identity<NotesQuery>) {
  using R = NotesQuery;
  // This declaration lives in qel::protocol, beside NotesQuery, which is why the mcp:: qualifiers
  // are needed. arg has overloads only for Uuid, std::string and std::uint64_t members, so
  // board_id must be one of those.
  return mcp::arguments<R>("NotesQuery",
                           mcp::arg("board_id", &R::board_id, "The UUID of the board whose notes are listed."));
}

}  // namespace qel::protocol
