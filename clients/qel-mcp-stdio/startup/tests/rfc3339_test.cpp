/*
 * Tests the RFC 3339 reader, the writer and add_seconds over UtcInstant, which holds whole seconds
 * since the epoch plus a nanosecond part. The reader accepts T, t or a space as separator and Z,
 * z, UTC, utc or a ±hh:mm offset, and it drops fraction digits beyond the ninth. It refuses text
 * with no seconds or no offset, with stray spaces, with a short year or month, or with
 * out-of-range fields. The writer emits UTC with a Z suffix, and each written text reads back to
 * the same instant.
 */
#include "qel_startup/rfc3339.hpp"

#include <gtest/gtest.h>

namespace qel::startup {
namespace {

constexpr std::int64_t k2024 = 1704067200;  // 2024-01-01T00:00:00Z

// Offsets are subtracted to reach UTC: 19:30 at -04:30 becomes 19:30 + 4:30 = 24:00, which is the
// following midnight and so equals k2024.
TEST(Rfc3339, AcceptedFormsReadAsUtc) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  } cases[] = {
      {"2024-01-01T00:00:00Z", k2024, 0},
      {"2024-01-01t00:00:00z", k2024, 0},
      {"2024-01-01 00:00:00Z", k2024, 0},
      {"2024-01-01T00:00:00UTC", k2024, 0},
      {"2024-01-01T00:00:00utc", k2024, 0},
      {"2024-01-01T00:00:00+00:00", k2024, 0},
      {"2024-01-01T00:00:00-00:00", k2024, 0},
      // An hour ahead of UTC is one hour earlier on the UTC clock.
      {"2024-01-01 01:00:00+01:00", k2024, 0},
      {"2023-12-31T19:30:00-04:30", k2024, 0},
      {"2024-01-01T00:00:00.5Z", k2024, 500'000'000},
      {"2024-01-01T00:00:00.123456789Z", k2024, 123'456'789},
      {"2024-01-01T00:00:00.1234567891234Z", k2024, 123'456'789},
      {"2024-02-29T00:00:00Z", k2024 + 59 * 86400, 0},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // parse_rfc3339 returns an optional: an empty result means the text was refused, with no
    // reason given.
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->seconds, c.seconds);
    EXPECT_EQ(t->nanos, c.nanos);
  }
}

TEST(Rfc3339, OtherTextsAreRefused) {
  const char* cases[] = {
      "",
      "2024-01-01",
      "2024-01-01T00:00:00",  // no offset
      "2024-01-01T00:00Z",    // no seconds
      "2024-01-01X00:00:00Z",
      "2024-01-01T00:00:00.Z",     // fraction without digits
      "2024-01-01T00:00:00+0100",  // offset without colon
      "2024-01-01T00:00:00+01",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00 Z",
      "2024-01-01T00:00:00Z ",
      " 2024-01-01T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-1-01T00:00:00Z",
      "24-01-01T00:00:00Z",
      "2024-01-01T00:00:00GMT",
      "2024-01-01T00:00:00UTCZ",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(parse_rfc3339(c).has_value()) << c;
  }
}

// The fraction is written in groups of three digits, using as few groups as keep every nonzero
// digit. So 500'000'000 ns gives .500, 1'000 ns gives .000001, and 0 ns gives no fraction at all.
TEST(Rfc3339, WrittenInUtcWithTheShortestExactFraction) {
  struct Case {
    UtcInstant t;
    const char* text;
  } cases[] = {
      {{k2024, 0}, "2024-01-01T00:00:00Z"},
      {{k2024, 500'000'000}, "2024-01-01T00:00:00.500Z"},
      {{k2024, 1'000'000}, "2024-01-01T00:00:00.001Z"},
      {{k2024, 1'000}, "2024-01-01T00:00:00.000001Z"},
      {{k2024, 123'456'000}, "2024-01-01T00:00:00.123456Z"},
      {{k2024, 1}, "2024-01-01T00:00:00.000000001Z"},
      {{k2024, 123'456'789}, "2024-01-01T00:00:00.123456789Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
      {{k2024 + 59 * 86400 + 3723, 0}, "2024-02-29T01:02:03Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.text);
    // Each written text must parse back to the exact instant, nanoseconds included.
    const auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.t);
  }
}

// add_seconds returns nothing when the sum overflows int64 or falls outside the years the writer
// can show. 253402300799 is the last second accepted and -62135596800 the first, so one second
// beyond either end is refused.
TEST(Rfc3339, AddingSecondsStaysWithinTheYearsOneTo9999) {
  const UtcInstant base{k2024, 7};
  EXPECT_EQ(add_seconds(base, 3600), (UtcInstant{k2024 + 3600, 7}));
  EXPECT_EQ(add_seconds(base, -3600), (UtcInstant{k2024 - 3600, 7}));
  EXPECT_EQ(add_seconds(base, 0), base);
  EXPECT_FALSE(add_seconds(base, INT64_MAX).has_value());
  EXPECT_FALSE(add_seconds(base, INT64_MIN).has_value());
  EXPECT_FALSE(add_seconds(base, 253402300800 - k2024).has_value());
  EXPECT_TRUE(add_seconds(base, 253402300799 - k2024).has_value());
  EXPECT_FALSE(add_seconds(base, -62135596801 - k2024).has_value());
}

}  // namespace
}  // namespace qel::startup
