// The records of the REST interface that the system never exchanges at run
// time, declared for record.hpp: they read from JSON through read_json<T>
// like the run-time records (records.hpp), one pass over the bytes, object
// or array form, the same messages; each record's messages name it "struct
// NAME", the error codes "enum ApiErrorCode". The catalogue tests hold every
// readable record, these and the run-time ones, to its catalogue entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/record.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol::catalogue {

// ---- Linking, keys, sharing, identities, pages and search ------------------

struct ConfirmLinkBody {
  // Required: an object without a "token" key fails to read, while "device_name" may be absent or
  // null and then reads as none.
  std::string token;
  std::optional<std::string> device_name;
  // Defaulted equality compares every member in declaration order, so an optional that is none
  // differs from one holding an empty string; the same holds for each record below.
  friend bool operator==(const ConfirmLinkBody&, const ConfirmLinkBody&) = default;
};

struct PutTagBody {
  // With every member optional, an empty object reads, giving a record whose color is none;
  // PatchTitleBody, CreateInviteBody, RelatedQuery, PatchNoteBody, PatchBoardBody and
  // PatchBlockBody behave the same way.
  std::optional<std::string> color;
  friend bool operator==(const PutTagBody&, const PutTagBody&) = default;
};

struct ShareBody {
  // Only target is required; the recipient's key and the permission may each be left out or null.
  std::string target;
  std::optional<std::string> encrypted_dek_for_recipient;
  std::optional<std::string> permission;
  friend bool operator==(const ShareBody&, const ShareBody&) = default;
};

struct PutDekBody {
  std::string encrypted_dek;
  friend bool operator==(const PutDekBody&, const PutDekBody&) = default;
};

struct CreatePageBody {
  // Both title strings are required, while note_id and blob_key may be absent, so a body carrying
  // only the two titles reads.
  std::string title_b64;
  std::string plaintext_title_lc;
  std::optional<Uuid> note_id;
  std::optional<std::string> blob_key;
  friend bool operator==(const CreatePageBody&, const CreatePageBody&) = default;
};

struct ReconcileTitleBody {
  std::string title;
  // Required here, unlike CreatePageBody's optional note_id of the same name: a body without it
  // fails to read.
  Uuid note_id;
  friend bool operator==(const ReconcileTitleBody&, const ReconcileTitleBody&) = default;
};

struct UpdateNameBody {
  std::string friendly_name;
  friend bool operator==(const UpdateNameBody&, const UpdateNameBody&) = default;
};

struct CreateInviteBody {
  std::optional<std::string> label;
  friend bool operator==(const CreateInviteBody&, const CreateInviteBody&) = default;
};

struct RegisterPubkeyBody {
  std::string public_key_x25519;
  friend bool operator==(const RegisterPubkeyBody&, const RegisterPubkeyBody&) = default;
};

struct RelatedQuery {
  std::optional<Uuid> note_id;
  std::optional<std::string> tag;
  // An unsigned 64-bit count; like note_id and tag it is optional, so all three may be absent at
  // once.
  std::optional<std::uint64_t> top_k;
  friend bool operator==(const RelatedQuery&, const RelatedQuery&) = default;
};

struct EnableBody {
  // The false initializer serves only records built in code; reading still needs the "enabled"
  // key, so an empty object does not read.
  bool enabled = false;
  friend bool operator==(const EnableBody&, const EnableBody&) = default;
};

struct UpsertBody {
  Uuid block_id;
  std::string plaintext;
  friend bool operator==(const UpsertBody&, const UpsertBody&) = default;
};

// ---- Notes, boards and journal ---------------------------------------------

struct ReorderItem {
  Uuid note_id;
  // Required like note_id; the 0 initializer matters only for records built in code, never for one
  // read from JSON.
  std::int32_t position = 0;
  friend bool operator==(const ReorderItem&, const ReorderItem&) = default;
};

struct RenameBody {
  std::string name;
  friend bool operator==(const RenameBody&, const RenameBody&) = default;
};

struct PatchNoteBody {
  std::optional<std::int32_t> position;
  std::optional<std::string> color;
  std::optional<std::string> snippet;
  friend bool operator==(const PatchNoteBody&, const PatchNoteBody&) = default;
};

