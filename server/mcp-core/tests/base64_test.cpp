/*
 * Tests decode_base64 and decode_base64_in_place. A table of accepted inputs is checked against
 * expected bytes, and every length from 0 to 100 is round-tripped through a local encoder.
 * Rejected inputs are checked for their message, the two decoders are checked to agree, and
 * in-place decoding is checked to keep its buffer.
 */
#include "mcp_core/base64.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel::core {
namespace {

using Bytes = std::string;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The cases show that padding is optional, that any number of "=" is accepted and that an input of
// only "=" gives no bytes.
TEST(DecodeBase64, Decodes) {
  struct Case {
    std::string text;
    Bytes want;
  } cases[] = {
      {"", {}},
      {"=", {}},
      {"=====", {}},
      {"Zg==", bytes_of("f")},
      {"Zg=", bytes_of("f")},
      {"Zg", bytes_of("f")},
      {"Zg=====", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm8", bytes_of("fo")},
      {"Zm9v", bytes_of("foo")},
      {"Zm9vYg", bytes_of("foob")},
      {"Zm9vYmE", bytes_of("fooba")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"AAAA", {0, 0, 0}},
      {"AAA", {0, 0}},
      {"AA", {0}},
      {"+/+/", "\xFB\xFF\xBF"},
      {"////", "\xFF\xFF\xFF"},
      // Inner "=" are zero digits: "Zg==" then "Zg".
      {"Zg==Zg", {'f', 0, 0, 'f'}},
      {"Zg==Zg==", {'f', 0, 0, 'f'}},
      {"=AAA", {0, 0, 0}},
      // Bits of the last digit that no byte takes are dropped unread.
      {"Zh", bytes_of("f")},
      {"Zm9", bytes_of("fo")},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
    // Reserved exactly (short ones live in the string itself).
    if (got->size() > std::string().capacity()) {
      EXPECT_EQ(got->capacity(), got->size()) << c.text;
    }
  }
}

// Every length, those just past a short string's room included (where a
// string grows to twice its room and the library gives that to the writer).
TEST(DecodeBase64, EveryLengthDecodesBackToItsBytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t n = 0; n <= 100; ++n) {
    Bytes want;
    // The cast wraps, so the bytes cover high values as well as low ones.
    for (std::size_t i = 0; i < n; ++i) want.push_back(static_cast<char>(i * 37 + 1));
    std::string text;
    // Each group of up to three bytes packs into the 24-bit w and gives four 6-bit digits, with
    // "=" for missing bytes. n = 1 gives two digits then "==".
    for (std::size_t i = 0; i < n; i += 3) {
      const auto b = [&](std::size_t k) {
        return k < n ? static_cast<std::uint32_t>(static_cast<unsigned char>(want[k])) : 0u;
      };
      const std::uint32_t w = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
      text += kDigits[w >> 18 & 63];
      text += kDigits[w >> 12 & 63];
      text += i + 1 < n ? kDigits[w >> 6 & 63] : '=';
      text += i + 2 < n ? kDigits[w & 63] : '=';
    }
    auto got = decode_base64(text);
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(*got, want) << n;
    std::string in_place = text;
    ASSERT_TRUE(decode_base64_in_place(in_place).has_value()) << n;
    EXPECT_EQ(in_place, want) << n;
  }
}

// Whitespace, "-" and "_", non-ASCII bytes and a lone digit after a padded group are all refused
// with the same message.
TEST(DecodeBase64, Refuses) {
  const char* cases[] = {
      "A",        "A=",     "A====", "Zm9vY", "Zm9vY===", "Zm9 v",        " Zm9v",    "Zm9v\n",  "Zm9v\n=",
      "Zm\r\n9v", "Zm9v-_", "Zm9-",  "Zm9_",  "Zg\t==",   "Zm9v\xC3\xA9", "Zm9v\x80", "Zm9v.AA", "Zg==Z",
  };
  for (const char* c : cases) {
    auto got = decode_base64(c);
    ASSERT_FALSE(got.has_value()) << c;
    EXPECT_EQ(got.error(), "invalid base64 char") << c;
  }
  // The explicit length keeps the NUL inside the input; as a C string it would end there.
  auto nul = decode_base64(std::string_view("Zm\0v", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "invalid base64 char");
}

// Decoding in place gives what decoding a view gives, and fails where it
// fails, with the same message.
TEST(DecodeBase64, InPlaceAgreesWithTheView) {
  // 3000 copies of 8 digits give 24000 characters, far past any short-string room.
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "Zm9vYmFy";
  const std::string cases[] = {
      "",
      "=",
      "=====",
      "Zg==",
      "Zg=",
      "Zg",
      "Zg=====",
      "Zm8=",
      "Zm8",
      "Zm9v",
      "Zm9vYg",
      "Zm9vYmE",
      "Zm9vYmFy",
      "+/+/",
      "////",
      "Zg==Zg",
      "=AAA",
      "Zh",
      "Zm9",
      "A",
      "A=",
      "A====",
      "Zm9vY",
      "Zm9vY===",
      "Zm9 v",
      " Zm9v",
      "Zm9v\n",
      "Zm\r\n9v",
      "Zm9v-_",
      "Zm9v\xC3\xA9",
      "Zm9v.AA",
      "Zg==Z",
      std::string("Zm\0v", 4),
      long_text,
      long_text + "Zg==",
      long_text + "Zm8",
      long_text + "Z",
      long_text + "Zm9v!",
      "!" + long_text,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto want = decode_base64(text);
    std::string in_place = text;
    const auto got = decode_base64_in_place(in_place);
    // Both decoders must agree on success; on failure the messages must match too.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(in_place, *want);
    } else {
      EXPECT_EQ(got.error(), want.error());
    }
  }
}

// The bytes are the text's own buffer, not a copy.
TEST(DecodeBase64, InPlaceKeepsTheBuffer) {
  // 1000 copies of 8 digits make 8000 characters. Every 4 digits give 3 bytes, hence the 6000
  // bytes checked below.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "Zm9vYmFy";
  const char* buffer = text.data();
  ASSERT_TRUE(decode_base64_in_place(text).has_value());
  // Same pointer: the bytes were written over the text, with no new allocation.
  EXPECT_EQ(text.data(), buffer);
  EXPECT_EQ(text.size(), 6000u);
}

}  // namespace
}  // namespace qel::core
