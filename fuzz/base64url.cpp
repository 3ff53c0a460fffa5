// The token-part decoder on any text: it never crashes, what it accepts is
// exactly the canonical unpadded URL-safe encoding of what it gives, and
// every byte string's canonical encoding is accepted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qel_mcp/base64url.hpp"

namespace {

std::string encode(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; i += 3) {
    const auto at = [&](std::size_t k) -> std::uint32_t { return k < n ? static_cast<unsigned char>(bytes[k]) : 0; };
    const std::uint32_t w = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kDigits[(w >> 18) & 63];
    out += kDigits[(w >> 12) & 63];
    if (i + 1 < n) out += kDigits[(w >> 6) & 63];
    if (i + 2 < n) out += kDigits[w & 63];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = qel::host::decode_base64url(text);
  if (decoded) {
    QEL_FUZZ_CHECK(encode(*decoded) == text);
  } else {
    QEL_FUZZ_CHECK(!decoded.error().empty());
  }
  auto raw = qel::host::decode_base64url(encode(text));
  QEL_FUZZ_CHECK(raw && *raw == text);
  return 0;
}
