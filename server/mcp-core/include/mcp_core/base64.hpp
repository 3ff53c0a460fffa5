// Decoding of the Base64 text that qel.upload_audio receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qel::core {

// Standard alphabet, lenient about padding: any run of "=" at the very end is
// dropped, an "=" elsewhere counts as the digit 0, and a final group of one
// digit is refused. The only failure message is "invalid base64 char".
// The bytes are those of the string returned.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The same, decoding `text` in its own buffer (the bytes never outrun the
// digits read), so that a large upload needs no second buffer. On failure
// what `text` holds is unspecified.
std::expected<void, std::string> decode_base64_in_place(std::string& text);

}  // namespace qel::core
