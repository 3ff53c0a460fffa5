/*
 * Decodes unpadded URL-safe Base64 in two passes. The first pass refuses any byte outside the
 * alphabet and tells well-placed padding apart from a stray "=". It also refuses a length that
 * leaves one symbol over. The second pass turns each group of four symbols into three bytes, and
 * the last two or three symbols into one or two bytes. The lookup table is built at compile time.
 */
#include "qel_startup/base64url.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace qel::startup {

namespace {

// Marks bytes outside the alphabet. No real symbol can carry this value, because symbol values
// only run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  // Each symbol's table entry is its position in this text, from 0 to 63, which is the six bits
  // that symbol carries.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::expected<std::string, std::string> decode_base64url(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kTable[b] != kInvalid) continue;
    if (b != '=') return std::unexpected(invalid_symbol(b, i));
    // Padding is refused, but only where it would be well-formed padding
    // ("xx==" or "xxx="); a "=" anywhere else is just a bad symbol.
    const std::size_t pads = n - i;
    const bool only_pads = text.substr(i).find_first_not_of('=') == std::string_view::npos;
    // Example: "abc=" has i = 3, so in_quad is 3 and pads is 1 = 4 - 3, giving "Invalid padding".
    // In "a===" the "=" sits at i = 1, so in_quad 1 < 2 and the result is "Invalid symbol 61,
    // offset 1.".
    const std::size_t in_quad = i % 4;
    if (!only_pads || in_quad < 2 || pads != 4 - in_quad) {
      return std::unexpected(invalid_symbol(b, i));
    }
    return std::unexpected(std::string("Invalid padding"));
  }
  // One leftover symbol carries only six bits, which is less than a byte, so a length such as 5
  // fails. A remainder of 2 or 3 symbols gives one or two bytes.
  if (n % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", n));

  std::string out;
  out.reserve(n / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four six-bit values fill 24 bits, with the first symbol in the top six. The three output
    // bytes are then the high, middle and low eight bits.
    const std::uint32_t v = (std::uint32_t{kTable[static_cast<unsigned char>(text[i])]} << 18) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(text[i + 1])]} << 12) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(text[i + 2])]} << 6) |
                            std::uint32_t{kTable[static_cast<unsigned char>(text[i + 3])]};
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  const std::size_t left = n - i;
  if (left >= 2) {
    const std::uint8_t a = kTable[static_cast<unsigned char>(text[i])];
    const std::uint8_t b = kTable[static_cast<unsigned char>(text[i + 1])];
    if (left == 2) {
      // Two symbols carry 12 bits, but only 8 of them form the byte, so the second symbol's low
      // four bits must be zero. Example: "QQ" (16, 16) gives byte 65, while "QR" fails at offset 1
      // because 17 & 0x0F is 1.
      if ((b & 0x0F) != 0) {
        return std::unexpected(
            fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 1]), i + 1));
      }
      out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    } else {
      const std::uint8_t c = kTable[static_cast<unsigned char>(text[i + 2])];
      // Three symbols carry 18 bits for two bytes, so the third symbol's low two bits must be
      // zero.
      if ((c & 0x03) != 0) {
        return std::unexpected(
            fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 2]), i + 2));
      }
      out.push_back(static_cast<char>((a << 2) | (b >> 4)));
      out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
    }
  }
  return out;
}

}  // namespace qel::startup
