// Identities, pages and search.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

// Runs the catalogue check on the identity, page and search records.
TEST(CatalogueReaders, IdentitiesPagesAndSearchAgreeWithTheCatalogue) {
  // Each Named string must equal the record's catalogue name, or the entry lookup assertion fails.
  check_readers(
      Named<CreatePageBody>{"CreatePageBody"},
      Named<ReconcileTitleBody>{"ReconcileTitleBody"},
      Named<UpdateNameBody>{"UpdateNameBody"},
      Named<CreateInviteBody>{"CreateInviteBody"},
      Named<RegisterPubkeyBody>{"RegisterPubkeyBody"},
      Named<RelatedQuery>{"RelatedQuery"},
      Named<EnableBody>{"EnableBody"},
      Named<UpsertBody>{"UpsertBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
