// Linking, keys, sharing, identities, pages and search: each record's reader
// agrees with its catalogue entry.
#include "catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

// Runs the catalogue check on the linking, key, sharing, identity, page and search records, one
// after another in argument order.
TEST(CatalogueReaders, LinkingKeysSharingIdentitiesPagesAndSearchAgreeWithTheCatalogue) {
  // Each Named<T> pairs a record type with its catalogue name; the check compares the reader's
  // struct name against that string, so they must agree.
  check_readers(Named<ConfirmLinkBody>{"ConfirmLinkBody"}, Named<InitLinkResponse>{"InitLinkResponse"},
                Named<LinkInfoResponse>{"LinkInfoResponse"}, Named<LinkStatusResponse>{"LinkStatusResponse"},
                Named<PutTagBody>{"PutTagBody"}, Named<ShareBody>{"ShareBody"}, Named<PutDekBody>{"PutDekBody"},
                Named<DekResponse>{"DekResponse"}, Named<CreatePageBody>{"CreatePageBody"},
                Named<ReconcileTitleBody>{"ReconcileTitleBody"}, Named<UpdateNameBody>{"UpdateNameBody"},
                Named<CreateInviteBody>{"CreateInviteBody"}, Named<RegisterPubkeyBody>{"RegisterPubkeyBody"},
                Named<RelatedQuery>{"RelatedQuery"}, Named<EnableBody>{"EnableBody"}, Named<UpsertBody>{"UpsertBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