struct CreateNoteBody {
  // note_type, board_id, blob_key and size are required; color, position and snippet are optional.
  std::string note_type;
  std::optional<std::string> color;
  Uuid board_id;
  std::optional<std::int32_t> position;
  std::string blob_key;
  // A signed 64-bit value that must be present in the JSON; the 0 initializer is never what a read
  // record holds.
  std::int64_t size = 0;
  std::optional<std::string> snippet;
  friend bool operator==(const CreateNoteBody&, const CreateNoteBody&) = default;
};

struct PatchTitleBody {
  std::optional<std::string> title_b64;
  friend bool operator==(const PatchTitleBody&, const PatchTitleBody&) = default;
};

struct PutBekBody {
  std::string encrypted_bek;
  friend bool operator==(const PutBekBody&, const PutBekBody&) = default;
};

struct PatchBoardBody {
  std::optional<std::string> name;
  std::optional<std::int32_t> position;
  friend bool operator==(const PatchBoardBody&, const PatchBoardBody&) = default;
};

struct CreateBoardBody {
  std::string name;
  // Only name is required, so an object holding just "name" reads with position none.
  std::optional<std::int32_t> position;
  friend bool operator==(const CreateBoardBody&, const CreateBoardBody&) = default;
};

struct ShareBoardBody {
  std::string target;
  friend bool operator==(const ShareBoardBody&, const ShareBoardBody&) = default;
};

struct PatchSchemaVersionBody {
  // Required signed 32-bit value; an object without "schema_version" fails to read.
  std::int32_t schema_version = 0;
  friend bool operator==(const PatchSchemaVersionBody&, const PatchSchemaVersionBody&) = default;
};

// ---- Blocks, links, devices and errors -------------------------------------

struct LinkInput {
  // Three plain strings, all required, with no narrower type on any of them.
  std::string target_kind;
  std::string target_id;
  std::string link_kind;
  friend bool operator==(const LinkInput&, const LinkInput&) = default;
};

// The REST interface's error codes, in their declared order.
enum class ApiErrorCode {
  // Declared in the same order as the variants of ApiErrorCode's describe, each enumerator spelt
  // exactly like its JSON text.
  unauthorized,
  forbidden,
  not_found,
  bad_request,
  conflict,
  validation_failed,
  rate_limited,
  internal,
};

struct PutLinksBody {
  // Required; each element is a LinkInput, whose three strings are all required.
  std::vector<LinkInput> links;
  friend bool operator==(const PutLinksBody&, const PutLinksBody&) = default;
};

struct MoveBlockBody {
  std::optional<Uuid> new_parent_id;
  // A required double: a body holding only new_parent_id fails to read, whereas new_parent_id
  // itself may be absent or null.
  double new_position = 0;
  friend bool operator==(const MoveBlockBody&, const MoveBlockBody&) = default;
};

struct PatchBlockBody {
  std::optional<std::string> block_type;
  std::optional<std::string> content_b64;
  std::optional<std::string> metadata_b64;
  // An optional bool has three distinct states, none, true and false, and equality tells them
  // apart.
  std::optional<bool> collapsed;
  friend bool operator==(const PatchBlockBody&, const PatchBlockBody&) = default;
};

struct ApiErrorResponse {
  // The internal default serves only records built in code; reading needs a "code" whose text is
  // one of the eight listed in ApiErrorCode's describe.
  ApiErrorCode code = ApiErrorCode::internal;
  std::string message;
  std::string protocol_version;
  // Any JSON value; none when absent or null.
  std::optional<json::Value> details;
  // As details reads absent and null alike as none, a read record cannot show which of the two the
  // JSON held.
  friend bool operator==(const ApiErrorResponse&, const ApiErrorResponse&) = default;
};

struct RegisterDeviceBody {
  // device_id and identity_id are std::string rather than Uuid, so the record keeps the text as
  // sent instead of a parsed value; compare SetBlockPermissionBody's identity_id.
  std::string device_id;
  std::string identity_id;
  std::string pub_key_x25519;
  std::string pub_key_ed25519;
  std::string name;
  friend bool operator==(const RegisterDeviceBody&, const RegisterDeviceBody&) = default;
};

struct CreateCommentBody {
  std::string content_b64;
  friend bool operator==(const CreateCommentBody&, const CreateCommentBody&) = default;
};

struct RegisterIdentityBody {
  // Declared as std::string despite its name, so it holds text and not a parsed Uuid.
  std::string uuid;
  std::string pseudo;
  std::string avatar;
  friend bool operator==(const RegisterIdentityBody&, const RegisterIdentityBody&) = default;
};

