// Base64 with the URL-safe alphabet and no padding (RFC 4648 section 5), as
// JSON Web Tokens write their parts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qel::startup {

// The decoded bytes, or one of: "Invalid symbol B, offset I.", "Invalid
// padding", "Invalid last symbol B, offset I.", "Invalid input length: N"
// (B a byte in decimal, I an offset into `text` from 0).
std::expected<std::string, std::string> decode_base64url(std::string_view text);

}  // namespace qel::startup
