// Linking, keys and sharing.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

TEST(CatalogueReaders, LinkingKeysAndSharingAgreeWithTheCatalogue) {
  check_readers(
      Named<ConfirmLinkBody>{"ConfirmLinkBody"},
      Named<InitLinkResponse>{"InitLinkResponse"},
      Named<LinkInfoResponse>{"LinkInfoResponse"},
      Named<LinkStatusResponse>{"LinkStatusResponse"},
      Named<PutTagBody>{"PutTagBody"},
      Named<ShareBody>{"ShareBody"},
      Named<PutDekBody>{"PutDekBody"},
      Named<DekResponse>{"DekResponse"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
