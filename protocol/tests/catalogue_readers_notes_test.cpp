// Notes, boards and journal: each record's reader
// agrees with its catalogue entry.
#include "catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

// Runs the catalogue check on the note, board and journal records, each under its own scoped
// trace.
TEST(CatalogueReaders, NotesBoardsAndJournalAgreeWithTheCatalogue) {
  // The fold in check_readers checks records left to right; an ASSERT failure ends only that
  // record's check, not the whole list.
  check_readers(
      Named<NotesQuery>{"NotesQuery"}, Named<ReorderItem>{"ReorderItem"}, Named<RenameBody>{"RenameBody"},
      Named<NoteMetadata>{"NoteMetadata"}, Named<PatchNoteBody>{"PatchNoteBody"}, Named<BoardResponse>{"BoardResponse"},
      Named<CreateNoteBody>{"CreateNoteBody"}, Named<PatchTitleBody>{"PatchTitleBody"}, Named<PutBekBody>{"PutBekBody"},
      Named<PatchBoardBody>{"PatchBoardBody"}, Named<CreateBoardBody>{"CreateBoardBody"},
      Named<OpenJournalBody>{"OpenJournalBody"}, Named<ShareBoardBody>{"ShareBoardBody"},
      Named<JournalNoteResponse>{"JournalNoteResponse"}, Named<PatchSchemaVersionBody>{"PatchSchemaVersionBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
