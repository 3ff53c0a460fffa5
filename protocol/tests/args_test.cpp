/*
 * Tests args_from_value and record_info on the tool argument records. It covers how each field
 * kind reads JSON values and the exact text of each failure, and which of several problems in one
 * object is reported. It also covers defaults for absent unsigned fields and the field metadata in
 * declaration order. Most cases build a json::Object directly; the last two tests go through
 * json::parse as incoming text would. A record declared in its own namespace shows that one
 * declared outside the library reads and describes the same way.
 */
#include "qel/protocol/mcp/args.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace qel::protocol::mcp {
namespace {

using json::Array;
using json::Object;
using json::Value;

// A lowercase hyphenated UUID; every accepted spelling below must format back to exactly this
// text.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// insert_or_assign lets a repeated key keep its last value, so each built object holds each name
// once.
Object obj(std::initializer_list<std::pair<const char*, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// A one-member object wrapped as a Value, for nesting a map inside the arguments.
Value map_with(const char* key, Value v) { return Value(obj({{key, std::move(v)}})); }

// ---- UUID fields -----------------------------------------------------------

TEST(ArgsUuidField, Values) {
  // Each case goes through GetNoteArgs's id field, so the expected text is either the formatted
  // UUID or the whole error message. UUID errors carry the "UUID parsing failed: " prefix.
  struct Case {
    Value value;
    const char* want_id;  // null when reading fails
    const char* message;
  } cases[] = {
      {Value(kId), kId, ""},
      {Value("67E55044-10B1-426F-9247-BB680E5FE0C8"), kId, ""},
      {Value("67e5504410b1426f9247bb680e5fe0c8"), kId, ""},
      {Value("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), kId, ""},
      {Value("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), kId, ""},
      {Value("00000000-0000-0000-0000-000000000000"), "00000000-0000-0000-0000-000000000000", ""},
      {Value("URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"), nullptr,
       "UUID parsing failed: invalid character: found `U` at 1"},
      {Value(""), nullptr, "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
      {Value("abc"), nullptr, "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {Value("xyz"), nullptr, "UUID parsing failed: invalid character: found `x` at 1"},
      {Value("{}"), nullptr, "UUID parsing failed: invalid group count: expected 5, found 1"},
      {Value("67e5504-10b1-426f-9247-bb680e5fe0c8"), nullptr,
       "UUID parsing failed: invalid group length in group 0: expected 8, found 7"},
      {Value("{67e55044-10b1-426f-9247-bb680e5fe0c8a}"), nullptr,
       "UUID parsing failed: invalid group length in group 4: expected 12, found 13"},
      {Value("67é5"), nullptr, "UUID parsing failed: invalid character: found `é` at 3"},
      {Value(std::int64_t{5}), nullptr, "invalid type: integer `5`, expected a formatted UUID string"},
      {Value(2.5), nullptr, "invalid type: floating point `2.5`, expected a formatted UUID string"},
      {Value(), nullptr, "invalid type: null, expected a formatted UUID string"},
      {Value(Object{}), nullptr, "invalid type: map, expected a formatted UUID string"},
      {Value(Array{Value(kId)}), nullptr, "invalid type: sequence, expected a formatted UUID string"},
      {Value(true), nullptr, "invalid type: boolean `true`, expected a formatted UUID string"},
  };
  // Uppercase, simple, braced and urn forms all come back as kId, and the nil UUID is accepted
  // like any other. Non-string JSON kinds fail before any parsing.
  for (const auto& c : cases) {
    auto got = args_from_value<GetNoteArgs>(obj({{"id", c.value}}));
    if (c.want_id) {
      // gtest evaluates the streamed got.error() only when the assertion fails, so it is never
      // read from a successful result.
      ASSERT_TRUE(got.has_value()) << json::to_compact(c.value) << ": " << got.error();
      EXPECT_EQ(got->id.to_string(), c.want_id);
    } else {
      ASSERT_FALSE(got.has_value()) << json::to_compact(c.value);
      EXPECT_EQ(got.error(), c.message) << json::to_compact(c.value);
    }
  }
}

// ---- Text fields -----------------------------------------------------------

TEST(ArgsTextField, Values) {
  // Text fields take any JSON string as it is, including an empty one and one with quotes or
  // newlines. Integers and floats are refused even when they look like a code such as 1234.
  struct Case {
    Value value;
    const char* want;  // null when reading fails
    const char* message;
  } cases[] = {
      {Value("1234"), "1234", ""},
      {Value("12345"), "12345", ""},
      {Value("abcd"), "abcd", ""},
      {Value(""), "", ""},
      {Value(" \"quoted\"\n "), " \"quoted\"\n ", ""},
      {Value(std::uint64_t{1234}), nullptr, "invalid type: integer `1234`, expected a string"},
      {Value(std::int64_t{-7}), nullptr, "invalid type: integer `-7`, expected a string"},
      {Value(1e16), nullptr, "invalid type: floating point `1e+16`, expected a string"},
      {Value(), nullptr, "invalid type: null, expected a string"},
      {Value(false), nullptr, "invalid type: boolean `false`, expected a string"},
      {Value(Array{}), nullptr, "invalid type: sequence, expected a string"},
      {Value(Object{}), nullptr, "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = args_from_value<LinkStatusArgs>(obj({{"code", c.value}}));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << json::to_compact(c.value) << ": " << got.error();
      EXPECT_EQ(got->code, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << json::to_compact(c.value);
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

// ---- Unsigned integer fields ----------------------------------------------

TEST(ArgsUnsignedField, Values) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Value value;
    bool ok;
    std::uint64_t want;
    const char* message;
  } cases[] = {
      {Value(std::uint64_t{0}), true, 0, ""},
      {Value(std::uint64_t{7}), true, 7, ""},
      {Value(kMax), true, kMax, ""},
      {Value(std::int64_t{3}), true, 3, ""},
      {Value(std::int64_t{-1}), false, 0, "invalid value: integer `-1`, expected u64"},
      {Value(std::numeric_limits<std::int64_t>::min()), false, 0,
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {Value(2.5), false, 0, "invalid type: floating point `2.5`, expected u64"},
      {Value(20.0), false, 0, "invalid type: floating point `20.0`, expected u64"},
      {Value(-0.0), false, 0, "invalid type: floating point `-0.0`, expected u64"},
      {Value("20"), false, 0, "invalid type: string \"20\", expected u64"},
      {Value("x"), false, 0, "invalid type: string \"x\", expected u64"},
      {Value("a\"b\\c"), false, 0, "invalid type: string \"a\\\"b\\\\c\", expected u64"},
      {Value("\t\r\n"), false, 0, "invalid type: string \"\\t\\r\\n\", expected u64"},
      {Value(std::string("\0\x01\x1f\x7f", 4)), false, 0,
       "invalid type: string \"\\0\\u{1}\\u{1f}\\u{7f}\", expected u64"},
      {Value("\u0085\u200b\u2028\ufeff"), false, 0,
       "invalid type: string \"\\u{85}\\u{200b}\\u{2028}\\u{feff}\", expected u64"},
      {Value("é€😀/'"), false, 0, "invalid type: string \"é€😀/'\", expected u64"},
      {Value(), false, 0, "invalid type: null, expected u64"},
      {Value(true), false, 0, "invalid type: boolean `true`, expected u64"},
      {Value(Array{}), false, 0, "invalid type: sequence, expected u64"},
      {Value(Object{}), false, 0, "invalid type: map, expected u64"},
  };
  for (const auto& c : cases) {
    // query is always supplied, so limit alone decides the outcome; since "limit" sorts before
    // "query", a bad limit is read and reported first.
    auto got = args_from_value<SearchArgs>(obj({{"limit", c.value}, {"query", Value("q")}}));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << json::to_compact(c.value) << ": " << got.error();
      EXPECT_EQ(got->limit, c.want);
      EXPECT_EQ(got->query, "q");
    } else {
      ASSERT_FALSE(got.has_value()) << json::to_compact(c.value);
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

TEST(ArgsUnsignedField, AbsentTakesTheDefault) {
  // limit is absent, so the declared default 20 fills it; an empty query is still a present, valid
  // string.
  auto got = args_from_value<SearchArgs>(obj({{"query", Value("")}}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->limit, 20u);
  EXPECT_EQ(got->query, "");
}

// ---- Whole records ---------------------------------------------------------

template <class T>
std::string message_of(Object o) {
  // Collapses a successful read to "<read>" so that success and failure cases fit one string
  // table.
  auto got = args_from_value<T>(std::move(o));
  return got.has_value() ? std::string("<read>") : got.error();
}

// Each case pins which problem wins: a read failure in the first member by byte order, else the
// first missing field in declaration order. Names match exactly, so "ID", "Id" and "id " are
// unknown and never read, and neither is an extra array or map.
TEST(ArgsRecord, Messages) {
  struct Case {
    const char* what;
    std::string got;
    const char* message;
  } cases[] = {
      {"empty GetNoteArgs", message_of<GetNoteArgs>({}), "missing field `id`"},
      {"name differs in case", message_of<GetNoteArgs>(obj({{"ID", Value(kId)}})), "missing field `id`"},
      {"name differs in case", message_of<GetNoteArgs>(obj({{"Id", Value(kId)}})), "missing field `id`"},
      {"name with a space", message_of<GetNoteArgs>(obj({{"id ", Value(kId)}})), "missing field `id`"},
      {"unknown member of any type", message_of<GetNoteArgs>(obj({{"extra", Value(Array{})}, {"id", Value(kId)}})),
       "<read>"},
      {"unknown members are not read", message_of<GetNoteArgs>(obj({{"a", Value()}, {"z", map_with("x", 1)}})),
       "missing field `id`"},
      {"present member fails before a missing one", message_of<SearchArgs>(obj({{"limit", Value("x")}})),
       "invalid type: string \"x\", expected u64"},
      {"missing query", message_of<SearchArgs>(obj({{"limit", Value(std::uint64_t{5})}})), "missing field `query`"},
      {"null limit does not take the default", message_of<SearchArgs>(obj({{"limit", Value()}, {"query", "q"}})),
       "invalid type: null, expected u64"},
      {"empty AppendBlockArgs", message_of<AppendBlockArgs>({}), "missing field `note_id`"},
      {"only note_id", message_of<AppendBlockArgs>(obj({{"note_id", Value(kId)}})), "missing field `content_b64`"},
      {"note_id and content_b64",
       message_of<AppendBlockArgs>(obj({{"note_id", Value(kId)}, {"content_b64", Value("")}})),
       "missing field `block_type`"},
      {"block_type sorts before note_id",
       message_of<AppendBlockArgs>(obj({{"note_id", Value("bad")}, {"block_type", Value(7)}})),
       "invalid type: integer `7`, expected a string"},
      {"failing note_id before missing content_b64",
       message_of<AppendBlockArgs>(obj({{"note_id", Value("bad")}, {"block_type", Value("text")}})),
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {"empty UploadAudioArgs", message_of<UploadAudioArgs>({}), "missing field `note_id`"},
      {"only note_id", message_of<UploadAudioArgs>(obj({{"note_id", Value(kId)}})), "missing field `bytes_b64`"},
      {"bytes_b64 sorts first", message_of<UploadAudioArgs>(obj({{"note_id", Value(1)}, {"bytes_b64", Value(2)}})),
       "invalid type: integer `2`, expected a string"},
      {"empty NotesQuery", message_of<NotesQuery>({}), "missing field `board_id`"},
      {"empty DeleteNoteArgs", message_of<DeleteNoteArgs>({}), "missing field `id`"},
      {"empty ListBlocksArgs", message_of<ListBlocksArgs>({}), "missing field `note_id`"},
      {"empty GetBoardArgs", message_of<GetBoardArgs>({}), "missing field `id`"},
      {"empty DeleteBoardArgs", message_of<DeleteBoardArgs>({}), "missing field `id`"},
      {"empty DownloadAudioArgs", message_of<DownloadAudioArgs>({}), "missing field `note_id`"},
      {"empty LinkStatusArgs", message_of<LinkStatusArgs>({}), "missing field `code`"},
      {"empty LinkInfoArgs", message_of<LinkInfoArgs>({}), "missing field `code`"},
      {"empty GetDekArgs", message_of<GetDekArgs>({}), "missing field `note_id`"},
      {"empty SearchArgs", message_of<SearchArgs>({}), "missing field `query`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.message) << c.what;
}

// Every member is present and valid, plus an unknown "other" map that is ignored. content_b64 is
// stored as given, with no base64 check at this layer, and the simple uppercase note_id comes back
// in kId's form.
TEST(ArgsRecord, ReadsEveryField) {
  auto append = args_from_value<AppendBlockArgs>(obj({{"block_type", Value("heading")},
                                                      {"content_b64", Value("not base64 at all")},
                                                      {"note_id", Value("67E5504410B1426F9247BB680E5FE0C8")},
                                                      {"other", Value(Object{})}}));
  ASSERT_TRUE(append.has_value()) << append.error();
  EXPECT_EQ(append->note_id.to_string(), kId);
  EXPECT_EQ(append->content_b64, "not base64 at all");
  EXPECT_EQ(append->block_type, "heading");

  // An empty string counts as a present bytes_b64, not a missing one.
  auto upload = args_from_value<UploadAudioArgs>(obj({{"bytes_b64", Value("")}, {"note_id", Value(kId)}}));
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->bytes_b64, "");

  // A braced board_id reads the same as the bare hyphenated form.
  auto query = args_from_value<NotesQuery>(obj({{"board_id", Value("{67e55044-10b1-426f-9247-bb680e5fe0c8}")}}));
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->board_id.to_string(), kId);

  // The code keeps its leading zeros because it is read as text, not as a number.
  auto info = args_from_value<LinkInfoArgs>(obj({{"code", Value("0042")}}));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, "0042");

  auto dek = args_from_value<GetDekArgs>(obj({{"note_id", Value(kId)}}));
  ASSERT_TRUE(dek.has_value());
  EXPECT_EQ(dek->note_id.to_string(), kId);
}

// record_info lists note_id, content_b64, block_type in declaration order, not in the sorted order
// in which args_from_value reads them. Only SearchArgs's limit carries a default, 20.
TEST(ArgsRecord, InfoFollowsDeclarationOrder) {
  const RecordInfo& append = record_info<AppendBlockArgs>();
  EXPECT_EQ(append.name, "AppendBlockArgs");
  ASSERT_EQ(append.fields.size(), 3u);
  EXPECT_EQ(append.fields[0].name, "note_id");
  EXPECT_EQ(append.fields[1].name, "content_b64");
  EXPECT_EQ(append.fields[2].name, "block_type");
  EXPECT_EQ(append.fields[2].description, R"(Block type, e.g. "text", "heading", "code".)");

  const RecordInfo& search = record_info<SearchArgs>();
  ASSERT_EQ(search.fields.size(), 2u);
  EXPECT_EQ(search.fields[1].kind, FieldKind::Unsigned);
  EXPECT_EQ(search.fields[1].default_value, std::optional<std::uint64_t>(20));
  EXPECT_FALSE(search.fields[0].default_value.has_value());
}

}  // namespace
}  // namespace qel::protocol::mcp

// A record declared outside the library, as a new tool's would be: found by
// argument-dependent lookup in its own namespace.
namespace qel_args_probe {

struct ProbeArgs {
  qel::Uuid target;
  std::string label;
  std::uint64_t count = 0;
};
// Declares the record through the public builders: the name "ProbeArgs", three fields in this
// order, and a default of 7 for count only.
constexpr auto describe_arguments(std::type_identity<ProbeArgs>) {
  using R = ProbeArgs;
  namespace mcp = qel::protocol::mcp;
  return mcp::arguments<R>("ProbeArgs", mcp::arg("target", &R::target, "What is probed."),
                           mcp::arg("label", &R::label, ""),
                           mcp::arg("count", &R::count, "How often.", mcp::defaults_to(7)));
}

}  // namespace qel_args_probe

namespace qel::protocol::mcp {
namespace {

using qel_args_probe::ProbeArgs;

// The tool table holds the address of this information in constant data.
static_assert(record_info<ProbeArgs>().fields.size() == 3);

// The described info must match the declaration field by field, and an empty description stays an
// empty string.
TEST(ArgsDeclaration, ARecordDeclaredElsewhereReadsAndDescribesAsDeclared) {
  const RecordInfo& info = record_info<ProbeArgs>();
  EXPECT_EQ(info.name, "ProbeArgs");
  ASSERT_EQ(info.fields.size(), 3u);
  struct Want {
    const char* name;
    FieldKind kind;
    const char* description;
    std::optional<std::uint64_t> default_value;
  } want[] = {
      {"target", FieldKind::Uuid, "What is probed.", std::nullopt},
      {"label", FieldKind::Text, "", std::nullopt},
      {"count", FieldKind::Unsigned, "How often.", 7},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.fields[i].name, want[i].name);
    EXPECT_EQ(info.fields[i].kind, want[i].kind) << want[i].name;
    EXPECT_EQ(info.fields[i].description, want[i].description);
    EXPECT_EQ(info.fields[i].default_value, want[i].default_value) << want[i].name;
  }

  // count is absent, so it takes its default 7, while the given label and target are read
  // normally.
  auto absent = args_from_value<ProbeArgs>(obj({{"label", Value("x")}, {"target", Value(kId)}}));
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_EQ(absent->count, 7u);
  EXPECT_EQ(absent->label, "x");
  EXPECT_EQ(absent->target.to_string(), kId);

  // An explicit 0 is kept; the default applies only when count is missing, never to a present
  // zero.
  auto given = args_from_value<ProbeArgs>(
      obj({{"count", Value(std::uint64_t{0})}, {"label", Value("")}, {"target", Value(kId)}}));
  ASSERT_TRUE(given.has_value()) << given.error();
  EXPECT_EQ(given->count, 0u);

  // target and label are both required, so the first one missing in declaration order is reported:
  // target here, label in the next case.
  EXPECT_EQ(message_of<ProbeArgs>(obj({{"label", Value("x")}})), "missing field `target`");
  EXPECT_EQ(message_of<ProbeArgs>(obj({{"target", Value(kId)}})), "missing field `label`");
  // "count" sorts before "target", so the negative count fails before the integer target is ever
  // read.
  EXPECT_EQ(message_of<ProbeArgs>(obj({{"count", Value(-1)}, {"target", Value(1)}})),
            "invalid value: integer `-1`, expected u64");
}

// Through the JSON reader, as the dispatch gets them.
TEST(ArgsFromJsonText, Messages) {
  // Same rules as the object tests, but the values come from json::parse, so the number's spelling
  // matters. 2e1 parses as the float 20.0 and is refused, while 18446744073709551615, the unsigned
  // maximum, reads.
  struct Case {
    const char* text;
    const char* message;  // "" when reading succeeds
  } cases[] = {
      {R"({"query":"q"})", ""},
      {R"({"query":"q","limit":0})", ""},
      {R"({"limit":18446744073709551615,"query":"q"})", ""},
      {R"({"query":"q","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"query":"q","limit":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"query":"q","limit":20.0})", "invalid type: floating point `20.0`, expected u64"},
      {R"({"query":"q","limit":2e1})", "invalid type: floating point `20.0`, expected u64"},
      {R"({"query":"q","limit":"20"})", "invalid type: string \"20\", expected u64"},
      {R"({"query":"q","limit":"\u0001\t"})", "invalid type: string \"\\u{1}\\t\", expected u64"},
      {R"({"query":"q","limit":null})", "invalid type: null, expected u64"},
      {R"({"limit":"x"})", "invalid type: string \"x\", expected u64"},
      {R"({"query":5,"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"query":5})", "invalid type: integer `5`, expected a string"},
      {R"({"query":["a"],"Limit":"x"})", "invalid type: sequence, expected a string"},
      {R"({})", "missing field `query`"},
  };
  // In {"query":["a"],"Limit":"x"} the capital L sorts before q, but "Limit" matches no field and
  // is skipped, so query's sequence error is what gets reported.
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    ASSERT_TRUE(value->is_object()) << c.text;
    // Moves the object out of the parsed value into args_from_value's by-value parameter, so
    // strings can be moved on into the record.
    auto got = args_from_value<SearchArgs>(std::move(value->as_object()));
    EXPECT_EQ(got.has_value() ? std::string() : got.error(), c.message) << c.text;
  }
}

TEST(ArgsFromJsonText, UuidAndTextFields) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"note_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","content_b64":"","block_type":"text"})", ""},
      {R"({"note_id":"bad","block_type":7})", "invalid type: integer `7`, expected a string"},
      {R"({"note_id":"xyz","block_type":"t","content_b64":"@@"})",
       "UUID parsing failed: invalid character: found `x` at 1"},
      {R"({"note_id":"\u00e9"})", "UUID parsing failed: invalid character: found `é` at 1"},
      {R"({"note_id":{"a":1}})", "invalid type: map, expected a formatted UUID string"},
      {R"({"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `content_b64`"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    auto got = args_from_value<AppendBlockArgs>(std::move(value->as_object()));
    EXPECT_EQ(got.has_value() ? std::string() : got.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace qel::protocol::mcp
