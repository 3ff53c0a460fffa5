/*
 * Checks decode_base64url against two tables: unpadded URL-safe inputs with the bytes each must
 * decode to, and bad inputs with the exact error message each must give.
 */
#include "qel_startup/base64url.hpp"

#include <gtest/gtest.h>

namespace qel::startup {
namespace {

// The "-_8" case uses the URL-safe symbols, and "AA" shows that a zero byte survives in the
// result.
TEST(Base64Url, DecodesUnpaddedUrlSafeText) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"eyJhbGciOiJIUzI1NiJ9", R"({"alg":"HS256"})"},
      {"-_8", "\xfb\xff"},
      {"AA", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    const auto got = decode_base64url(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

// Messages give the decimal value and offset of the first bad symbol. Padding that fills out a
// four-character group is reported as invalid padding, and any other '=' as a symbol. Leftover
// bits in the final symbol give "Invalid last symbol". "Zm9v!" shows a bad symbol is reported
// before a bad length.
TEST(Base64Url, FailuresNameTheFault) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v+", "Invalid symbol 43, offset 4."},
      {"Zm/v", "Invalid symbol 47, offset 2."},
      {"Zg==", "Invalid padding"},
      {"Zm8=", "Invalid padding"},
      {"Zm9vYg==", "Invalid padding"},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg=", "Invalid symbol 61, offset 2."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zm9v!", "Invalid symbol 33, offset 4."},
  };
  for (const auto& c : cases) {
    const auto got = decode_base64url(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace qel::startup
