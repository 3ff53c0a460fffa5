/*
 * Pins the exact text the JSON writer produces: doubles and floats in their shortest digits that
 * read back, whole numbers keeping a trailing ".0", exponent form beyond a magnitude threshold,
 * and "null" for non-finite values. It also pins string escaping, compact and pretty output with
 * sorted keys, and the short value descriptions used in error messages. Each case writes into its
 * own fresh string, so no expectation depends on earlier output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/protocol/json.hpp"

namespace qel::json {
namespace {

// Whole values keep ".0", and negative zero keeps its sign. Plain notation holds up to 1e15 and
// down to 0.00001. 1e16 and 1.5e-6 switch to exponent form, whose mantissa drops the ".0" (1e+16),
// and the exponent carries an explicit sign.
TEST(JsonWrite, F64Forms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {1.5, "1.5"},
      {123.25, "123.25"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.0000015, "1.5e-6"},
      {5e-324, "5e-324"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  // Each case writes into an empty string, so the expected text must be the writer's entire
  // output; streaming the case text labels which one failed.
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

// Floats get their own shortest digits, so 0.1f prints as 0.1. They switch to exponent form
// earlier than doubles: 1e12 stays plain but 1e13 does not, and 0.000001 stays plain but 1e-7 does
// not.
TEST(JsonWrite, F32Forms) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},           {1e13f, "1e+13"},     {1e12f, "1000000000000.0"},
      {0.000001f, "0.000001"}, {0.0000001f, "1e-7"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f32(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
  // Widening the same float to double first exposes its full binary value, which the double writer
  // prints in full; this is what write_f32 avoids.
  std::string wide;
  write_f64(wide, static_cast<double>(0.1f));
  EXPECT_EQ(wide, "0.10000000149011612");
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  write_string(out, std::string_view("a\n\"\\\x01\x1f/\x7f\xc3\xa9\b\f\r\t", 14));
  EXPECT_EQ(out, "\"a\\n\\\"\\\\\\u0001\\u001f/\x7f\xc3\xa9\\b\\f\\r\\t\"");
}

// Keys come out in byte order whatever the insertion order. The second insert_or_assign of "a"
// replaces its value, and "ab" sorts after "a" because it shares the prefix and is longer. Pretty
// output indents two spaces per level and writes empty containers as [] and {} on one line.
TEST(JsonWrite, PrettyAndCompactSortKeys) {
  Object inner;
  Object o;
  o.insert_or_assign("b", Value(Array{Value(1), Value(true), Value(nullptr)}));
  o.insert_or_assign("a", Value(std::string("x")));
  o.insert_or_assign("c", Value(inner));
  o.insert_or_assign("ab", Value(Array{}));
  o.insert_or_assign("a", Value(2.0));
  EXPECT_EQ(to_compact(Value(o)), R"({"a":2.0,"ab":[],"b":[1,true,null],"c":{}})");
  EXPECT_EQ(to_pretty(Value(o)),
            "{\n  \"a\": 2.0,\n  \"ab\": [],\n  \"b\": [\n    1,\n    true,\n    null\n  ],\n  \"c\": {}\n}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
}

// Signed and unsigned integers are described alike. Scalars show their value in backticks except
// strings, which are quoted; containers and null are only named.
TEST(JsonWrite, DescribeFound) {
  EXPECT_EQ(describe_found(Value(std::int64_t{5})), "integer `5`");
  EXPECT_EQ(describe_found(Value(std::uint64_t{5})), "integer `5`");
  EXPECT_EQ(describe_found(Value(2.5)), "floating point `2.5`");
  EXPECT_EQ(describe_found(Value("20")), "string \"20\"");
  EXPECT_EQ(describe_found(Value(Object{})), "map");
  EXPECT_EQ(describe_found(Value(Array{})), "sequence");
  EXPECT_EQ(describe_found(Value()), "null");
  EXPECT_EQ(describe_found(Value(true)), "boolean `true`");
}

}  // namespace
}  // namespace qel::json
