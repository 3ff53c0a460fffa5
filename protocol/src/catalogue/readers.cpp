#include "qel/protocol/catalogue_records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol::catalogue {

// The readers hold no state and take the body by view, so the caller's buffer must stay alive
// until read_json returns. Each reader is a one-line forward, so a new record needs only a new
// line of the same shape.
ReadResult<ConfirmLinkBody> read_confirm_link_body(std::string_view body) { return read_json<ConfirmLinkBody>(body); }
ReadResult<PutTagBody> read_put_tag_body(std::string_view body) { return read_json<PutTagBody>(body); }
ReadResult<ShareBody> read_share_body(std::string_view body) { return read_json<ShareBody>(body); }
ReadResult<PutDekBody> read_put_dek_body(std::string_view body) { return read_json<PutDekBody>(body); }
ReadResult<CreatePageBody> read_create_page_body(std::string_view body) { return read_json<CreatePageBody>(body); }
ReadResult<ReconcileTitleBody> read_reconcile_title_body(std::string_view body) {
  return read_json<ReconcileTitleBody>(body);
}
ReadResult<UpdateNameBody> read_update_name_body(std::string_view body) { return read_json<UpdateNameBody>(body); }
ReadResult<CreateInviteBody> read_create_invite_body(std::string_view body) {
  return read_json<CreateInviteBody>(body);
}
ReadResult<RegisterPubkeyBody> read_register_pubkey_body(std::string_view body) {
  return read_json<RegisterPubkeyBody>(body);
}
// RelatedQuery and NotesQuery are read from JSON text like the bodies, so the caller must first
// turn query parameters into a JSON object.
ReadResult<RelatedQuery> read_related_query(std::string_view body) { return read_json<RelatedQuery>(body); }
ReadResult<EnableBody> read_enable_body(std::string_view body) { return read_json<EnableBody>(body); }
ReadResult<UpsertBody> read_upsert_body(std::string_view body) { return read_json<UpsertBody>(body); }

ReadResult<NotesQuery> read_notes_query(std::string_view body) { return read_json<NotesQuery>(body); }
ReadResult<ReorderItem> read_reorder_item(std::string_view body) { return read_json<ReorderItem>(body); }
ReadResult<RenameBody> read_rename_body(std::string_view body) { return read_json<RenameBody>(body); }
ReadResult<PatchNoteBody> read_patch_note_body(std::string_view body) { return read_json<PatchNoteBody>(body); }
ReadResult<CreateNoteBody> read_create_note_body(std::string_view body) { return read_json<CreateNoteBody>(body); }
ReadResult<PatchTitleBody> read_patch_title_body(std::string_view body) { return read_json<PatchTitleBody>(body); }
ReadResult<PutBekBody> read_put_bek_body(std::string_view body) { return read_json<PutBekBody>(body); }
ReadResult<PatchBoardBody> read_patch_board_body(std::string_view body) { return read_json<PatchBoardBody>(body); }
ReadResult<CreateBoardBody> read_create_board_body(std::string_view body) {
  return read_json<CreateBoardBody>(body);
}
ReadResult<OpenJournalBody> read_open_journal_body(std::string_view body) {
  return read_json<OpenJournalBody>(body);
}
ReadResult<ShareBoardBody> read_share_board_body(std::string_view body) { return read_json<ShareBoardBody>(body); }
ReadResult<PatchSchemaVersionBody> read_patch_schema_version_body(std::string_view body) {
  return read_json<PatchSchemaVersionBody>(body);
}

ReadResult<LinkInput> read_link_input(std::string_view body) { return read_json<LinkInput>(body); }
// ApiErrorCode is the catalogue's one string enumeration, so the text this reader takes stands for
// one of its listed codes rather than an object with fields.
ReadResult<ApiErrorCode> read_api_error_code(std::string_view body) { return read_json<ApiErrorCode>(body); }
ReadResult<PutLinksBody> read_put_links_body(std::string_view body) { return read_json<PutLinksBody>(body); }
ReadResult<MoveBlockBody> read_move_block_body(std::string_view body) { return read_json<MoveBlockBody>(body); }
ReadResult<PatchBlockBody> read_patch_block_body(std::string_view body) { return read_json<PatchBlockBody>(body); }
ReadResult<CreateBlockBody> read_create_block_body(std::string_view body) {
  return read_json<CreateBlockBody>(body);
}
ReadResult<ApiErrorResponse> read_api_error_response(std::string_view body) {
  return read_json<ApiErrorResponse>(body);
}
ReadResult<RegisterDeviceBody> read_register_device_body(std::string_view body) {
  return read_json<RegisterDeviceBody>(body);
}
ReadResult<CreateCommentBody> read_create_comment_body(std::string_view body) {
  return read_json<CreateCommentBody>(body);
}
ReadResult<RegisterIdentityBody> read_register_identity_body(std::string_view body) {
  return read_json<RegisterIdentityBody>(body);
}
ReadResult<SetBlockPermissionBody> read_set_block_permission_body(std::string_view body) {
  return read_json<SetBlockPermissionBody>(body);
}

// The label depends only on the name given. "ApiErrorCode" gives "enum ApiErrorCode", and any
// other name, known or not, gets the struct prefix: "NoteMetadata" gives "struct NoteMetadata",
// and an empty name gives "struct ".
std::string describe_expected_record(std::string_view record_name) {
  if (record_name == "ApiErrorCode") return "enum ApiErrorCode";
  std::string text = "struct ";
  text.append(record_name);
  return text;
}

}  // namespace qel::protocol::catalogue
