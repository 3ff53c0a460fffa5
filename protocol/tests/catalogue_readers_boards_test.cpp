// Boards and journal.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

// Runs the catalogue check on each board and journal record in turn.
TEST(CatalogueReaders, BoardsAndJournalAgreeWithTheCatalogue) {
  // Each name must be a catalogue schema name, since the check asserts the entry exists.
  check_readers(
      Named<BoardResponse>{"BoardResponse"},
      Named<PatchBoardBody>{"PatchBoardBody"},
      Named<CreateBoardBody>{"CreateBoardBody"},
      Named<OpenJournalBody>{"OpenJournalBody"},
      Named<ShareBoardBody>{"ShareBoardBody"},
      Named<JournalNoteResponse>{"JournalNoteResponse"},
      Named<PatchSchemaVersionBody>{"PatchSchemaVersionBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
