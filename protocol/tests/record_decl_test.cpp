// The declaration mechanism with every member kind, on records of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qel/protocol/record.hpp"

namespace demo {

enum class Code { not_found, conflict, bad_request };

// The std::type_identity tag lets describe be overloaded per type without needing a value of that
// type. The variants are listed in declaration order, and that order is the order an
// unknown-variant message gives: reading "gone" reports "expected one of `not_found`, `conflict`,
// `bad_request`".
constexpr auto describe(std::type_identity<Code>) {
  using qel::protocol::variant;
  return qel::protocol::enumeration<Code>("Code", variant("not_found", Code::not_found),
                                          variant("conflict", Code::conflict),
                                          variant("bad_request", Code::bad_request));
}

// With exactly two variants, the unknown-variant message has the shorter form "expected `a` or
// `b`" rather than "one of", as the Messages case for "two":"c" shows.
enum class Two { a, b };
constexpr auto describe(std::type_identity<Two>) {
  using qel::protocol::variant;
  return qel::protocol::enumeration<Two>("Two", variant("a", Two::a), variant("b", Two::b));
}

// Item is read either as an object or as a two-element array in declaration order, as ["y",0]
// shows, and count keeps the full unsigned 64-bit range.
struct Item {
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

constexpr auto describe(std::type_identity<Item>) {
  using qel::protocol::field;
  return qel::protocol::record<Item>("Item", field("name", &Item::name), field("count", &Item::count));
}

// Reply holds one member of each kind: an enum, a text, any JSON value, a list of records, an
// optional record, a set, an integer with a default, a float and an optional enum.
struct Reply {
  Code code = Code::not_found;
  std::string message;
  std::optional<qel::json::Value> details;
  std::vector<Item> items;
  std::optional<Item> extra;
  std::set<std::string> scopes;
  std::int64_t version = 0;
  float ratio = 0;
  std::optional<Two> two;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Declaration order sets the key order of write_json_compact and write_json_pretty. Any member
// without a rule must be present on read, so a body without ratio fails. Version reads as 0 when
// absent. Extra has no omit rule, so it is written as null when empty, yet it may still be left
// out of a body, as the "ok" case shows.
constexpr auto describe(std::type_identity<Reply>) {
  using R = Reply;
  using qel::protocol::field;
  using namespace qel::protocol::rules;
  return qel::protocol::record<R>("Reply", field("code", &R::code), field("message", &R::message),
                                  field("details", &R::details, omit_when_none), field("items", &R::items),
                                  field("extra", &R::extra), field("scopes", &R::scopes),
                                  field("version", &R::version, default_when_absent), field("ratio", &R::ratio),
                                  field("two", &R::two, omit_when_none));
}

}  // namespace demo

namespace qel::protocol {
namespace {

TEST(RecordDecl, EveryKindReadsAndWrites) {
  const char* body = R"({"code":"conflict","message":"m","details":{"b":[1,{"c":null}],"a":true},)"
                     R"("items":[{"name":"x","count":18446744073709551615},["y",0]],"extra":null,)"
                     R"("scopes":["b","a","b"],"ratio":0.5,"two":"b"})";
  // The body tests three things: details keys arrive as "b" then "a", the second item uses the
  // array form, and scopes repeats "b". Version is left out so that its default is used.
  auto r = read_json<demo::Reply>(body);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, demo::Code::conflict);
  EXPECT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].count, 18446744073709551615u);
  EXPECT_FALSE(r->extra);
  // The set drops the repeated "b" and keeps its elements sorted.
  EXPECT_EQ(r->scopes, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(r->version, 0);
  EXPECT_EQ(r->two, demo::Two::b);

  std::string compact;
  // Details keys come out as "a" before "b" even though the input had "b" first. Both the
  // array-form item and the empty extra are written in full object or null form.
  write_json_compact(compact, *r);
  EXPECT_EQ(compact, R"({"code":"conflict","message":"m","details":{"a":true,"b":[1,{"c":null}]},)"
                     R"("items":[{"name":"x","count":18446744073709551615},{"name":"y","count":0}],"extra":null,)"
                     R"("scopes":["a","b"],"version":0,"ratio":0.5,"two":"b"})");
  // to_json_value builds a value whose object keys print in sorted order, unlike
  // write_json_compact, which keeps declaration order.
  EXPECT_EQ(json::to_compact(to_json_value(*r)),
            R"({"code":"conflict","details":{"a":true,"b":[1,{"c":null}]},"extra":null,)"
            R"("items":[{"count":18446744073709551615,"name":"x"},{"count":0,"name":"y"}],"message":"m",)"
            R"("ratio":0.5,"scopes":["a","b"],"two":"b","version":0})");
  std::string pretty;
  write_json_pretty(pretty, *r);
  EXPECT_EQ(pretty,
            "{\n  \"code\": \"conflict\",\n  \"message\": \"m\",\n  \"details\": {\n    \"a\": true,\n"
            "    \"b\": [\n      1,\n      {\n        \"c\": null\n      }\n    ]\n  },\n  \"items\": [\n"
            "    {\n      \"name\": \"x\",\n      \"count\": 18446744073709551615\n    },\n    {\n"
            "      \"name\": \"y\",\n      \"count\": 0\n    }\n  ],\n  \"extra\": null,\n  \"scopes\": [\n"
            "    \"a\",\n    \"b\"\n  ],\n  \"version\": 0,\n  \"ratio\": 0.5,\n  \"two\": \"b\"\n}");
  // Reading the pretty text back gives a value equal to the original, so the pretty form loses
  // nothing.
  EXPECT_EQ(read_json<demo::Reply>(pretty).value(), *r);
  // These names are the ones error messages use, as in "expected enum Code".
  EXPECT_EQ(expected_text<demo::Reply>(), "struct Reply");
  EXPECT_EQ(expected_text<demo::Code>(), "enum Code");
}

// The column names the last character of the offending token. In {"code":"gone"} the value "gone"
// fills columns 9 to 14, so the error is reported at column 14. In {"code":5} the digit sits at
// column 9.
TEST(RecordDecl, Messages) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"code":"gone"})",
       "unknown variant `gone`, expected one of `not_found`, `conflict`, `bad_request` at line 1 column 14"},
      {R"({"code":5})", "invalid type: integer `5`, expected enum Code at line 1 column 9"},
      {R"({"code":"conflict","message":"m","items":[],"scopes":[],"ratio":1,"two":"c"})",
       "unknown variant `c`, expected `a` or `b` at line 1 column 75"},
      {R"({"code":"conflict","message":"m","items":{},"scopes":[],"ratio":1})",
       "invalid type: map, expected a sequence at line 1 column 41"},
      {R"({"code":"conflict","message":"m","items":[{"name":"x"}]})", "missing field `count` at line 1 column 54"},
      {R"({"code":"conflict","message":"m","items":[["x"]]})",
       "invalid length 1, expected struct Item with 2 elements at line 1 column 47"},
      {R"({"code":"conflict","message":"m","items":[],"extra":"x"})",
       "invalid type: string \"x\", expected struct Item at line 1 column 55"},
      {R"({"code":"conflict","message":"m","items":[],"scopes":[],"ratio":1,"version":null})",
       "invalid type: null, expected i64 at line 1 column 80"},
      {R"({"code":"conflict","message":"m","items":[],"scopes":[]})", "missing field `ratio` at line 1 column 56"},
      {R"({"code":"conflict","message":"m","items":[],"scopes":[],"ratio":1})", "ok"},
  };
  for (const auto& c : cases) {
    auto r = read_json<demo::Reply>(c.body);
    // A successful read is compared as the word "ok", so one table can hold both successes and
    // failures.
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.error) << c.body;
  }
  // The nesting allowance covers values held as any JSON value.
  std::string deep = R"({"code":"conflict","message":"m","items":[],"scopes":[],"ratio":1,"details":)";
  // Two hundred nested arrays under details go past the allowance even though details holds a
  // plain JSON value. Only the message is compared, without its location.
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read_json<demo::Reply>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace qel::protocol