struct SetBlockPermissionBody {
  // A Uuid here, unlike RegisterDeviceBody's identity_id of the same name, which is plain text.
  Uuid identity_id;
  std::string permission;
  friend bool operator==(const SetBlockPermissionBody&, const SetBlockPermissionBody&) = default;
};

// ---- Declarations ------------------------------------------------------------
// Every member is required unless it is optional; optional members read an
// absent key or null as none.

constexpr auto describe(std::type_identity<ConfirmLinkBody>) {
  using R = ConfirmLinkBody;
  // The type_identity tag selects this overload by type alone, with no record object, and
  // argument-dependent lookup finds it in this namespace through the tag's template argument; each
  // describe below works the same way.
  return record<R>("ConfirmLinkBody", field("token", &R::token), field("device_name", &R::device_name));
}
// The first argument is the name that read messages cite as "struct PutTagBody"; every describe
// here passes its own struct's C++ name.
constexpr auto describe(std::type_identity<PutTagBody>) {
  using R = PutTagBody;
  return record<R>("PutTagBody", field("color", &R::color));
}
constexpr auto describe(std::type_identity<ShareBody>) {
  using R = ShareBody;
  // Fields are listed in the struct's declaration order, as in every describe here.
  return record<R>("ShareBody", field("target", &R::target),
                   field("encrypted_dek_for_recipient", &R::encrypted_dek_for_recipient),
                   field("permission", &R::permission));
}
constexpr auto describe(std::type_identity<PutDekBody>) {
  using R = PutDekBody;
  return record<R>("PutDekBody", field("encrypted_dek", &R::encrypted_dek));
}
constexpr auto describe(std::type_identity<CreatePageBody>) {
  using R = CreatePageBody;
  return record<R>("CreatePageBody", field("title_b64", &R::title_b64),
                   field("plaintext_title_lc", &R::plaintext_title_lc), field("note_id", &R::note_id),
                   field("blob_key", &R::blob_key));
}
constexpr auto describe(std::type_identity<ReconcileTitleBody>) {
  using R = ReconcileTitleBody;
  return record<R>("ReconcileTitleBody", field("title", &R::title), field("note_id", &R::note_id));
}
constexpr auto describe(std::type_identity<UpdateNameBody>) {
  using R = UpdateNameBody;
  return record<R>("UpdateNameBody", field("friendly_name", &R::friendly_name));
}
constexpr auto describe(std::type_identity<CreateInviteBody>) {
  using R = CreateInviteBody;
  return record<R>("CreateInviteBody", field("label", &R::label));
}
constexpr auto describe(std::type_identity<RegisterPubkeyBody>) {
  using R = RegisterPubkeyBody;
  return record<R>("RegisterPubkeyBody", field("public_key_x25519", &R::public_key_x25519));
}
constexpr auto describe(std::type_identity<RelatedQuery>) {
  using R = RelatedQuery;
  return record<R>("RelatedQuery", field("note_id", &R::note_id), field("tag", &R::tag), field("top_k", &R::top_k));
}
constexpr auto describe(std::type_identity<EnableBody>) {
  using R = EnableBody;
  return record<R>("EnableBody", field("enabled", &R::enabled));
}
constexpr auto describe(std::type_identity<UpsertBody>) {
  using R = UpsertBody;
  return record<R>("UpsertBody", field("block_id", &R::block_id), field("plaintext", &R::plaintext));
}

