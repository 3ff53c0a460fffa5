// The upload decoder on any text: it never crashes, it fails only with its
// one message, and the padded standard encoding of what it gives (and of
// the raw input bytes) decodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "mcp_core/base64.hpp"

namespace {

std::string encode(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
    const std::uint32_t w = (b0 << 16) | (b1 << 8) | b2;
    out += kDigits[(w >> 18) & 63];
    out += kDigits[(w >> 12) & 63];
    out += i + 1 < n ? kDigits[(w >> 6) & 63] : '=';
    out += i + 2 < n ? kDigits[w & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = qel::core::decode_base64(text);
  if (!decoded) {
    QEL_FUZZ_CHECK(decoded.error() == "invalid base64 char");
  } else {
    auto again =
        qel::core::decode_base64(encode(reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size()));
    QEL_FUZZ_CHECK(again && *again == *decoded);
  }
  auto raw = qel::core::decode_base64(encode(data, size));
  QEL_FUZZ_CHECK(raw && *raw == std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
