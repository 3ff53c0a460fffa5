// Notes.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

TEST(CatalogueReaders, NotesAgreeWithTheCatalogue) {
  check_readers(
      Named<NotesQuery>{"NotesQuery"},
      Named<ReorderItem>{"ReorderItem"},
      Named<RenameBody>{"RenameBody"},
      Named<NoteMetadata>{"NoteMetadata"},
      Named<PatchNoteBody>{"PatchNoteBody"},
      Named<CreateNoteBody>{"CreateNoteBody"},
      Named<PatchTitleBody>{"PatchTitleBody"},
      Named<PutBekBody>{"PutBekBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
