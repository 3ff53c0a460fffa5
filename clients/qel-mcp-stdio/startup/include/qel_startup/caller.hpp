// The Caller taken from the access token's claims. The token is read, never
// verified: the REST server judges it on every request.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "mcp_core/core.hpp"
#include "qel/protocol/error.hpp"

namespace qel::startup {

// The part of the token's payload that is read.
struct Claims {
  std::string sub;
  std::string identity_id;
};

// The eleven scopes every Caller holds, whatever the token says.
const std::set<std::string, std::less<>>& granted_scopes();

// Fails with "InvalidToken" (fewer than two "."), "Base64 error: ..." or
// "JSON error: ... at line L column C", without causes.
std::expected<core::Caller, Error> caller_from_token(std::string_view token);

}  // namespace qel::startup
