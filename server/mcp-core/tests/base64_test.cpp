#include "mcp_core/base64.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel::core {
namespace {

using Bytes = std::string;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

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
  auto nul = decode_base64(std::string_view("Zm\0v", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "invalid base64 char");
}

}  // namespace
}  // namespace qel::core
