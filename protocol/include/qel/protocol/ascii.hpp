// ASCII rules for text whose syntax is ASCII whatever the locale: header
// names, URL parts, charset labels, hexadecimal digits. <cctype> follows the
// locale and takes no char below zero, so it is not used for these.
//
//   if (qel::ascii::iequal(header.name, "content-length")) ...
//   out.push_back(qel::ascii::kUpperHexDigits[byte >> 4]);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::ascii {

// For a char, a byte as unsigned char, or a reader's int that is -1 at the end.
constexpr bool is_alpha(int c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with its ASCII letters in lower case; other bytes stay as they are.
inline std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

// Equal but for the case of ASCII letters.
constexpr bool iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The digit's value, or -1 for a character that is no hexadecimal digit.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits by value: JSON's and UUIDs' hex in lower case, percent escapes in
// upper case.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace qel::ascii
