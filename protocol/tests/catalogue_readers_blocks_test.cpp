// Blocks, links, devices and errors: each record's reader
// agrees with its catalogue entry.
#include "catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

TEST(CatalogueReaders, BlocksLinksDevicesAndErrorsAgreeWithTheCatalogue) {
  check_readers(Named<BlockDto>{"BlockDto"}, Named<LinkInput>{"LinkInput"}, Named<PutLinksBody>{"PutLinksBody"},
                Named<MoveBlockBody>{"MoveBlockBody"}, Named<PatchBlockBody>{"PatchBlockBody"},
                Named<CreateBlockBody>{"CreateBlockBody"}, Named<ApiErrorResponse>{"ApiErrorResponse"},
                Named<RegisterDeviceBody>{"RegisterDeviceBody"}, Named<CreateCommentBody>{"CreateCommentBody"},
                Named<RegisterIdentityBody>{"RegisterIdentityBody"},
                Named<SetBlockPermissionBody>{"SetBlockPermissionBody"});
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
