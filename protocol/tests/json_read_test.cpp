/*
 * Checks the JSON reader in two forms: parse, which builds a value, and the streaming Reader,
 * which can skip or read typed scalars. The tables cover compact output of parsed values, number
 * kinds, the exact error texts with line and column, string scanning at every offset, round trips
 * through write_string, the nesting limit, truncated input, and typed read errors. outcome maps
 * both success and failure to one string, so a single table can hold either result. kFailures is
 * shared so that skip_value can be held to the same messages and positions that parse gives.
 */
#include <gtest/gtest.h>

#include <string>

#include "qel/protocol/json.hpp"
#include "qel/protocol/json_reader.hpp"

namespace qel::json {
namespace {

// What parse() gives: the compact form of the value, or the error text.
std::string outcome(std::string_view bytes, std::size_t depth = 128) {
  // The default limit of 128 nesting levels matches what parse uses when no depth is given.
  auto v = parse(bytes, depth);
  // On success the result is the compact rendering; on failure it is the error text with its
  // position.
  return v ? to_compact(*v) : v.error().text();
}

struct Case {
  std::string_view input;
  std::string_view outcome;
};

TEST(JsonParse, Values) {
  // Integer "-0" prints as 0 while "-0.0" stays a signed double. Exponent forms become doubles
  // printed with ".0". Integers past the 64-bit ranges fall back to doubles, underflow gives
  // signed zero, and object keys print sorted, with a duplicate key keeping its last value.
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\ntrue ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"42", "42"},
      {"-42", "-42"},
      {"1.5", "1.5"},
      {"1E2", "100.0"},
      {"1e-2", "0.01"},
      {"2.5e+3", "2500.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.000000000000000000000000000001e330", "1e+300"},
      {"\"\"", "\"\""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC")", "\"A\xc3\xa9\xe2\x82\xac\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      {"\"\x7f\"", "\"\x7f\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } , \"x\" ]", "[1,[],{},\"x\"]"},
      {R"({"b":1,"a":{"y":[true],"x":null},"ab":2})", R"({"a":{"x":null,"y":[true]},"ab":2,"b":1})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"k\u0065y":1})", R"({"key":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.outcome) << c.input;
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // Non-negative integers parse as unsigned, negative integers as signed, and anything with a
  // fraction or exponent as double.
  auto u = parse("7");
  auto i = parse("-7");
  auto d = parse("7.0");
  ASSERT_TRUE(u && i && d);
  EXPECT_TRUE(u->is_uint());
  EXPECT_TRUE(i->is_int());
  EXPECT_TRUE(d->is_double());
  EXPECT_TRUE(parse("-0")->is_int());
  // 20 digits exceed the unsigned 64-bit range, so the value becomes a double.
  EXPECT_TRUE(parse("99999999999999999999")->is_double());
}

const Case kFailures[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"trUe", "expected ident at line 1 column 3"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"[,1]", "expected value at line 1 column 2"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
    {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {R"({"a":})", "expected value at line 1 column 6"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-x", "invalid number at line 1 column 2"},
    {"-01", "invalid number at line 1 column 3"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"1e99999999999999999999", "number out of range at line 1 column 22"},
    {".5", "expected value at line 1 column 1"},
    {"+1", "expected value at line 1 column 1"},
    {"NaN", "expected value at line 1 column 1"},
    {"Infinity", "expected value at line 1 column 1"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"1x", "trailing characters at line 1 column 2"},
    {"\x0c"
     "1",
     "expected value at line 1 column 1"},
    {"1\x0c", "trailing characters at line 1 column 2"},
    {"// c\n1", "expected value at line 1 column 1"},
    {"[\n1,\n]", "trailing comma at line 3 column 1"},
    {"\n\n  @", "expected value at line 3 column 3"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12G4")", "invalid escape at line 1 column 7"},
    {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
    {R"("\)", "EOF while parsing a string at line 1 column 2"},
    {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
    {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
    {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
    {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xe0\x80\xaf\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xf0\x8f\xbf\xbf\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xf5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"abcdefghij\xe2\x82(\"", "invalid unicode code point at line 1 column 12"},
    {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
    {"{\"\xff\":1}", "invalid unicode code point at line 1 column 3"},
};

TEST(JsonParse, Failures) {
  // The input is streamed on failure because most cases are one-liners that differ only in their
  // bytes.
  for (const auto& c : kFailures) EXPECT_EQ(outcome(c.input), c.outcome) << c.input;
}

TEST(JsonParse, StringSpecialsAtEveryOffset) {
  // Specials at every place relative to the wide scans.
  const std::string tail(20, 'b');
  // The strings are scanned in wide chunks, so heads of 0 to 39 bytes move each special byte
  // across every chunk boundary.
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string head(k, 'a');
    // The opening quote is column 1 and the head fills k columns, so a special byte sits at column
    // k+2. A stray byte after a closing quote sits at k+3, and an unterminated string ends at k+1.
    const std::string col = std::to_string(k + 2);
    EXPECT_EQ(outcome("\"" + head + "\\n" + tail + "\""), "\"" + head + "\\n" + tail + "\"") << k;
    EXPECT_EQ(outcome("\"" + head + "\xc3\xa9" + tail + "\""), "\"" + head + "\xc3\xa9" + tail + "\"") << k;
    EXPECT_EQ(outcome("\"" + head + "\"" + tail), "trailing characters at line 1 column " + std::to_string(k + 3)) << k;
    EXPECT_EQ(outcome("\"" + head + "\x1f" + tail + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col)
        << k;
    EXPECT_EQ(outcome("\"" + head + "\xfe" + tail + "\""), "invalid unicode code point at line 1 column " + col) << k;
    EXPECT_EQ(outcome("\"" + head), "EOF while parsing a string at line 1 column " + std::to_string(k + 1)) << k;
  }
}

TEST(JsonRoundTrip, EscapesAtEveryOffset) {
  const std::string tail(20, 'b');
  const struct {
    std::string raw;
    std::string escaped;
  } specials[] = {
      {"\n", "\\n"},    {"\"", "\\\""},          {"\\", "\\\\"}, {"\x1f", "\\u001f"}, {std::string(1, '\0'), "\\u0000"},
      {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}};
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string head(k, 'a');
    for (const auto& sp : specials) {
      const std::string text = head + sp.raw + tail;
      std::string out;
      write_string(out, text);
      EXPECT_EQ(out, "\"" + head + sp.escaped + tail + "\"") << k;
      auto back = parse(out);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(back->as_string(), text) << k;
    }
  }
}

TEST(JsonParse, NestingAllowance) {
  // Each object level is the five bytes {"a": and needs the value 1 before the closers; array
  // levels are just brackets.
  auto nested = [](std::size_t n, char open, char close) {
    std::string s(n, open);
    if (open == '{') {
      s.clear();
      for (std::size_t i = 0; i < n; ++i) s += "{\"a\":";
      s += "1";
      s.append(n, close);
      return s;
    }
    s.append(n, close);
    return s;
  };
  // With the default limit of 128, 127 levels parse and the 128th opening bracket, at column 128,
  // fails.
  EXPECT_EQ(outcome(nested(127, '[', ']')).substr(0, 4), "[[[[");
  EXPECT_EQ(outcome(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  // The 128th brace follows 127 levels of five bytes each, so it sits at column 127*5+1 = 636.
  EXPECT_EQ(outcome(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(outcome(nested(3, '[', ']'), 3), "recursion limit exceeded at line 1 column 3");
  EXPECT_EQ(outcome(nested(2, '[', ']'), 3), "[[]]");
  // A limit of 0 rejects even the first bracket.
  EXPECT_EQ(outcome("[]", 0), "recursion limit exceeded at line 1 column 1");
  // The reader itself keeps no native stack per level (values as deep as
  // this are still destroyed and printed recursively, hence the modest size).
  const std::string deep = nested(3000, '[', ']');
  auto v = parse(deep, 5000);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), deep);
  // Each object level costs five opening bytes plus one closer, and the value adds 1, giving
  // 3000*6+1.
  EXPECT_EQ(outcome(nested(3000, '{', '}'), 5000).size(), 3000 * 6 + 1);
  // Far too deep documents end in the message, not a crash.
  EXPECT_EQ(outcome(nested(1000000, '[', ']')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, TruncatedInputNeverSucceeds) {
  const std::string doc = R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\ud83d\ude00y"],"b":{"c":{}},"d":[],"e":"\u0041"})";
  ASSERT_TRUE(parse(doc));
  // Every strict prefix must fail, including the empty one at n = 0.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    auto v = parse(std::string_view(doc).substr(0, n));
    EXPECT_FALSE(v) << n;
  }
}

TEST(JsonReader, SkipValueWalksAnyDepth) {
  std::string deep;
  // 100000 object-and-array pairs are twice as deep as the limits used with parse; skip_value
  // takes no depth limit here and must still finish.
  for (int i = 0; i < 100000; ++i) deep += "{\"k\":[";
  deep += "\"\\u00e9\"";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  Reader r(deep);
  EXPECT_TRUE(r.skip_value());
  // finish confirms that nothing but whitespace follows the skipped value.
  EXPECT_TRUE(r.finish());

  const Case bad[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":[\"\xff\"]}", "invalid unicode code point at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
  };
  // Skipping must report the same messages and columns that parse gives for these inputs.
  for (const auto& c : bad) {
    Reader br(c.input);
    EXPECT_FALSE(br.skip_value());
    EXPECT_EQ(br.error().text(), c.outcome) << c.input;
  }
}

// Skipping walks as reading does: the same failure at the same place, for
// every malformed document and every cut of a well-formed one.
TEST(JsonReader, SkipValueFailsWhereParseFails) {
  auto skipped = [](std::string_view bytes) {
    Reader r(bytes);
    // Success becomes "ok" so that it compares against parse failures and the "ok" expected for
    // well-formed cuts.
    return r.skip_value() && r.finish() ? std::string("ok") : r.error().text();
  };
  for (const auto& c : kFailures) {
    // Only the range of numbers is the reader's alone (see below).
    const bool range = c.outcome.starts_with("number out of range");
    EXPECT_EQ(skipped(c.input), range ? std::string_view("ok") : c.outcome) << c.input;
  }
  const std::string doc = R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\ud83d\ude00y",[[]],{}],)"
                          R"("b":{"c":{"d":[{"e":"\u0041"}]}},"f":")"
                          "\xc3\xa9\"}";
  ASSERT_EQ(skipped(doc), "ok");
  for (std::size_t n = 0; n < doc.size(); ++n) {
    const std::string_view cut = std::string_view(doc).substr(0, n);
    // Each cut of the document must fail in skip_value exactly as parse fails, with the same text
    // and column.
    EXPECT_EQ(skipped(cut), outcome(cut)) << n;
  }
}

// A skipped number is checked for its grammar only: beyond a 64-bit float,
// below its smallest, or an integer of any length, it is dropped all the same,
// where reading it fails or rounds it.
TEST(JsonReader, SkipValueTakesNumbersOfAnyMagnitude) {
  // A 400-digit integer, far beyond any 64-bit type.
  const std::string digits400 = std::string("1").append(399, '0');
  const std::string huge[] = {"1e400",   "-1e400",        "1E+400",         "1e99999999999999999999",
                              digits400, "-" + digits400, digits400 + ".5", "0." + std::string(400, '0') + "1e-400"};
  for (const std::string& n : huge) {
    for (const std::string& doc : {n, "[" + n + "," + n + "]", R"({"a":{"b":[)" + n + "]}}"}) {
      Reader r(doc);
      EXPECT_TRUE(r.skip_value() && r.finish()) << doc << ": " << r.error().text();
    }
  }
  // parse rejects large magnitudes with a range error but rounds tiny ones to 0.0, while
  // skip_value accepts both.
  EXPECT_EQ(outcome("1e400"), "number out of range at line 1 column 5");
  EXPECT_EQ(outcome("-" + digits400), "number out of range at line 1 column 401");
  EXPECT_EQ(outcome("[1e-400]"), "[0.0]");
  // The grammar still holds, at any length.
  for (const std::string& bad :
       {digits400 + ".", digits400 + "e", "0" + digits400, "-" + digits400 + ".x", digits400 + "e+"}) {
    Reader r(bad);
    EXPECT_FALSE(r.skip_value() && r.finish()) << bad;
    EXPECT_EQ(r.error().text(), outcome(bad));
  }
}

TEST(JsonReader, ScalarTypeErrors) {
  struct ScalarCase {
    std::string_view input;
    std::string_view error;
  };
  // Float inputs appear in the message as the parsed double, so "1e2" becomes `100.0`.
  // Out-of-range integers are echoed in full, containers are reported with column 0, and an
  // invalid token gives a syntax error rather than a type error.
  const ScalarCase ints[] = {
      {"1.5", "invalid type: floating point `1.5`, expected i32 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected i32 at line 1 column 3"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"99999999999999999999", "invalid value: integer `99999999999999999999`, expected i32 at line 1 column 20"},
      {"\"5\"", "invalid type: string \"5\", expected i32 at line 1 column 3"},
      {"null", "invalid type: null, expected i32 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected i32 at line 1 column 0"},
      {"{}", "invalid type: map, expected i32 at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& c : ints) {
    Reader r(c.input);
    std::int32_t v = 0;
    EXPECT_FALSE(r.read_i32(v));
    EXPECT_EQ(r.error().text(), c.error) << c.input;
  }
  {
    // The lowest i32 value is accepted, while one below it fails in the table above.
    Reader r("-2147483648");
    std::int32_t v = 0;
    EXPECT_TRUE(r.read_i32(v));
    EXPECT_EQ(v, -2147483648);
  }
  {
    // One past the i64 maximum is rejected, even though it fits in u64.
    Reader r("9223372036854775808");
    std::int64_t v = 0;
    EXPECT_FALSE(r.read_i64(v));
    EXPECT_EQ(r.error().text(), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  }
  {
    // A negative integer is rejected for u64 with its own text echoed back.
    Reader r("-1");
    std::uint64_t v = 0;
    EXPECT_FALSE(r.read_u64(v));
    EXPECT_EQ(r.error().text(), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  }
  {
    // Surrounding whitespace is skipped, and an integer token is accepted for a double.
    Reader r(" 3 ");
    double d = 0;
    EXPECT_TRUE(r.read_f64(d));
    EXPECT_EQ(d, 3.0);
  }
  {
    // The string in the message is shown with its escape re-escaped, and the column is that of the
    // closing quote.
    Reader r("\"a\\nb\"");
    bool b = false;
    EXPECT_FALSE(r.read_bool(b));
    EXPECT_EQ(r.error().text(), "invalid type: string \"a\\nb\", expected a boolean at line 1 column 6");
  }
  {
    Reader r("true");
    std::string s;
    EXPECT_FALSE(r.read_string(s));
    EXPECT_EQ(r.error().text(), "invalid type: boolean `true`, expected a string at line 1 column 4");
  }
}

}  // namespace
}  // namespace qel::json
