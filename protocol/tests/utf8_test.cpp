// The UTF-8 rule against its definition: a character is well-formed when it
// is the shortest encoding of a scalar value (not a surrogate, at most
// U+10FFFF). The reference below decodes by the bit patterns alone and then
// checks the value, a different route from the checker's byte ranges.
#include "qel/protocol/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qel::utf8 {
namespace {

std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// Whether `s` is exactly one well-formed character, by definition.
bool reference_char(std::string_view s, char32_t* value = nullptr) {
  if (s.empty()) return false;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length;
  char32_t cp;
  if (lead >> 7 == 0) {
    length = 1;
    cp = lead;
  } else if (lead >> 5 == 0x6) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >> 4 == 0xE) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >> 3 == 0x1E) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  if (s.size() != length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if (b >> 6 != 0x2) return false;
    cp = cp << 6 | (b & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (value) *value = cp;
  return true;
}

// The proper prefixes of every well-formed character, by length.
struct Prefixes {
  std::vector<bool> of_length[4] = {
      {}, std::vector<bool>(1u << 8), std::vector<bool>(1u << 16), std::vector<bool>(1u << 24)};
  Prefixes() {
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      if (cp == 0xD800) cp = 0xE000;
      const std::string bytes = encode(cp);
      for (std::size_t n = 1; n < bytes.size(); ++n) of_length[n][key(std::string_view(bytes).substr(0, n))] = true;
    }
  }
  static std::size_t key(std::string_view s) {
    std::size_t k = 0;
    for (char c : s) k = k << 8 | static_cast<unsigned char>(c);
    return k;
  }
  bool cut_short(std::string_view s) const { return s.size() < 4 && !s.empty() && of_length[s.size()][key(s)]; }
};

const Prefixes& prefixes() {
  static const Prefixes p;
  return p;
}

bool reference_valid(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n)
    if (reference_char(s.substr(0, n))) return reference_valid(s.substr(n));
  return false;
}

std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  return out;
}

// Where decode() and is_valid() disagree with the definition on `s`; empty
// when they do not.
std::string mismatch(std::string_view s) {
  if (is_valid(s) != reference_valid(s)) return "is_valid on " + shown(s);
  const Step got = decode(s);
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    char32_t cp = 0;
    if (reference_char(s.substr(0, n), &cp)) {
      if (got.length != n || got.code_point != cp || got.cut_short) return "decode of " + shown(s);
      return {};
    }
  }
  if (got.length != 0 || got.cut_short != prefixes().cut_short(s)) return "decode of bad " + shown(s);
  // The maximal subpart: the longest start that some character could begin
  // with, else the one byte.
  std::size_t subpart = 1;
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n)
    if (prefixes().cut_short(s.substr(0, n))) subpart = n;
  if (got.subpart != subpart) return "subpart of bad " + shown(s);
  return {};
}

TEST(Utf8, EveryScalarValueDecodesFromItsEncoding) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    const std::string bytes = encode(cp);
    const auto shown_cp = static_cast<std::uint32_t>(cp);
    const Step s = decode(bytes);
    ASSERT_EQ(s.code_point, cp);
    ASSERT_EQ(s.length, bytes.size());
    ASSERT_FALSE(s.cut_short);
    // Every proper prefix is cut short; with a byte that cannot continue
    // it, it is simply not well-formed.
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      ASSERT_TRUE(decode(std::string_view(bytes).substr(0, n)).cut_short) << std::hex << shown_cp << " " << n;
      const std::string broken = bytes.substr(0, n) + "A";
      ASSERT_EQ(decode(broken).length, 0u) << std::hex << shown_cp;
      ASSERT_FALSE(decode(broken).cut_short) << std::hex << shown_cp;
    }
  }
}

TEST(Utf8, EveryScalarValueIsAppendedAsItsEncoding) {
  std::string out = "x";
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    out.resize(1);
    append(out, cp);
    ASSERT_EQ(out, "x" + encode(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, EveryShortByteStringAgreesWithTheDefinition) {
  std::string s(1, '\0');
  for (unsigned a = 0; a < 256; ++a) {
    s[0] = static_cast<char>(a);
    ASSERT_EQ(mismatch(s), "");
  }
  // A first byte below 0xC0 decides alone (covered above); its follower
  // matters only to is_valid.
  s.assign(2, '\0');
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      s[0] = static_cast<char>(a);
      s[1] = static_cast<char>(b);
      ASSERT_EQ(mismatch(s), "");
    }
  }
  s.assign(3, '\0');
  for (unsigned a = 0xC0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned c = 0; c < 256; ++c) {
        s[0] = static_cast<char>(a);
        s[1] = static_cast<char>(b);
        s[2] = static_cast<char>(c);
        ASSERT_EQ(mismatch(s), "");
      }
    }
  }
}

TEST(Utf8, FourByteSequencesAtTheEdges) {
  const unsigned edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  std::string s(4, '\0');
  for (unsigned a = 0xF0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned c : edges) {
        for (unsigned d : edges) {
          s[0] = static_cast<char>(a);
          s[1] = static_cast<char>(b);
          s[2] = static_cast<char>(c);
          s[3] = static_cast<char>(d);
          ASSERT_EQ(mismatch(s), "");
        }
      }
    }
  }
}

TEST(Utf8, Texts) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII \x7f", true},
      {std::string_view("\0", 1), true},
      {"a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80", true},
      {"\xef\xbb\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf", true},  // byte-order mark, U+FFFD, U+10FFFF
      {"\xc0\xaf", false},                                 // overlong
      {"\xe0\x80\xaf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"ok\xe2\x80", false},  // cut short
      {"\x80", false},
      {"\xc3\xa9\x80", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  static_assert(is_valid("\xc3\xa9") && !is_valid("\xc3"));
  static_assert(decode("\xe2\x82\xac").code_point == 0x20AC);
}

}  // namespace
}  // namespace qel::utf8
