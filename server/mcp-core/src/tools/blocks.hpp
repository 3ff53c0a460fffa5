// The append-block tool's own steps.
#pragma once

#include "mcp_core/core.hpp"
#include "qel/protocol/mcp/args.hpp"
#include "qel/protocol/records.hpp"

namespace qel::core {

// The scope check ("notes:write") and then the create-block body: type and
// content as given (the content is passed on undecoded), no parent, no
// position, no metadata.
Result<protocol::CreateBlockBody> append_block_body(const Caller& caller, protocol::mcp::AppendBlockArgs& args);

}  // namespace qel::core
