// The catalogue as data: each record is its list of fields, in declaration
// order; one routine turns any of them into its schema.
#include <span>

#include "qel/protocol/catalogue.hpp"

namespace qel::protocol::catalogue {

namespace {

// The kinds up to uuid are scalars and go through scalar_node_of. with_field turns uuid and record
// into references and record_list into an array of references.
enum class Kind {
  text,
  i32,
  i64,
  u64,
  count,  // an unsigned integer of the machine's word size
  f32,
  f64,
  boolean,
  any_value,
  uuid,
  record,       // a reference to `target`
  record_list,  // an array of references to `target`
};

// with_field reads presence to decide nullability and whether the field name is added to the
// record's required list.
enum class Presence {
  required,
  optional,      // not required, nullable
  absent_false,  // a flag left out when false: neither required nor nullable
};

// A field's description reaches the schema only for kinds handled by scalar_node_of. For uuid,
// record and record_list it is dropped. target is read only for record and record_list, and a uuid
// always refers to the fixed name Uuid.
struct Field {
  std::string_view name;
  Kind kind;
  Presence presence = Presence::required;
  std::string_view description = {};  // empty: none
  std::string_view target = {};
};

// A record has either fields or enum_values. build checks enum_values first, so a record holding
// both would get only the enumeration form.
struct Record {
  std::string_view name;
  std::span<const Field> fields;
  // Only for the string enumeration: its values and description.
  std::span<const std::string_view> enum_values = {};
  std::string_view description = {};
};

// These short aliases are used by the field tables below.
constexpr auto Text = Kind::text;
constexpr auto I32 = Kind::i32;
constexpr auto I64 = Kind::i64;
constexpr auto U64 = Kind::u64;
constexpr auto Count = Kind::count;
constexpr auto F32 = Kind::f32;
constexpr auto F64 = Kind::f64;
constexpr auto Bool = Kind::boolean;
constexpr auto Any = Kind::any_value;
constexpr auto Id = Kind::uuid;
constexpr auto Ref = Kind::record;
constexpr auto List = Kind::record_list;
constexpr auto Req = Presence::required;
constexpr auto Opt = Presence::optional;
constexpr auto Flag = Presence::absent_false;

// Descriptions that several records share.
constexpr std::string_view kLinkStatus = R"("pending" | "confirmed" | "expired")";
constexpr std::string_view kEncryptedDek = "Hex-encoded encrypted DEK (nonce || ciphertext)";
constexpr std::string_view kShareTarget = "Target identity UUID or friendly name";
constexpr std::string_view kNoteType = R"("text" | "voice" | "image")";

// ---- Linking, keys, sharing, identities, pages and search ------------------

constexpr Field kConfirmLinkBody[] = {
    {"token", Text},
    {"device_name", Text, Opt},
};
// Each table lists its fields in declaration order, and that order sets the order of the required
// list. The properties come out sorted by name: here they are code, expires_at, token, while
// required stays token, code, expires_at.
constexpr Field kInitLinkResponse[] = {
    {"token", Text},
    {"code", Text, Req, "4-digit PIN code to display to the user"},
    {"expires_at", Text},
};
constexpr Field kLinkInfoResponse[] = {
    {"token", Text},
    {"code", Text},
    {"status", Text, Req, kLinkStatus},
    {"expires_at", Text},
};
// jwt is optional, so it is written as nullable and left out of required, which then holds only
// status.
constexpr Field kLinkStatusResponse[] = {
    {"status", Text, Req, kLinkStatus},
    {"jwt", Text, Opt, R"(JWT for the new device, present only when status = "confirmed")"},
};
constexpr Field kTagDto[] = {
    {"name", Text},
    {"color", Text, Opt},
};
constexpr Field kTitleRow[] = {
    {"id", Text},
    {"board_id", Text},
    {"title_b64", Text, Opt},
    {"updated_at", Text},
};
constexpr Field kPutTagBody[] = {
    {"color", Text, Opt},
};
// Only target is required. The two optional fields are nullable strings that keep their
// descriptions.
constexpr Field kShareBody[] = {
    {"target", Text, Req, kShareTarget},
    {"encrypted_dek_for_recipient", Text, Opt,
     "Hex-encoded DEK re-encrypted for the recipient with ECDH(owner_priv, recipient_pub)→HKDF"},
    {"permission", Text, Opt,
     R"(Permission level granted to the recipient: "read" | "write" | "delete" (default: "read"))"},
};
constexpr Field kPutDekBody[] = {
    {"encrypted_dek", Text, Req, kEncryptedDek},
};
constexpr Field kShareEntry[] = {
    {"shared_with_id", Text},
    {"shared_with_name", Text, Opt},
    {"created_at", Text},
    {"permission", Text, Req, R"(Permission level: "read" | "write" | "delete")"},
    {"public_key_x25519", Text, Opt,
     "Hex-encoded X25519 public key of the recipient (needed by owner for DEK rotation)"},
};
constexpr Field kDekResponse[] = {
    {"encrypted_dek", Text, Req, kEncryptedDek},
    {"owner_pubkey_x25519", Text, Opt,
     "Hex-encoded X25519 public key of the note owner (needed by recipient to derive wrap key)"},
};
// The optional Id becomes {"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},
// because a bare reference has no room for the nullable flag.
constexpr Field kCreatePageBody[] = {
    {"title_b64", Text},
    {"plaintext_title_lc", Text},
    {"note_id", Id, Opt},
    {"blob_key", Text, Opt},
};
constexpr Field kHealthResponse[] = {
    {"status", Text},
    {"schema_version", I64},
};
constexpr Field kInviteResponse[] = {
    {"token", Text},
    {"label", Text},
    {"created_at", Text},
    {"revoked_at", Text, Opt},
};
constexpr Field kSharedNoteEntry[] = {
    {"note_id", Text},
    {"note_type", Text},
    {"board_id", Text},
    {"owner_identity_id", Text},
    {"owner_friendly_name", Text, Opt},
    {"snippet", Text, Opt, "Plaintext snippet stored by the owner (may be absent for old notes)"},
};
constexpr Field kUpdateNameBody[] = {
    {"friendly_name", Text, Req, "1–40 characters, must be unique across all identities"},
};
constexpr Field kPrivkeyResponse[] = {
    {"private_key_x25519", Text, Req,
     "Hex-encoded raw 32-byte X25519 private key — only served to authenticated clients of this local server."},
};
constexpr Field kCreateInviteBody[] = {
    {"label", Text, Opt},
};
// reconciled is U64, so it is written as an int64 integer with minimum 0.
constexpr Field kCreatePageResponse[] = {
    {"note_id", Text},
    {"board_id", Text},
    {"created", Bool},
    {"reconciled", U64},
};
constexpr Field kReconcileTitleBody[] = {
    {"title", Text},
    {"note_id", Id},
};
// top_k is a Count, so it is written as an integer with no format and minimum 0. The other two
// fields are optional, and required stays empty.
constexpr Field kRelatedQuery[] = {
    {"note_id", Id, Opt},
    {"tag", Text, Opt},
    {"top_k", Count, Opt},
};
constexpr Field kIdentityResponse[] = {
    {"id", Text},
    {"friendly_name", Text},
    {"public_key_x25519", Text, Opt, "Hex-encoded X25519 public key, if registered"},
};
// F32 gives a number with format "float".
constexpr Field kSuggestionHit[] = {
    {"block_id", Text},
    {"source_note_id", Text},
    {"score", F32},
    {"snippet_b64", Text},
};
constexpr Field kRegisterPubkeyBody[] = {
    {"public_key_x25519", Text, Req, "Hex-encoded 32-byte X25519 public key"},
};
constexpr Field kEnableBody[] = {
    {"enabled", Bool},
};
constexpr Field kUpsertBody[] = {
    {"block_id", Id},
    {"plaintext", Text},
};
constexpr Field kStatusResponse[] = {
    {"enabled", Bool},
    {"indexed", I64},
    {"total", I64},
};

// ---- Notes, boards and journal ---------------------------------------------

constexpr Field kNotesQuery[] = {
    {"board_id", Id},
};
// A required Id becomes a plain $ref property pointing at Uuid.
constexpr Field kReorderItem[] = {
    {"note_id", Id},
    {"position", I32},
};
constexpr Field kRenameBody[] = {
    {"name", Text},
};
// Eleven of the sixteen fields are required. shared and is_journal are Flag fields, so they are
// neither required nor nullable but keep their descriptions. The four Opt fields are nullable.
constexpr Field kNoteMetadata[] = {
    {"id", Text},
    {"note_type", Text, Req, kNoteType},
    {"color", Text},
    {"board_id", Text},
    {"position", I32},
    {"blob_key", Text},
    {"size", I64},
    {"created_at", Text},
    {"updated_at", Text},
    {"shared", Bool, Flag, "Present and true when this note has been shared with at least one identity"},
    {"snippet", Text, Opt, "Plaintext first-line preview stored by the client at write time"},
    {"encrypted", Bool, Req, "True when the note blob is E2E encrypted (a DEK exists for the caller)"},
    {"schema_version", I32, Req, "Block schema version: 0 = legacy single blob, 1 = block-structured"},
    {"title_b64", Text, Opt, "Encrypted note title (base64). None when no title is set."},
    {"is_journal", Bool, Flag, "True when this note belongs to the user's journal board."},
    {"journal_date", Text, Opt, "Date (YYYY-MM-DD) for journal entries."},
};
constexpr Field kPatchNoteBody[] = {
    {"position", I32, Opt},
    {"color", Text, Opt},
    {"snippet", Text, Opt},
};
// Every field here is required, so the required list names all five, in this order.
constexpr Field kBoardResponse[] = {
    {"id", Text}, {"identity_id", Text}, {"name", Text}, {"position", I32}, {"created_at", Text},
};
// board_id is a required Id and so becomes a plain Uuid reference. The description of note_type
// comes from kNoteType.
constexpr Field kCreateNoteBody[] = {
    {"note_type", Text, Req, kNoteType},
    {"color", Text, Opt},
    {"board_id", Id},
    {"position", I32, Opt},
    {"blob_key", Text},
    {"size", I64},
    {"snippet", Text, Opt, "Plaintext first-line preview (client-side excerpt, max ~80 chars)"},
};
// With its only field optional, the record's required list is empty, and write_object_node then
// leaves the "required" key out.
constexpr Field kPatchTitleBody[] = {
    {"title_b64", Text, Opt, "Base64-encoded encrypted title; `None` clears the title."},
};
constexpr Field kPutBekBody[] = {
    {"encrypted_bek", Text, Req,
     "Hex-encoded BEK encrypted for the recipient with ECDH(owner_priv, recipient_pub)→HKDF→AES-GCM"},
};
// Every field in this record is optional, so a body of {} matches its schema.
constexpr Field kPatchBoardBody[] = {
    {"name", Text, Opt},
    {"position", I32, Opt},
};
constexpr Field kCreateBoardBody[] = {
    {"name", Text},
    {"position", I32, Opt},
};
constexpr Field kDeviceResponse[] = {
    {"id", Text},
    {"name", Text},
    {"pub_key_ed25519", Text},
    {"last_seen", Text},
};
constexpr Field kOpenJournalBody[] = {
    {"date", Text},
};
constexpr Field kGetBekResponse[] = {
    {"encrypted_bek", Text, Req, "Hex-encoded encrypted BEK"},
    {"owner_pubkey_x25519", Text, Opt,
     "Hex-encoded X25519 public key of the board owner (needed to derive the ECDH wrap key)"},
};
constexpr Field kShareBoardBody[] = {
    {"target", Text, Req, kShareTarget},
};
constexpr Field kJournalNoteResponse[] = {
    {"note_id", Text},
    {"board_id", Text},
    {"journal_date", Text},
    {"created", Bool},
};
constexpr Field kPatchSchemaVersionBody[] = {
    {"schema_version", I32},
};
constexpr Field kBoardShareResponse[] = {
    {"shared_with_id", Text},
    {"shared_with_name", Text, Opt},
    {"created_at", Text},
};
constexpr Field kSharedBoardResponse[] = {
    {"board_id", Text},
    {"board_name", Text},
    {"owner_identity_id", Text},
    {"owner_friendly_name", Text, Opt},
};

// ---- Blocks, links, devices and errors -------------------------------------

constexpr Field kBlockDto[] = {
    {"id", Text},
    {"note_id", Text},
    {"parent_block_id", Text, Opt},
    {"position", F64},
    {"block_type", Text},
    {"content", Text, Req, "Base64-encoded content bytes."},
    {"metadata", Text, Opt, "Base64-encoded metadata bytes, if any."},
    {"collapsed", Bool},
    {"created_at", Text},
    {"updated_at", Text},
};
constexpr Field kLinkInput[] = {
    {"target_kind", Text},
    {"target_id", Text},
    {"link_kind", Text},
};
// metadata_b64 is the only field of the six left out of required.
constexpr Field kVersionDto[] = {
    {"id", Text},          {"block_id", Text},          {"block_type", Text},
    {"content_b64", Text}, {"metadata_b64", Text, Opt}, {"created_at", Text},
};
// These values are written under "enum" in this order.
constexpr std::string_view kApiErrorCodeValues[] = {
    "unauthorized", "forbidden",         "not_found",    "bad_request",
    "conflict",     "validation_failed", "rate_limited", "internal",
};
// The description keeps its embedded newline. It is attached only to the enumeration node that
// build creates.
constexpr std::string_view kApiErrorCodeDescription =
    "Stable error codes returned by the qel API. Clients should switch on\n"
    "the `code` field; the `message` is for humans and may change.";
// A List field gets an array whose items refer to target, here LinkInput. As a required field it
// is listed in required and not nullable. The empty description is never read for this kind.
constexpr Field kPutLinksBody[] = {
    {"links", List, Req, {}, "LinkInput"},
};
// new_parent_id is an optional Id and is wrapped in allOf with nullable set. new_position is a
// required double.
constexpr Field kMoveBlockBody[] = {
    {"new_parent_id", Id, Opt},
    {"new_position", F64},
};
constexpr Field kPatchBlockBody[] = {
    {"block_type", Text, Opt},
    {"content_b64", Text, Opt},
    {"metadata_b64", Text, Opt},
    {"collapsed", Bool, Opt},
};
constexpr Field kBlockCommentDto[] = {
    {"id", Text},          {"block_id", Text},   {"author_id", Text},
    {"content_b64", Text}, {"created_at", Text}, {"updated_at", Text},
};
constexpr Field kCreateBlockBody[] = {
    {"parent_id", Id, Opt}, {"position", F64, Opt},      {"block_type", Text},
    {"content_b64", Text},  {"metadata_b64", Text, Opt},
};
// code is a required Ref, so it becomes a plain reference to ApiErrorCode. details is Any, so its
// node has no "type" key, and it is nullable.
constexpr Field kApiErrorResponse[] = {
    {"code", Ref, Req, {}, "ApiErrorCode"},
    {"message", Text},
    {"protocol_version", Text, Req, "Wire protocol version of the server that produced this error."},
    {"details", Any, Opt, "Optional machine-readable details (validation errors, etc.)."},
};
constexpr Field kRegisterDeviceBody[] = {
    {"device_id", Text}, {"identity_id", Text}, {"pub_key_x25519", Text}, {"pub_key_ed25519", Text}, {"name", Text},
};
constexpr Field kCreateCommentBody[] = {
    {"content_b64", Text},
};
constexpr Field kRegisterIdentityBody[] = {
    {"uuid", Text},
    {"pseudo", Text},
    {"avatar", Text},
};
constexpr Field kBlockPermissionDto[] = {
    {"identity_id", Text},
    {"permission", Text},
    {"created_at", Text},
};
constexpr Field kRegisterDeviceResponse[] = {
    {"token", Text},
};
// identity_id is a required Id, so it becomes a plain reference to Uuid.
constexpr Field kSetBlockPermissionBody[] = {
    {"identity_id", Id},
    {"permission", Text, Req, R"("read" | "write" | "delete")"},
};

// This order is the order of record_names, record_schemas and dump_catalogue. Lookups scan it from
// the start, so if a name were repeated, the first entry would win. Reference targets name entries
// here by their string, so renaming an entry means changing each target that points to it.
constexpr Record kRecords[] = {
    {"ConfirmLinkBody", kConfirmLinkBody},
    {"InitLinkResponse", kInitLinkResponse},
    {"LinkInfoResponse", kLinkInfoResponse},
    {"LinkStatusResponse", kLinkStatusResponse},
    {"TagDto", kTagDto},
    {"TitleRow", kTitleRow},
    {"PutTagBody", kPutTagBody},
    {"ShareBody", kShareBody},
    {"PutDekBody", kPutDekBody},
    {"ShareEntry", kShareEntry},
    {"DekResponse", kDekResponse},
    {"CreatePageBody", kCreatePageBody},
    {"HealthResponse", kHealthResponse},
    {"InviteResponse", kInviteResponse},
    {"SharedNoteEntry", kSharedNoteEntry},
    {"UpdateNameBody", kUpdateNameBody},
    {"PrivkeyResponse", kPrivkeyResponse},
    {"CreateInviteBody", kCreateInviteBody},
    {"CreatePageResponse", kCreatePageResponse},
    {"ReconcileTitleBody", kReconcileTitleBody},
    {"RelatedQuery", kRelatedQuery},
    {"IdentityResponse", kIdentityResponse},
    {"SuggestionHit", kSuggestionHit},
    {"RegisterPubkeyBody", kRegisterPubkeyBody},
    {"EnableBody", kEnableBody},
    {"UpsertBody", kUpsertBody},
    {"StatusResponse", kStatusResponse},

    {"NotesQuery", kNotesQuery},
    {"ReorderItem", kReorderItem},
    {"RenameBody", kRenameBody},
    {"NoteMetadata", kNoteMetadata},
    {"PatchNoteBody", kPatchNoteBody},
    {"BoardResponse", kBoardResponse},
    {"CreateNoteBody", kCreateNoteBody},
    {"PatchTitleBody", kPatchTitleBody},
    {"PutBekBody", kPutBekBody},
    {"PatchBoardBody", kPatchBoardBody},
    {"CreateBoardBody", kCreateBoardBody},
    {"DeviceResponse", kDeviceResponse},
    {"OpenJournalBody", kOpenJournalBody},
    {"GetBekResponse", kGetBekResponse},
    {"ShareBoardBody", kShareBoardBody},
    {"JournalNoteResponse", kJournalNoteResponse},
    {"PatchSchemaVersionBody", kPatchSchemaVersionBody},
    {"BoardShareResponse", kBoardShareResponse},
    {"SharedBoardResponse", kSharedBoardResponse},

    {"BlockDto", kBlockDto},
    {"LinkInput", kLinkInput},
    {"VersionDto", kVersionDto},
    {"ApiErrorCode", {}, kApiErrorCodeValues, kApiErrorCodeDescription},
    {"PutLinksBody", kPutLinksBody},
    {"MoveBlockBody", kMoveBlockBody},
    {"PatchBlockBody", kPatchBlockBody},
    {"BlockCommentDto", kBlockCommentDto},
    {"CreateBlockBody", kCreateBlockBody},
    {"ApiErrorResponse", kApiErrorResponse},
    {"RegisterDeviceBody", kRegisterDeviceBody},
    {"CreateCommentBody", kCreateCommentBody},
    {"RegisterIdentityBody", kRegisterIdentityBody},
    {"BlockPermissionDto", kBlockPermissionDto},
    {"RegisterDeviceResponse", kRegisterDeviceResponse},
    {"SetBlockPermissionBody", kSetBlockPermissionBody},
};

// An empty text gives nullopt, so no "description" key is written rather than an empty one.
std::optional<std::string> description_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The format is attached only when one is given. Text and Bool nodes carry a type alone.
ObjectNode scalar_node(SchemaType type, std::optional<SchemaFormat> format = std::nullopt) {
  ObjectNode node = new_object_schema(type);
  if (format) node = std::move(node).with_format(*format);
  return node;
}

// Maps each scalar kind to its node. u64 gives an int64 integer with minimum 0, and count gives an
// integer with no format and minimum 0. with_field handles uuid, record and record_list itself, so
// the any_value return after the switch is only a fallback for them.
ObjectNode scalar_node_of(Kind kind) {
  switch (kind) {
    case Kind::text: return scalar_node(SchemaType::string);
    case Kind::i32: return scalar_node(SchemaType::integer, SchemaFormat::int32);
    case Kind::i64: return scalar_node(SchemaType::integer, SchemaFormat::int64);
    case Kind::u64: {
      ObjectNode node = scalar_node(SchemaType::integer, SchemaFormat::int64);
      node.minimum = 0;
      return node;
    }
    case Kind::count: {
      ObjectNode node = scalar_node(SchemaType::integer);
      node.minimum = 0;
      return node;
    }
    case Kind::f32: return scalar_node(SchemaType::number, SchemaFormat::float32);
    case Kind::f64: return scalar_node(SchemaType::number, SchemaFormat::float64);
    case Kind::boolean: return scalar_node(SchemaType::boolean);
    // An any_value node has its "type" key left out when written, so it accepts any JSON value.
    case Kind::any_value: return scalar_node(SchemaType::any_value);
    case Kind::uuid:
    case Kind::record:
    case Kind::record_list: break;  // not object nodes
  }
  return scalar_node(SchemaType::any_value);
}

// Takes the record node by value and returns it with one field added, so the caller must keep the
// result, as build does.
ObjectNode with_field(ObjectNode record, const Field& f) {
  std::string name(f.name);
  // Only optional makes a field nullable. absent_false is neither nullable nor required, so it may
  // be left out but not sent as null.
  const bool nullable = f.presence == Presence::optional;
  switch (f.kind) {
    case Kind::uuid:
    case Kind::record: {
      // A uuid always refers to Uuid. A record refers to its target name, which is not checked
      // against kRecords here.
      ReferenceNode ref = schema_reference(f.kind == Kind::uuid ? std::string_view("Uuid") : f.target);
      if (!nullable) {
        record = std::move(record).with_reference_property(name, std::move(ref));
      } else {
        // A reference cannot carry nullable: wrap it.
        AllOfNode wrapped = new_allof_schema().with_allof_item(std::move(ref));
        wrapped.nullable = true;
        record = std::move(record).with_nullable_reference_property(name, std::move(wrapped));
      }
      break;
    }
    case Kind::record_list: {
      // The array itself can be nullable, but its item references never are.
      ArrayNode list = new_array_schema().with_array_items(schema_reference(f.target));
      list.nullable = nullable;
      record = std::move(record).with_array_property(name, std::move(list));
      break;
    }
    default: {
      ObjectNode node = scalar_node_of(f.kind);
      // Descriptions are attached only to scalar nodes. This is the only place a field's
      // description is read.
      node = std::move(node).with_description(description_of(f.description));
      node.nullable = nullable;
      record = std::move(record).with_property(name, std::move(node));
      break;
    }
  }
  // Required names are appended in field order after the property is added, so the required list
  // follows declaration order while the properties end up sorted.
  if (f.presence == Presence::required) record = std::move(record).with_required(std::move(name));
  return record;
}

// Builds a fresh node on each call, and nothing is cached. A record with enum values becomes a
// string enumeration with its description. Any other record becomes an object node with one
// property per field.
CatalogueEntry build(const Record& r) {
  if (!r.enum_values.empty()) {
    ObjectNode node = new_object_schema(SchemaType::string)
                          .with_enum_values(r.enum_values)
                          .with_description(description_of(r.description));
    return CatalogueEntry{std::string(r.name), std::move(node)};
  }
  ObjectNode node = new_object_schema(SchemaType::object);
  // Each with_field call consumes the node and hands back the extended one, and the loop reassigns
  // it. An empty field list gives a bare {"type":"object"}.
  for (const Field& f : r.fields) node = with_field(std::move(node), f);
  return CatalogueEntry{std::string(r.name), std::move(node)};
}

}  // namespace

// Returns views of the static names, which stay valid for the life of the program, in kRecords
// order.
std::vector<std::string_view> record_names() {
  std::vector<std::string_view> names;
  names.reserve(std::size(kRecords));
  for (const Record& r : kRecords) names.push_back(r.name);
  return names;
}

// A name that isn't listed gives nullopt. The match is exact and case-sensitive.
std::optional<CatalogueEntry> record_schema(std::string_view record_name) {
  for (const Record& r : kRecords) {
    if (r.name == record_name) return build(r);
  }
  return std::nullopt;
}

// Fields come back in declaration order, not the sorted property order. An unknown name gives an
// empty vector, and so does ApiErrorCode, which has no fields.
std::vector<std::string_view> field_names(std::string_view record_name) {
  std::vector<std::string_view> names;
  for (const Record& r : kRecords) {
    if (r.name != record_name) continue;
    for (const Field& f : r.fields) names.push_back(f.name);
  }
  return names;
}

std::vector<CatalogueEntry> record_schemas() {
  std::vector<CatalogueEntry> entries;
  entries.reserve(std::size(kRecords));
  for (const Record& r : kRecords) entries.push_back(build(r));
  return entries;
}

// Writes one line per record, made of the name, a tab and the compact schema JSON, in kRecords
// order.
std::string dump_catalogue() {
  std::string out;
  for (const Record& r : kRecords) {
    CatalogueEntry e = build(r);
    out.append(e.name);
    out.push_back('\t');
    write_schema_json(out, e.schema);
    out.push_back('\n');
  }
  return out;
}

}  // namespace qel::protocol::catalogue
