// The declarations of the REST records (members in wire order, kinds and
// rules) that drive their readers and writers; include it to nest these
// records in others or to read and write them through record.hpp.
#pragma once

#include <type_traits>

#include "qel/protocol/record.hpp"
#include "qel/protocol/records.hpp"

namespace qel::protocol {

// The order of the fields sets the wire order. find_in_object first checks whether a key is the
// one after the last member it matched, and then finds the key's end from its length alone. A body
// in this order is therefore matched without scanning each key for its end; any other order still
// reads, through find_key.
constexpr auto describe(std::type_identity<NoteMetadata>) {
  using R = NoteMetadata;
  using namespace rules;
  // shared and is_journal carry default_when_absent, so a body may leave them out. The sorted body
  // writer then takes absent_value for them and puts it through the same omit check as a value
  // read from the body.
  return record<R>("NoteMetadata", field("id", &R::id), field("note_type", &R::note_type), field("color", &R::color),
                   field("board_id", &R::board_id), field("position", &R::position), field("blob_key", &R::blob_key),
                   field("size", &R::size), field("created_at", &R::created_at), field("updated_at", &R::updated_at),
                   field("shared", &R::shared, default_when_absent | omit_when_false),
                   field("snippet", &R::snippet, omit_when_none), field("encrypted", &R::encrypted),
                   field("schema_version", &R::schema_version), field("title_b64", &R::title_b64, omit_when_none),
                   field("is_journal", &R::is_journal, default_when_absent | omit_when_false),
                   field("journal_date", &R::journal_date, omit_when_none));
}

constexpr auto describe(std::type_identity<BlockDto>) {
  using R = BlockDto;
  // parent_block_id and metadata carry no omit rule, unlike the optional members of NoteMetadata.
  return record<R>("BlockDto", field("id", &R::id), field("note_id", &R::note_id),
                   field("parent_block_id", &R::parent_block_id), field("position", &R::position),
                   field("block_type", &R::block_type), field("content", &R::content), field("metadata", &R::metadata),
                   field("collapsed", &R::collapsed), field("created_at", &R::created_at),
                   field("updated_at", &R::updated_at));
}

constexpr auto describe(std::type_identity<BoardResponse>) {
  using R = BoardResponse;
  return record<R>("BoardResponse", field("id", &R::id), field("identity_id", &R::identity_id), field("name", &R::name),
                   field("position", &R::position), field("created_at", &R::created_at));
}

constexpr auto describe(std::type_identity<JournalNoteResponse>) {
  using R = JournalNoteResponse;
  return record<R>("JournalNoteResponse", field("note_id", &R::note_id), field("board_id", &R::board_id),
                   field("journal_date", &R::journal_date), field("created", &R::created));
}

constexpr auto describe(std::type_identity<DekResponse>) {
  using R = DekResponse;
  // Each key, plus the six bytes of its escaped quotes and colon, must fit in the
  // json::Reader::kMaxFieldName + 8 bytes of a quoted_keys entry, which SortedPrettyBody fills at
  // compile time. owner_pubkey_x25519, at 19 bytes, is the longest key here.
  return record<R>("DekResponse", field("encrypted_dek", &R::encrypted_dek),
                   field("owner_pubkey_x25519", &R::owner_pubkey_x25519, rules::omit_when_none));
}

constexpr auto describe(std::type_identity<InitLinkResponse>) {
  using R = InitLinkResponse;
  return record<R>("InitLinkResponse", field("token", &R::token), field("code", &R::code),
                   field("expires_at", &R::expires_at));
}

constexpr auto describe(std::type_identity<LinkInfoResponse>) {
  using R = LinkInfoResponse;
  return record<R>("LinkInfoResponse", field("token", &R::token), field("code", &R::code), field("status", &R::status),
                   field("expires_at", &R::expires_at));
}

constexpr auto describe(std::type_identity<LinkStatusResponse>) {
  using R = LinkStatusResponse;
  // LinkStatusResponse is flat, so a body of at most 64 KB is written in one step; jwt's string is
  // copied as it stands when it holds no escape.
  return record<R>("LinkStatusResponse", field("status", &R::status), field("jwt", &R::jwt, rules::omit_when_none));
}

constexpr auto describe(std::type_identity<SuggestionHit>) {
  using R = SuggestionHit;
  return record<R>("SuggestionHit", field("block_id", &R::block_id), field("source_note_id", &R::source_note_id),
                   field("score", &R::score), field("snippet_b64", &R::snippet_b64));
}

// None of these members carries a rule, unlike the optional members of the response records.
constexpr auto describe(std::type_identity<CreateBlockBody>) {
  using R = CreateBlockBody;
  return record<R>("CreateBlockBody", field("parent_id", &R::parent_id), field("position", &R::position),
                   field("block_type", &R::block_type), field("content_b64", &R::content_b64),
                   field("metadata_b64", &R::metadata_b64));
}

constexpr auto describe(std::type_identity<OpenJournalBody>) {
  using R = OpenJournalBody;
  return record<R>("OpenJournalBody", field("date", &R::date));
}

// A single Uuid member, so the array form of this record is a one-element array.
constexpr auto describe(std::type_identity<NotesQuery>) {
  using R = NotesQuery;
  return record<R>("NotesQuery", field("board_id", &R::board_id));
}

}  // namespace qel::protocol
