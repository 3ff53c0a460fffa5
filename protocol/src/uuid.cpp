/*
 * Parses UUIDs in four textual forms and formats them back as lowercase hyphenated text.
 * parse_uuid picks a form by length alone: 32 simple, 36 hyphenated, 38 braced, 45 with the
 * urn:uuid: prefix. It strips any wrapper and decodes the 32 hex digits. On failure it rescans the
 * original text with failure_reason, which names the first problem found. Positions in those
 * messages count from 1 over the whole input and never split a UTF-8 character.
 */
#include "qel/protocol/uuid.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "qel/protocol/ascii.hpp"
#include "qel/protocol/utf8.hpp"

namespace qel {
namespace {

constexpr std::size_t kHyphenAt[4] = {8, 13, 18, 23};
constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Hex digit pairs into bytes; `digits` holds exactly 32 characters.
bool decode_digits(const char* digits, Uuid& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = ascii::hex_value(digits[2 * i]);
    const int lo = ascii::hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte, high nibble first: "6" and "7" give 0x67.
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// 32 hex digits, nothing else.
bool decode_simple(std::string_view text, Uuid& out) { return text.size() == 32 && decode_digits(text.data(), out); }

// 8-4-4-4-12 hex digits.
bool decode_hyphenated(std::string_view text, Uuid& out) {
  if (text.size() != 36) return false;
  char digits[32];
  std::size_t n = 0;
  std::size_t next_hyphen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Positions 8, 13, 18 and 23 must be hyphens and are skipped. The other 32 characters are
    // gathered in order, and any that is not hex is caught by decode_digits.
    if (next_hyphen < 4 && i == kHyphenAt[next_hyphen]) {
      if (text[i] != '-') return false;
      ++next_hyphen;
      continue;
    }
    digits[n++] = text[i];
  }
  return decode_digits(digits, out);
}

// The whole UTF-8 character starting at `i` (U+FFFD for a malformed one),
// so that a message never carries a cut character.
std::string_view char_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3,
  // 11110xxx 4. A continuation byte or any other lead gives 0 and thus the replacement character.
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return utf8::kReplacement;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return utf8::kReplacement;
  }
  return text.substr(i, len);
}

// Why `text` is none of the accepted forms.
std::string failure_reason(std::string_view text) {
  std::string_view inner = text;
  std::size_t offset = 0;
  bool wrapped = true;
  // A brace pair or the lowercase urn:uuid: prefix is peeled off, and offset keeps positions
  // relative to the whole text. "URN:UUID:" is not peeled, so its U is reported at 1.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    inner = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.size() > 8 && text.starts_with(kUrnPrefix)) {
    inner = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    wrapped = false;
  }

  std::size_t hyphens = 0;
  std::size_t hyphen_pos[4] = {};
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '-') {
      if (hyphens < 4) hyphen_pos[hyphens] = i;
      ++hyphens;
    } else if (ascii::hex_value(c) < 0) {
      // The first character that is neither hex nor hyphen beats every length or group problem.
      // For "67é5" the byte at index 2 starts é, which is reported whole at position 3.
      return fmt::format("invalid character: found `{}` at {}", char_at(inner, i), i + offset + 1);
    }
  }

  // Here every character is hex or a hyphen. With no wrapper and no hyphens only the simple form
  // could apply, so "abc" reports length 3, while a wrapped "{}" goes on to report one group.
  if (!wrapped && hyphens == 0) {
    return fmt::format("invalid length: expected length 32 for simple format, found {}", text.size());
  }
  if (hyphens != 4) {
    return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  }
  for (std::size_t g = 0; g < 4; ++g) {
    if (hyphen_pos[g] != kHyphenAt[g]) {
      // The first misplaced hyphen names its group, measured from the previous hyphen: hyphens at
      // 7, 12, 17, 22 make group 0 seven long.
      const std::size_t start = g == 0 ? 0 : hyphen_pos[g - 1] + 1;
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLen[g],
                         hyphen_pos[g] - start);
    }
  }
  // All hyphens are in place, so only the tail can be wrong: a braced text with 37 inner
  // characters gives 37 - 23 - 1 = 13.
  return fmt::format("invalid group length in group 4: expected 12, found {}", inner.size() - hyphen_pos[3] - 1);
}

}  // namespace

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

void Uuid::append_to(std::string& out) const {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(ascii::kLowerHexDigits[bytes[i] >> 4]);
    out.push_back(ascii::kLowerHexDigits[bytes[i] & 0xF]);
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  Uuid id;
  bool ok = false;
  switch (text.size()) {
    case 32: ok = decode_simple(text, id); break;
    case 36: ok = decode_hyphenated(text, id); break;
    // A 38-character text decodes only with braces at both ends, and a 45-character one only with
    // the exact lowercase prefix. The inner 36 characters then go through the hyphenated decoder.
    case 38: ok = text.front() == '{' && text.back() == '}' && decode_hyphenated(text.substr(1, 36), id); break;
    case 45: ok = text.starts_with(kUrnPrefix) && decode_hyphenated(text.substr(9), id); break;
    default: break;
  }
  if (ok) return id;
  return std::unexpected(failure_reason(text));
}

}  // namespace qel
