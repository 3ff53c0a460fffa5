/*
 * Builds the create-block body for the append-block tool after a notes:write scope check.
 */
#include "blocks.hpp"

#include <utility>

namespace qel::core {

Result<protocol::CreateBlockBody> append_block_body(const Caller& caller, protocol::mcp::AppendBlockArgs& args) {
  if (!has_scope(caller, "notes:write")) return std::unexpected(CoreError::missing_scope("notes:write"));
  protocol::CreateBlockBody body;
  body.block_type = std::move(args.block_type);
  body.content_b64 = std::move(args.content_b64);
  return body;
}

}  // namespace qel::core
