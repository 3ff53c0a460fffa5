// REST replies that the suites serve: one record of each kind, in the
// server's member order, and the identifiers they name.
#pragma once

namespace qel::testing {

inline constexpr const char* kNote = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kBoard = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

inline constexpr const char* kNoteJson =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","note_type":"text","color":"blue",)"
    R"("board_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","position":3,"blob_key":"k","size":12,)"
    R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z","encrypted":true,)"
    R"("schema_version":1})";
inline constexpr const char* kBlockJson =
    R"({"id":"b1","note_id":"0f8fad5b-d9cb-469f-a165-70867728950e","parent_block_id":null,)"
    R"("position":1.5,"block_type":"paragraph","content":"aGk=","metadata":null,"collapsed":false,)"
    R"("created_at":"c","updated_at":"u"})";
inline constexpr const char* kBoardJson =
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","identity_id":"i","name":"Inbox","position":0,)"
    R"("created_at":"c"})";
inline constexpr const char* kJournalJson =
    R"({"note_id":"n","board_id":"b","journal_date":"2024-01-01","created":true})";

}  // namespace qel::testing
