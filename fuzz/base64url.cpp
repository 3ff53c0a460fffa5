// The token-part decoder on any text: it never crashes, what it accepts is
// exactly the canonical unpadded URL-safe encoding of what it gives, and
// every byte string's canonical encoding is accepted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base64url_encode.hpp"
#include "check.hpp"
#include "qel_startup/base64url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = qel::startup::decode_base64url(text);
  if (decoded) {
    QEL_FUZZ_CHECK(fuzz_base64url(*decoded) == text);
  } else {
    QEL_FUZZ_CHECK(!decoded.error().empty());
  }
  auto raw = qel::startup::decode_base64url(fuzz_base64url(text));
  QEL_FUZZ_CHECK(raw && *raw == text);
  return 0;
}
