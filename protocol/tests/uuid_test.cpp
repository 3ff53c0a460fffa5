/*
 * These tests hold parse_uuid to its accepted text forms and to its exact failure messages.
 * Hyphenated, simple (32 digits), braced and urn:uuid: forms, in any mix of letter case, must all
 * give the same value, whose to_string is the lower-case hyphenated form. Bytes are stored in the
 * order their digit pairs appear. Each failure message names one of these: the length of a text
 * without hyphens, a bad character with its byte position counted from 1, the number of hyphen
 * groups, or the length of a wrong group.
 */
#include "qel/protocol/uuid.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptedFormsGiveTheSameValue) {
  struct Case {
    const char* text;
  } cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8"},
      {"67e55044-10B1-426f-9247-Bb680e5fE0c8"},
      {"67e5504410b1426f9247bb680e5fe0c8"},
      {"67E5504410B1426F9247BB680E5FE0C8"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}"},
      {"{67E55044-10B1-426F-9247-BB680E5FE0C8}"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"},
  };
  for (const auto& c : cases) {
    auto id = qel::parse_uuid(c.text);
    ASSERT_TRUE(id.has_value()) << c.text << ": " << id.error();
    EXPECT_EQ(id->to_string(), kCanonical) << c.text;
    // None of the accepted texts is all zeros, so none may read as nil.
    EXPECT_FALSE(id->is_nil());
  }
}

// The all-zero text parses, and the result equals a default-constructed Uuid.
TEST(UuidParse, NilIsAccepted) {
  auto id = qel::parse_uuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->is_nil());
  EXPECT_EQ(*id, qel::Uuid{});
}

// The digit pairs 00 to 0f make byte i equal to i, so no field is reordered. append_to keeps the
// "x" already in out and adds the hyphenated form after it.
TEST(UuidParse, BytesAreInTextOrder) {
  auto id = qel::parse_uuid("000102030405060708090a0b0c0d0e0f");
  ASSERT_TRUE(id.has_value());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(id->bytes[i], i);
  std::string out = "x";
  id->append_to(out);
  EXPECT_EQ(out, "x00010203-0405-0607-0809-0a0b0c0d0e0f");
}

// Positions include any brace or urn:uuid: prefix. The Z is at 45 because nine prefix bytes come
// before 36 characters, and the space is at 38, just after the opening brace and 36 characters.
TEST(UuidParse, FailureReasons) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
      {"xyz", "invalid character: found `x` at 1"},
      {"67e5504410b1426f9247bb680e5fe0cg", "invalid character: found `g` at 32"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cZ", "invalid character: found `Z` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8 }", "invalid character: found ` ` at 38"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 1"},
      // A multi-byte character is named whole; its position counts bytes.
      {"é67e55044", "invalid character: found `é` at 1"},
      {"ab\xC3\xA9\xE2\x82\xAC", "invalid character: found `é` at 3"},
      {"é€x", "invalid character: found `é` at 1"},
      {"{ab-€}", "invalid character: found `€` at 5"},
      {"urn:uuid:", "invalid group count: expected 5, found 1"},
      {"urn:uuid", "invalid character: found `u` at 1"},
      {"{", "invalid character: found `{` at 1"},
      {"}", "invalid character: found `}` at 1"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"-", "invalid group count: expected 5, found 2"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"67e5504-10b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426ff-9247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-92470-bb680e5fe0c", "invalid group length in group 3: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "invalid group length in group 4: expected 12, found 13"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"----", "invalid group length in group 0: expected 8, found 0"},
  };
  for (const auto& c : cases) {
    auto id = qel::parse_uuid(c.text);
    ASSERT_FALSE(id.has_value()) << c.text;
    EXPECT_EQ(id.error(), c.reason) << c.text;
  }
}

}  // namespace
