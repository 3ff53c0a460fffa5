// Devices, identities, comments, permissions and errors.
#include "support/catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

// Runs the catalogue check on device, identity, comment, permission and error records.
TEST(CatalogueReaders, DevicesIdentitiesAndErrorsAgreeWithTheCatalogue) {
  // The string names must match catalogue schema names.
  check_readers(
      Named<ApiErrorResponse>{"ApiErrorResponse"},
      Named<RegisterDeviceBody>{"RegisterDeviceBody"},
      Named<CreateCommentBody>{"CreateCommentBody"},
      Named<RegisterIdentityBody>{"RegisterIdentityBody"},
      Named<SetBlockPermissionBody>{"SetBlockPermissionBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