constexpr auto describe(std::type_identity<ReorderItem>) {
  using R = ReorderItem;
  return record<R>("ReorderItem", field("note_id", &R::note_id), field("position", &R::position));
}
constexpr auto describe(std::type_identity<RenameBody>) {
  using R = RenameBody;
  return record<R>("RenameBody", field("name", &R::name));
}
constexpr auto describe(std::type_identity<PatchNoteBody>) {
  using R = PatchNoteBody;
  return record<R>("PatchNoteBody", field("position", &R::position), field("color", &R::color),
                   field("snippet", &R::snippet));
}
constexpr auto describe(std::type_identity<CreateNoteBody>) {
  using R = CreateNoteBody;
  // All seven members appear, required and optional interleaved as in the struct; whether each is
  // required follows from its C++ type, std::optional or not, and nothing written here marks it.
  return record<R>("CreateNoteBody", field("note_type", &R::note_type), field("color", &R::color),
                   field("board_id", &R::board_id), field("position", &R::position), field("blob_key", &R::blob_key),
                   field("size", &R::size), field("snippet", &R::snippet));
}
constexpr auto describe(std::type_identity<PatchTitleBody>) {
  using R = PatchTitleBody;
  return record<R>("PatchTitleBody", field("title_b64", &R::title_b64));
}
constexpr auto describe(std::type_identity<PutBekBody>) {
  using R = PutBekBody;
  return record<R>("PutBekBody", field("encrypted_bek", &R::encrypted_bek));
}
constexpr auto describe(std::type_identity<PatchBoardBody>) {
  using R = PatchBoardBody;
  return record<R>("PatchBoardBody", field("name", &R::name), field("position", &R::position));
}
constexpr auto describe(std::type_identity<CreateBoardBody>) {
  using R = CreateBoardBody;
  return record<R>("CreateBoardBody", field("name", &R::name), field("position", &R::position));
}
constexpr auto describe(std::type_identity<ShareBoardBody>) {
  using R = ShareBoardBody;
  return record<R>("ShareBoardBody", field("target", &R::target));
}
constexpr auto describe(std::type_identity<PatchSchemaVersionBody>) {
  using R = PatchSchemaVersionBody;
  return record<R>("PatchSchemaVersionBody", field("schema_version", &R::schema_version));
}

constexpr auto describe(std::type_identity<LinkInput>) {
  using R = LinkInput;
  return record<R>("LinkInput", field("target_kind", &R::target_kind), field("target_id", &R::target_id),
                   field("link_kind", &R::link_kind));
}
constexpr auto describe(std::type_identity<ApiErrorCode>) {
  using E = ApiErrorCode;
  // Each variant ties one JSON text to the enumerator of the same spelling, in the enum's declared
  // order; there are eight, one per enumerator.
  return enumeration<E>("ApiErrorCode", variant("unauthorized", E::unauthorized), variant("forbidden", E::forbidden),
                        variant("not_found", E::not_found), variant("bad_request", E::bad_request),
                        variant("conflict", E::conflict), variant("validation_failed", E::validation_failed),
                        variant("rate_limited", E::rate_limited), variant("internal", E::internal));
}
constexpr auto describe(std::type_identity<PutLinksBody>) {
  using R = PutLinksBody;
  // A vector member needs no extra declaration here; its element type LinkInput has its own
  // describe above.
  return record<R>("PutLinksBody", field("links", &R::links));
}
constexpr auto describe(std::type_identity<MoveBlockBody>) {
  using R = MoveBlockBody;
  return record<R>("MoveBlockBody", field("new_parent_id", &R::new_parent_id), field("new_position", &R::new_position));
}
constexpr auto describe(std::type_identity<PatchBlockBody>) {
  using R = PatchBlockBody;
  return record<R>("PatchBlockBody", field("block_type", &R::block_type), field("content_b64", &R::content_b64),
                   field("metadata_b64", &R::metadata_b64), field("collapsed", &R::collapsed));
}
constexpr auto describe(std::type_identity<ApiErrorResponse>) {
  using R = ApiErrorResponse;
  // details is declared like any other field; only its std::optional type makes it read absent or
  // null as none.
  return record<R>("ApiErrorResponse", field("code", &R::code), field("message", &R::message),
                   field("protocol_version", &R::protocol_version), field("details", &R::details));
}
constexpr auto describe(std::type_identity<RegisterDeviceBody>) {
  using R = RegisterDeviceBody;
  return record<R>("RegisterDeviceBody", field("device_id", &R::device_id), field("identity_id", &R::identity_id),
                   field("pub_key_x25519", &R::pub_key_x25519), field("pub_key_ed25519", &R::pub_key_ed25519),
                   field("name", &R::name));
}
constexpr auto describe(std::type_identity<CreateCommentBody>) {
  using R = CreateCommentBody;
  return record<R>("CreateCommentBody", field("content_b64", &R::content_b64));
}
constexpr auto describe(std::type_identity<RegisterIdentityBody>) {
  using R = RegisterIdentityBody;
  return record<R>("RegisterIdentityBody", field("uuid", &R::uuid), field("pseudo", &R::pseudo),
                   field("avatar", &R::avatar));
}
// Like ReconcileTitleBody, both members are required, identity_id as a Uuid and permission as
// plain text.
constexpr auto describe(std::type_identity<SetBlockPermissionBody>) {
  using R = SetBlockPermissionBody;
  return record<R>("SetBlockPermissionBody", field("identity_id", &R::identity_id),
                   field("permission", &R::permission));
}

}  // namespace qel::protocol::catalogue
