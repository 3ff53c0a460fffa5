// Blocks and links.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

TEST(CatalogueReaders, BlocksAndLinksAgreeWithTheCatalogue) {
  check_readers(
      Named<BlockDto>{"BlockDto"},
      Named<LinkInput>{"LinkInput"},
      Named<PutLinksBody>{"PutLinksBody"},
      Named<MoveBlockBody>{"MoveBlockBody"},
      Named<PatchBlockBody>{"PatchBlockBody"},
      Named<CreateBlockBody>{"CreateBlockBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
