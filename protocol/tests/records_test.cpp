/*
 * Tests the note, block, board, journal, key and link records: their pretty writers, their
 * JSON-value writers, their request bodies and their readers. Writers emit members in declaration
 * order and leave out false flags and empty optionals, while JSON values print their keys sorted.
 * Readers take either the object or the array form, skip unknown members of any depth or number
 * size, and fail with a fixed message that carries a line and column. The fixtures full_note,
 * minimal_note, plain_block and kMinimalNoteBody are shared by the writer, reader and round-trip
 * tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol {
namespace {

// Every member is set, optional ones included, so writers emit all sixteen keys.
NoteMetadata full_note() {
  NoteMetadata n;
  n.id = "n1";
  n.note_type = "text";
  n.color = "blue";
  n.board_id = "b1";
  n.position = 3;
  n.blob_key = "k";
  n.size = 42;
  n.created_at = "c";
  n.updated_at = "u";
  n.shared = true;
  n.snippet = "s";
  n.encrypted = true;
  n.schema_version = 1;
  n.title_b64 = "dA==";
  n.is_journal = true;
  n.journal_date = "2026-01-02";
  return n;
}

// Starting from full_note and clearing the two flags and the three optional texts gives the state
// that writers partly leave out. It equals what kMinimalNoteBody reads to, so absent shared and
// is_journal keys read as false.
NoteMetadata minimal_note() {
  NoteMetadata n = full_note();
  n.shared = false;
  n.is_journal = false;
  n.snippet.reset();
  n.title_b64.reset();
  n.journal_date.reset();
  return n;
}

// Parent and metadata stay empty and the position is a whole number, which the writers render as
// 2.0.
BlockDto plain_block() {
  BlockDto b;
  b.id = "blk";
  b.note_id = "n1";
  b.position = 2;
  b.block_type = "text";
  b.content = "aGk=";
  b.collapsed = false;
  b.created_at = "c";
  b.updated_at = "u";
  return b;
}

// The body is 169 characters long, so anything placed right after it is reported at column 170,
// and inside a list the columns move by one.
constexpr const char* kMinimalNoteBody =
    R"({"id":"n1","note_type":"text","color":"blue","board_id":"b1","position":3,"blob_key":"k",)"
    R"("size":42,"created_at":"c","updated_at":"u","encrypted":true,"schema_version":1})";

// ---- Writers -------------------------------------------------------------------

TEST(RecordWrite, NoteMetadataForms) {
  std::string pretty;
  // The pretty writer keeps declaration order and indents by two spaces.
  write_note_metadata_pretty(pretty, full_note());
  EXPECT_EQ(pretty,
            "{\n"
            "  \"id\": \"n1\",\n"
            "  \"note_type\": \"text\",\n"
            "  \"color\": \"blue\",\n"
            "  \"board_id\": \"b1\",\n"
            "  \"position\": 3,\n"
            "  \"blob_key\": \"k\",\n"
            "  \"size\": 42,\n"
            "  \"created_at\": \"c\",\n"
            "  \"updated_at\": \"u\",\n"
            "  \"shared\": true,\n"
            "  \"snippet\": \"s\",\n"
            "  \"encrypted\": true,\n"
            "  \"schema_version\": 1,\n"
            "  \"title_b64\": \"dA==\",\n"
            "  \"is_journal\": true,\n"
            "  \"journal_date\": \"2026-01-02\"\n"
            "}");
  // The value form drops the false flags and the empty optional texts, and sorts the remaining
  // keys.
  EXPECT_EQ(json::to_pretty(note_metadata_to_value(minimal_note())),
            "{\n"
            "  \"blob_key\": \"k\",\n"
            "  \"board_id\": \"b1\",\n"
            "  \"color\": \"blue\",\n"
            "  \"created_at\": \"c\",\n"
            "  \"encrypted\": true,\n"
            "  \"id\": \"n1\",\n"
            "  \"note_type\": \"text\",\n"
            "  \"position\": 3,\n"
            "  \"schema_version\": 1,\n"
            "  \"size\": 42,\n"
            "  \"updated_at\": \"u\"\n"
            "}");
  EXPECT_EQ(json::to_compact(note_metadata_to_value(full_note())),
            R"({"blob_key":"k","board_id":"b1","color":"blue","created_at":"c","encrypted":true,"id":"n1",)"
            R"("is_journal":true,"journal_date":"2026-01-02","note_type":"text","position":3,"schema_version":1,)"
            R"("shared":true,"size":42,"snippet":"s","title_b64":"dA==","updated_at":"u"})");
  std::string minimal;
  write_note_metadata_pretty(minimal, minimal_note());
  // The pretty writer also leaves out a false shared flag, and because schema_version is then the
  // last key written it carries no trailing comma.
  EXPECT_EQ(minimal.find("shared"), std::string::npos);
  EXPECT_TRUE(minimal.ends_with(",\n  \"schema_version\": 1\n}"));
}

// Each JSON-value writer is checked through its compact text, which sorts keys.
TEST(RecordWrite, JsonValues) {
  struct Case {
    const char* name;
    json::Value value;
    const char* compact;
  } cases[] = {
      {"block without parent", block_dto_to_value(plain_block()),
       R"({"block_type":"text","collapsed":false,"content":"aGk=","created_at":"c","id":"blk",)"
       R"("metadata":null,"note_id":"n1","parent_block_id":null,"position":2.0,"updated_at":"u"})"},
      {"block with parent",
       [] {
         BlockDto b = plain_block();
         b.parent_block_id = "p";
         b.metadata = "bQ==";
         // A position of 1e16 prints in exponent form, 1e+16.
         b.position = 1e16;
         return block_dto_to_value(b);
       }(),
       R"({"block_type":"text","collapsed":false,"content":"aGk=","created_at":"c","id":"blk",)"
       R"("metadata":"bQ==","note_id":"n1","parent_block_id":"p","position":1e+16,"updated_at":"u"})"},
      {"block position not finite",
       [] {
         BlockDto b = plain_block();
         // A position that is not finite has no JSON number form and becomes null.
         b.position = std::numeric_limits<double>::quiet_NaN();
         return block_dto_to_value(b);
       }(),
       R"({"block_type":"text","collapsed":false,"content":"aGk=","created_at":"c","id":"blk",)"
       R"("metadata":null,"note_id":"n1","parent_block_id":null,"position":null,"updated_at":"u"})"},
      {"board", board_response_to_value({"b", "i", "Inbox", -1, "c"}),
       R"({"created_at":"c","id":"b","identity_id":"i","name":"Inbox","position":-1})"},
      {"journal", journal_note_response_to_value({"n", "b", "2026-01-02", true}),
       R"({"board_id":"b","created":true,"journal_date":"2026-01-02","note_id":"n"})"},
      {"dek without owner", dek_response_to_value({"abcd", std::nullopt}), R"({"encrypted_dek":"abcd"})"},
      {"dek with owner", dek_response_to_value({"abcd", "ef"}),
       R"({"encrypted_dek":"abcd","owner_pubkey_x25519":"ef"})"},
      {"init link", init_link_response_to_value({"t", "0123", "e"}), R"({"code":"0123","expires_at":"e","token":"t"})"},
      {"link info", link_info_response_to_value({"t", "12", "pending", "e"}),
       R"({"code":"12","expires_at":"e","status":"pending","token":"t"})"},
      {"link status", link_status_response_to_value({"pending", std::nullopt}), R"({"status":"pending"})"},
      {"link status with jwt", link_status_response_to_value({"confirmed", "a.b.c"}),
       R"({"jwt":"a.b.c","status":"confirmed"})"},
      {"hit", suggestion_hit_to_value({"blk", "n", 0.1f, "cw=="}),
       R"({"block_id":"blk","score":0.10000000149011612,"snippet_b64":"cw==","source_note_id":"n"})"},
      {"hit not finite", suggestion_hit_to_value({"blk", "n", std::numeric_limits<float>::infinity(), ""}),
       R"({"block_id":"blk","score":null,"snippet_b64":"","source_note_id":"n"})"},
      {"escapes", board_response_to_value({"a\nb\"c\\d\x01\xc3\xa9", "i", "", 0, ""}),
       "{\"created_at\":\"\",\"id\":\"a\\nb\\\"c\\\\d\\u0001\xc3\xa9\",\"identity_id\":\"i\",\"name\":\"\","
       "\"position\":0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.value), c.compact) << c.name;
}

TEST(RecordWrite, PrettyWriters) {
  std::string board;
  // Unlike the value form, the pretty writer keeps declaration order.
  write_board_response_pretty(board, {"b", "i", "Inbox", 2, "c"});
  EXPECT_EQ(board,
            "{\n  \"id\": \"b\",\n  \"identity_id\": \"i\",\n  \"name\": \"Inbox\",\n  \"position\": 2,\n"
            "  \"created_at\": \"c\"\n}");

  // A list of two hits as the search resource prints it.
  std::string list = "[\n  ";
  // The indent argument 1 shifts every line one level deeper so the hit can sit inside a list. The
  // caller writes the brackets and separators itself.
  write_suggestion_hit_pretty(list, {"b1", "n1", 0.1f, "cw=="}, 1);
  list += ",\n  ";
  write_suggestion_hit_pretty(list, {"b2", "n2", std::numeric_limits<float>::quiet_NaN(), ""}, 1);
  list += "\n]";
  EXPECT_EQ(list,
            "[\n"
            "  {\n    \"block_id\": \"b1\",\n    \"source_note_id\": \"n1\",\n    \"score\": 0.1,\n"
            "    \"snippet_b64\": \"cw==\"\n  },\n"
            "  {\n    \"block_id\": \"b2\",\n    \"source_note_id\": \"n2\",\n    \"score\": null,\n"
            "    \"snippet_b64\": \"\"\n  }\n"
            "]");
  std::string same;
  // The generic pretty writer for a vector gives exactly the text assembled by hand above.
  write_json_pretty(same, std::vector<SuggestionHit>{{"b1", "n1", 0.1f, "cw=="},
                                                     {"b2", "n2", std::numeric_limits<float>::quiet_NaN(), ""}});
  EXPECT_EQ(same, list);
  std::string empty;
  // An empty list prints as "[]" with no line breaks.
  write_json_pretty(empty, std::vector<SuggestionHit>{});
  EXPECT_EQ(empty, "[]");
}

TEST(RecordWrite, RequestBodies) {
  CreateBlockBody body;
  body.block_type = "text";
  body.content_b64 = "aGk=";
  // A request body keeps declaration order and writes empty optionals as null instead of dropping
  // them.
  EXPECT_EQ(write_create_block_body(body),
            R"({"parent_id":null,"position":null,"block_type":"text","content_b64":"aGk=","metadata_b64":null})");
  // parse_uuid accepts upper-case hex, and the writer prints the id in lower case.
  body.parent_id = *parse_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  body.position = 0.5;
  body.metadata_b64 = "bQ==";
  EXPECT_EQ(write_create_block_body(body),
            R"({"parent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","position":0.5,"block_type":"text",)"
            R"("content_b64":"aGk=","metadata_b64":"bQ=="})");
  // An infinite position becomes null, just as in block values.
  body.position = std::numeric_limits<double>::infinity();
  EXPECT_NE(write_create_block_body(body).find(R"("position":null)"), std::string::npos);
  EXPECT_EQ(write_open_journal_body({"2026-12-16"}), R"({"date":"2026-12-16"})");
}

// ---- Readers -------------------------------------------------------------------

template <class T>
std::string read_outcome(ReadResult<T> r) {
  return r ? std::string("ok") : r.error().text();
}

TEST(RecordRead, NoteMetadataAccepts) {
  auto n = read_note_metadata(kMinimalNoteBody);
  ASSERT_TRUE(n) << n.error().text();
  // Absent optional texts and flags read as empty and false, matching minimal_note.
  EXPECT_EQ(*n, minimal_note());

  std::string pretty;
  write_note_metadata_pretty(pretty, full_note());
  auto full = read_note_metadata(pretty);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, full_note());

  // Keys in any order, escaped key letters, unknown keys of any shape, nulls
  // for optional texts, white space around everything.
  auto shuffled = read_note_metadata(
      " \r\n\t{\"schema_version\":1,\"encrypted\":true,\"updated_at\":\"u\",\"created_at\":\"c\",\"size\":42,"
      "\"blob_key\":\"k\",\"position\":3,\"board_id\":\"b1\",\"color\":\"blue\",\"note_type\":\"text\","
      "\"\\u0069d\":\"n1\",\"snippet\":null,\"x\":{\"y\":[1,2,{\"z\":null}]},\"x\":\"again\",\"ID\":5} \n");
  ASSERT_TRUE(shuffled) << shuffled.error().text();
  EXPECT_EQ(*shuffled, minimal_note());

  // The array form needs all sixteen elements in declaration order, with null for empty optionals
  // and false for the flags.
  auto array = read_note_metadata(R"(["n1","text","blue","b1",3,"k",42,"c","u",false,null,true,1,null,false,null])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, minimal_note());

  // Texts are opaque: anything goes.
  auto odd = read_board_response(
      R"({"id":"not a uuid","identity_id":"","name":"\u00e9","position":0,"created_at":"yesterday"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "\xc3\xa9");
  EXPECT_EQ(odd->id, "not a uuid");
}

TEST(RecordRead, UnknownValuesOfAnyDepthAreSkipped) {
  std::string deep;
  // The extra member nests 100000 levels of array and object. The read still succeeds, so skipping
  // an unknown member does not use up the nesting allowance that a known JSON-value member does.
  for (int i = 0; i < 100000; ++i) deep += "[{\"a\":";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += "}]";
  const std::string body = R"({"status":"pending","extra":)" + deep + "}";
  auto r = read_link_status_response(body);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, "pending");
}

// An unknown member is dropped whatever number it holds, at any depth; a
// known member keeps the number rules, where too large for a 64-bit float is
// an error.
TEST(RecordRead, UnknownNumbersOfAnyMagnitudeAreSkipped) {
  // digits400 is a 1 followed by 399 zeros, larger than any 64-bit float.
  const std::string digits400 = "1" + std::string(399, '0');
  struct Case {
    std::string number;
    std::string as_position;  // held by a BlockDto's 64-bit float `position`
    std::string as_size;      // held by a NoteMetadata's 64-bit integer `size`
  };
  // Numbers too small to represent become zero. A float member accepts that, but the integer size
  // member rejects it as floating point 0.0 or -0.0. Numbers too large fail as out of range for
  // either member.
  const Case cases[] = {
      {"1e400", "number out of range", "number out of range"},
      {"-1e400", "number out of range", "number out of range"},
      {"1e-400", "ok", "invalid type: floating point `0.0`, expected i64"},
      {"-1E-400", "ok", "invalid type: floating point `-0.0`, expected i64"},
      {digits400, "number out of range", "number out of range"},
      {"-" + digits400, "number out of range", "number out of range"},
      {digits400 + ".25e-1", "number out of range", "number out of range"},
  };
  const std::string note = kMinimalNoteBody;
  const auto message = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string& n = c.number;
    // Each number is tried bare, inside an array holding an object, and two objects deep.
    for (const std::string& extra : {n, "[" + n + ",{\"k\":[" + n + "]}]", "{\"a\":{\"b\":" + n + "}}"}) {
      // The unknown member is placed once as the last key and once as the first key, so it is
      // skipped in both positions.
      const std::string last = note.substr(0, note.size() - 1) + ",\"zz\":" + extra + "}";
      const std::string first = "{\"zz\":" + extra + "," + note.substr(1);
      for (const std::string& body : {last, first}) {
        auto r = read_note_metadata(body);
        ASSERT_TRUE(r) << body << ": " << r.error().text();
        EXPECT_EQ(*r, minimal_note());
      }
      // Inside a list the unknown member is still skipped.
      EXPECT_EQ(message(read_note_metadata_list("[" + note + "," + last + "]")), "ok");
      EXPECT_EQ(message(read_block_dto(
                    R"({"id":"b","note_id":"n","position":1,"zz":)" + extra +
                    R"(,"block_type":"t","content":"","collapsed":true,"created_at":"","updated_at":""})")),
                "ok");
    }
    // As the known position member, the same number obeys the float rules given in as_position.
    EXPECT_EQ(
        message(read_block_dto(R"({"id":"b","note_id":"n","position":)" + n +
                               R"(,"block_type":"t","content":"","collapsed":true,"created_at":"","updated_at":""})")),
        c.as_position);
    std::string sized = note;
    // The first "42" in the body is the size value, so this puts the number into the 64-bit
    // integer member.
    sized.replace(sized.find("42"), 2, n);
    EXPECT_EQ(message(read_note_metadata(sized)), c.as_size);
  }
}

// The column is counted from 1, and an empty body reports column 0.
TEST(RecordRead, Failures) {
  struct Case {
    const char* body;
    const char* error;
  } notes[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n}", "missing field `id` at line 2 column 1"},
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","id")", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","x":1,"x":2})", "missing field `note_type` at line 1 column 22"},
      {R"({"ID":"a"})", "missing field `id` at line 1 column 10"},
      {R"({"id":"a","note_type":"t","color":"c","board_id":"b","position":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 67"},
      {R"({"id":"a","note_type":"t","color":"c","board_id":"b","position":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 74"},
      {R"({"size":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"shared":null})", "invalid type: null, expected a boolean at line 1 column 14"},
      {R"({"shared":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {R"({"snippet":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":nul})", "expected ident at line 1 column 10"},
      {R"("a \"note\"")", "invalid type: string \"a \\\"note\\\"\", expected struct NoteMetadata at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct NoteMetadata at line 1 column 1"},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct NoteMetadata at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct NoteMetadata at line 1 column 4"},
      {"null", "invalid type: null, expected struct NoteMetadata at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"[]", "invalid length 0, expected struct NoteMetadata with 16 elements at line 1 column 2"},
      {R"(["n1","text"])", "invalid length 2, expected struct NoteMetadata with 16 elements at line 1 column 13"},
      {R"(["n1" "text"])", "expected `,` or `]` at line 1 column 7"},
      {R"(["n1",])", "trailing comma at line 1 column 7"},
      {R"(["n1",)", "EOF while parsing a value at line 1 column 6"},
      {R"(["n1")", "EOF while parsing a list at line 1 column 5"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"id")", "EOF while parsing an object at line 1 column 5"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"a" "b":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a",)", "EOF while parsing a value at line 1 column 10"},
      {R"({"id":"a",5:1})", "key must be a string at line 1 column 11"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {"{\"id\":\"\xc3\x28\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"id\":\"a\x1f\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"size":1e400})", "number out of range at line 1 column 13"},
      {R"({"size":01})", "invalid number at line 1 column 10"},
  };
  for (const auto& c : notes) EXPECT_EQ(read_outcome(read_note_metadata(c.body)), c.error) << c.body;

  const std::string body = kMinimalNoteBody;
  // A form feed is not JSON white space, so it counts as trailing characters, while space,
  // newline, tab and carriage return are accepted after the record.
  const Case trailing[] = {
      {"\x0c", "trailing characters at line 1 column 170"},
      {" x", "trailing characters at line 1 column 171"},
      {"{}", "trailing characters at line 1 column 170"},
      {" \n\t\r ", "ok"},
  };
  for (const auto& c : trailing) EXPECT_EQ(read_outcome(read_note_metadata(body + c.body)), c.error) << c.body;

  // The array form has a fixed length, so a fifth element is reported as trailing characters at
  // the point where it starts, column 19.
  const Case journal[] = {
      {R"(["n","b","d"])", "invalid length 3, expected struct JournalNoteResponse with 4 elements at line 1 column 13"},
      {R"(["n","b","d",true,1])", "trailing characters at line 1 column 19"},
      {R"(["n","b","d",true,])", "trailing comma at line 1 column 19"},
      {R"(["n","b","d",true)", "EOF while parsing a list at line 1 column 17"},
      {R"(["n","b","d",true] x)", "trailing characters at line 1 column 20"},
      {R"(["n","b","d",true])", "ok"},
      {R"(["n","b","d",null])", "invalid type: null, expected a boolean at line 1 column 17"},
  };
  for (const auto& c : journal) EXPECT_EQ(read_outcome(read_journal_note_response(c.body)), c.error) << c.body;

  // In the array form every member needs its element, optional ones too.
  EXPECT_EQ(read_outcome(read_dek_response(R"(["k"])")),
            "invalid length 1, expected struct DekResponse with 2 elements at line 1 column 5");
  // The slot for an optional member may hold null.
  EXPECT_EQ(read_outcome(read_dek_response(R"(["k",null])")), "ok");
  EXPECT_EQ(read_outcome(read_link_status_response(R"({"jwt":"x"})")), "missing field `status` at line 1 column 11");
  EXPECT_EQ(read_outcome(read_init_link_response(R"({"token":"t","code":"1"})")),
            "missing field `expires_at` at line 1 column 24");
  EXPECT_EQ(read_outcome(read_link_info_response(R"({"token":"t","code":"1","status":"s","expires_at":"e"})")), "ok");
  // -2147483649 is one below the i32 minimum.
  EXPECT_EQ(read_outcome(read_board_response(R"({"id":"b","identity_id":"i","name":"n","position":-2147483649})")),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 61");
  EXPECT_EQ(read_outcome(read_block_dto(R"({"id":"b","note_id":"n","position":"1"})")),
            "invalid type: string \"1\", expected f64 at line 1 column 38");
}

TEST(RecordRead, BlockDtoOptionalsAndFloats) {
  // The bodies 2, 2.0 and 2e0 read to the same position. An absent optional and a null optional
  // are treated alike, and the array form has ten elements.
  const char* bodies[] = {
      R"({"id":"blk","note_id":"n1","position":2,"block_type":"text","content":"aGk=","collapsed":false,"created_at":"c","updated_at":"u"})",
      R"({"id":"blk","note_id":"n1","parent_block_id":null,"position":2.0,"block_type":"text","content":"aGk=","metadata":null,"collapsed":false,"created_at":"c","updated_at":"u"})",
      R"(["blk","n1",null,2e0,"text","aGk=",null,false,"c","u"])",
  };
  for (const char* b : bodies) {
    auto r = read_block_dto(b);
    ASSERT_TRUE(r) << b << ": " << r.error().text();
    EXPECT_EQ(*r, plain_block()) << b;
  }
  auto three = read_block_dto(
      R"({"id":"b","note_id":"n","position":3,"block_type":"t","content":"","collapsed":true,"created_at":"","updated_at":""})");
  ASSERT_TRUE(three);
  // A whole-number position read into a double is written back as 3.0.
  EXPECT_NE(json::to_compact(block_dto_to_value(*three)).find("\"position\":3.0,"), std::string::npos);
}

TEST(RecordRead, Lists) {
  struct Case {
    std::string body;
    const char* outcome;
  } cases[] = {
      {"[]", "ok"},
      {" [ ] ", "ok"},
      {"[" + std::string(kMinimalNoteBody) + "," + kMinimalNoteBody + "]", "ok"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[" + std::string(kMinimalNoteBody) + ",]", "trailing comma at line 1 column 172"},
      {"[" + std::string(kMinimalNoteBody) + ",", "EOF while parsing a value at line 1 column 171"},
      {"[" + std::string(kMinimalNoteBody), "EOF while parsing a list at line 1 column 170"},
      {"[" + std::string(kMinimalNoteBody) + " 1]", "expected `,` or `]` at line 1 column 172"},
      {"[" + std::string(kMinimalNoteBody) + "] 1", "trailing characters at line 1 column 173"},
      {"[{}]", "missing field `id` at line 1 column 3"},
      {"[5]", "invalid type: integer `5`, expected struct NoteMetadata at line 1 column 2"},
  };
  // A map or a string where a list belongs fails the sequence type check, and an error inside an
  // element is reported at that element.
  for (const auto& c : cases) EXPECT_EQ(read_outcome(read_note_metadata_list(c.body)), c.outcome) << c.body;

  auto two = read_note_metadata_list("[" + std::string(kMinimalNoteBody) + "," + kMinimalNoteBody + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(read_outcome(read_block_dto_list("[]")), "ok");
  // List elements may also use the array form.
  EXPECT_EQ(read_outcome(read_board_response_list(R"([["b","i","n",1,"c"]])")), "ok");
  EXPECT_EQ(read_outcome(read_journal_note_response_list(R"([{"note_id":"n"}])")),
            "missing field `board_id` at line 1 column 16");
}

TEST(RecordRead, RoundTrips) {
  const NoteMetadata notes[] = {full_note(), minimal_note()};
  for (const auto& n : notes) {
    std::string pretty;
    write_note_metadata_pretty(pretty, n);
    EXPECT_EQ(read_note_metadata(pretty).value(), n);
    EXPECT_EQ(read_note_metadata(json::to_compact(note_metadata_to_value(n))).value(), n);
    EXPECT_EQ(read_note_metadata(json::to_pretty(note_metadata_to_value(n))).value(), n);
  }
  BlockDto b = plain_block();
  // The parent id holds a quote, a backslash, a newline and a four-byte UTF-8 sequence so that
  // escaping is exercised. A position of 0.1 checks that the double survives the trip through text
  // exactly.
  b.parent_block_id = "p\"\\\n\xf0\x9f\x98\x80";
  b.position = 0.1;
  for (const BlockDto& x : {plain_block(), b})
    EXPECT_EQ(read_block_dto(json::to_compact(block_dto_to_value(x))).value(), x);
  const BoardResponse board{"b", "i", "n", -7, "c"};
  std::string pretty_board;
  write_board_response_pretty(pretty_board, board);
  EXPECT_EQ(read_board_response(pretty_board).value(), board);
  const JournalNoteResponse j{"n", "b", "d", true};
  EXPECT_EQ(read_journal_note_response(json::to_compact(journal_note_response_to_value(j))).value(), j);
  for (const DekResponse& d : {DekResponse{"k", std::nullopt}, DekResponse{"k", "o"}})
    EXPECT_EQ(read_dek_response(json::to_compact(dek_response_to_value(d))).value(), d);
  const InitLinkResponse init{"t", "1234", "e"};
  EXPECT_EQ(read_init_link_response(json::to_compact(init_link_response_to_value(init))).value(), init);
  const LinkInfoResponse info{"t", "1234", "confirmed", "e"};
  EXPECT_EQ(read_link_info_response(json::to_compact(link_info_response_to_value(info))).value(), info);
  for (const LinkStatusResponse& s :
       {LinkStatusResponse{"pending", std::nullopt}, LinkStatusResponse{"confirmed", "j"}})
    EXPECT_EQ(read_link_status_response(json::to_compact(link_status_response_to_value(s))).value(), s);
}

TEST(RecordRead, DamagedBodiesEndInAnError) {
  std::string pretty;
  write_note_metadata_pretty(pretty, full_note());
  // Every proper prefix of a valid body, including the empty one, must fail.
  for (std::size_t n = 0; n < pretty.size(); ++n)
    EXPECT_FALSE(read_note_metadata(std::string_view(pretty).substr(0, n))) << n;

  // Random byte changes: every outcome is a record or an error, never a crash.
  std::mt19937 rng(7);
  const std::string list = "[" + pretty + "," + kMinimalNoteBody + "]";
  const char noise[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', 'n', '\x80', '\xff', '\0', ' '};
  for (int i = 0; i < 20000; ++i) {
    std::string s = list;
    // Between one and four bytes are replaced with JSON punctuation, number and literal letters,
    // invalid UTF-8 lead bytes, NUL or a space.
    for (int k = 0, changes = 1 + static_cast<int>(rng() % 4); k < changes; ++k)
      s[rng() % s.size()] = noise[rng() % sizeof noise];
    auto r = read_note_metadata_list(s);
    if (!r) {
      // A failed read always carries a non-empty message.
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(RecordRead, NestingAllowance) {
  // A list of records takes two levels; a record nested deeper than the
  // allowance fails.
  std::string body = "[" + std::string(kMinimalNoteBody) + "]";
  EXPECT_TRUE(read_note_metadata_list(body));
  // With an explicit allowance of 2, the read fails at column 2, the record's opening brace, while
  // the default allowance used by read_note_metadata_list accepts the same body.
  EXPECT_EQ(read_outcome(read_json<std::vector<NoteMetadata>>(body, 2)), "recursion limit exceeded at line 1 column 2");
}

}  // namespace
}  // namespace qel::protocol
