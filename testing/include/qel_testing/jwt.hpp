// Access tokens for tests: unsigned JSON Web Tokens made from JSON texts.
#pragma once

#include <string>
#include <string_view>

namespace qel::testing {

// Base64url without padding.
std::string base64url(std::string_view bytes);

// "HEADER.PAYLOAD.SIGNATURE" of the two JSON texts.
std::string jwt(const std::string& header_json, const std::string& payload_json, const std::string& signature = "c2ln");

inline constexpr const char* kSubject = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
inline constexpr const char* kIdentity = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// An HS256 token whose claims name kSubject and kIdentity.
std::string good_token();

}  // namespace qel::testing
