// Canonical unpadded URL-safe Base64, to build inputs and check decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline std::string fuzz_base64url(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; i += 3) {
    // Positions past the end count as zero bytes; the digits they would produce are dropped by the
    // two conditions below.
    const auto at = [&](std::size_t k) -> std::uint32_t { return k < n ? static_cast<unsigned char>(bytes[k]) : 0; };
    const std::uint32_t w = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kDigits[(w >> 18) & 63];
    out += kDigits[(w >> 12) & 63];
    // No padding is added: a final group of one byte gives two digits and of two bytes three, so
    // two input bytes encode as three digits.
    if (i + 1 < n) out += kDigits[(w >> 6) & 63];
    if (i + 2 < n) out += kDigits[w & 63];
  }
  return out;
}
