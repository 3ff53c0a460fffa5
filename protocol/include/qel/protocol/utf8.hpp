// Well-formed UTF-8, the one rule every reader of text follows: shortest
// forms only, no surrogates, nothing above U+10FFFF.
//
//   if (!qel::utf8::is_valid(text)) return fail("not UTF-8");
//   const qel::utf8::Step s = qel::utf8::decode(p, end);  // one character
//   qel::utf8::append(out, U'\u20AC');
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::utf8 {

// U+FFFD REPLACEMENT CHARACTER, what a decoder writes for bytes it cannot read.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The character at the front of some bytes.
struct Step {
  char32_t code_point = 0;
  // The bytes it takes; 0 when the bytes there are not well-formed.
  std::size_t length = 0;
  // Not well-formed only because the bytes end inside the character: every
  // byte present fits.
  bool cut_short = false;
  // When not well-formed: the bytes one U+FFFD stands for, at least one. The
  // maximal subpart: the first byte and those that fit after it, up to the
  // first that does not (which starts what follows) or the end.
  std::size_t subpart = 0;
};

// Decodes the character that starts at `p`; needs p < end. A sequence is
// judged byte by byte: the first byte that cannot continue it decides, so a
// bad byte before the end is not "cut short".
constexpr Step decode(const char* p, const char* end) noexcept {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) return Step{lead, 1, false, 0};
  std::size_t length = 0;
  char32_t cp = 0;
  // The second byte's range narrows to rule out overlong forms (E0, F0),
  // surrogates (ED) and values past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return Step{0, 0, false, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(end - p) == k) return Step{0, 0, true, k};
    const auto b = static_cast<unsigned char>(p[k]);
    if (b < lo || b > hi) return Step{0, 0, false, k};
    cp = cp << 6 | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return Step{cp, length, false, 0};
}

// The character at the front of `text`; needs a non-empty text.
constexpr Step decode(std::string_view text) noexcept { return decode(text.data(), text.data() + text.size()); }

constexpr bool is_valid(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const Step s = decode(p, end);
    if (s.length == 0) return false;
    p += s.length;
  }
  return true;
}

// Appends the encoding of a scalar value (not a surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                       static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace qel::utf8
