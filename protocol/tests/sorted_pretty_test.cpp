// The sorted pretty writer must print exactly what the JSON value of a
// record prints, and the in-place string wrap exactly what write_string adds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol {
namespace {

// Every level of nesting gives the same text as the value path; written
// as string content, the same text escaped once more, with the exact size
// foretold (floats aside, which may take less than their allowance).
template <class T>
void expect_same_as_value(const T& v, const std::string& label, bool floats = false) {
  // Starting levels 0, 1 and 3 are each checked four ways: the sorted writer against the value
  // writer, the sorted in-string writer against the value text escaped once more, the value's own
  // in-string writer against that same escaped text, and the foretold size against the in-string
  // output.
  for (int level : {0, 1, 3}) {
    std::string expected;
    json::write_pretty(expected, to_json_value(v), level);
    std::string got;
    write_json_pretty_sorted(got, v, level);
    EXPECT_EQ(got, expected) << label << " at level " << level;

    std::string escaped;
    json::write_string_content(escaped, expected);
    std::string in_string;
    write_json_pretty_sorted_in_string(in_string, v, level);
    EXPECT_EQ(in_string, escaped) << label << " in a string at level " << level;
    std::string value_in_string;
    json::write_pretty_in_string(value_in_string, to_json_value(v), level);
    EXPECT_EQ(value_in_string, escaped) << label << " value in a string at level " << level;
    // With floats the foretold size only bounds the output from above, since a float may print
    // shorter than its allowance; without floats it must match exactly.
    const std::size_t foretold = sorted_pretty_in_string_size(v, level);
    if (floats)
      EXPECT_GE(foretold, in_string.size()) << label;
    else
      EXPECT_EQ(foretold, in_string.size()) << label;
  }
}

// The note's strings need escaping in several ways: a quote and backslash in color, control bytes
// in board_id, UTF-8 plus newline and tab in blob_key, and an empty updated_at. The integers sit
// at their extremes (int64 minimum, int32 maximum), and `full` switches the optional fields and
// flips the booleans.
NoteMetadata note(bool full) {
  NoteMetadata n;
  n.id = "3f2b8c1e-5a4d-4e7f-9b21-6c0d8e9a1f42";
  n.note_type = "text";
  n.color = "yel\"low\\";
  n.board_id = "b\x01\x1f";
  n.position = -17;
  n.blob_key = "blobs/\xc3\xa9\n\t";
  n.size = std::numeric_limits<std::int64_t>::min();
  n.created_at = "2026-01-15T09:30:00.123456Z";
  n.updated_at = "";
  n.shared = full;
  if (full) n.snippet = "Caf\xc3\xa9 \"good\" \xe2\x80\x94";
  n.encrypted = !full;
  n.schema_version = std::numeric_limits<std::int32_t>::max();
  if (full) n.title_b64 = "U2hvcHBpbmcgbGlzdA==";
  n.is_journal = full;
  if (full) n.journal_date = "2026-01-15";
  return n;
}

TEST(SortedPretty, RecordsPrintAsTheirValues) {
  expect_same_as_value(note(true), "full note");
  expect_same_as_value(note(false), "bare note");

  BlockDto b;
  b.id = "b";
  b.note_id = "n";
  b.block_type = "p";
  b.content = "x\ry";
  b.created_at = "c";
  b.updated_at = "u";
  // The positions cover signed zero, a tiny value, a huge value, a large whole number, NaN and
  // infinity.
  for (double pos :
       {0.0, -0.0, 1.5, 1e300, 1e-7, 123456789012345678.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    b.position = pos;
    // parent_block_id is absent only for NaN and metadata is present only for infinity. collapsed
    // is true for 1.5, 1e300, the large whole number and infinity, and false for NaN, because any
    // comparison with NaN is false.
    b.parent_block_id = std::isnan(pos) ? std::nullopt : std::optional<std::string>("p");
    b.metadata = std::isinf(pos) ? std::optional<std::string>("m") : std::nullopt;
    b.collapsed = pos > 1;
    expect_same_as_value(b, "block at " + std::to_string(pos), true);
  }

  SuggestionHit h{"blk", "src", 0.1f, "c25pcA=="};
  // The scores cover zero, a negative value, a very small value, one near the float maximum, and a
  // quiet NaN.
  for (float score : {0.1f, 0.0f, -3.25f, 1e-30f, 3.4e38f, std::numeric_limits<float>::quiet_NaN()}) {
    h.score = score;
    expect_same_as_value(h, "hit scored " + std::to_string(score), true);
  }

  // Each remaining record is checked once, and DekResponse is checked both with and without its
  // optional key.
  expect_same_as_value(BoardResponse{"id", "ident", "n\xc3\xa4me", 0, "t"}, "board");
  expect_same_as_value(JournalNoteResponse{"n", "b", "2026-01-01", true}, "journal");
  expect_same_as_value(DekResponse{"dek", std::nullopt}, "dek without key");
  expect_same_as_value(DekResponse{"dek", "key"}, "dek with key");
  expect_same_as_value(InitLinkResponse{"t", "c", "e"}, "link init");
  expect_same_as_value(LinkInfoResponse{"t", "c", "s", "e"}, "link info");
  expect_same_as_value(LinkStatusResponse{"pending", std::nullopt}, "link status");
}

TEST(SortedPretty, ListsPrintAsTheirValues) {
  expect_same_as_value(std::vector<NoteMetadata>{}, "empty list");
  expect_same_as_value(std::vector<NoteMetadata>{note(true)}, "one note");
  expect_same_as_value(std::vector<NoteMetadata>{note(true), note(false), note(true)}, "three notes");
  // The hit list carries floats, so only an upper bound is asked of its foretold size.
  expect_same_as_value(std::vector<SuggestionHit>{{"a", "b", 0.5f, "c"}, {"d", "e", 2.0f, ""}}, "hits", true);
}

TEST(SortedPretty, SizeHintIsCloseForPlainText) {
  std::vector<NoteMetadata> list(50, note(true));
  // These four fields are the ones in note(true) that carry escapes; once they are replaced, every
  // string in the list is plain text.
  for (auto& n : list) {
    n.color = "blue";
    n.board_id = "b1";
    n.blob_key = "k1";
    n.snippet = "plain";
  }
  std::string text;
  write_json_pretty_sorted(text, list);
  const std::size_t hint = sorted_pretty_size_hint(list);
  // Without escapes or floats the hint is the size itself.
  EXPECT_EQ(hint, text.size());
}

// write_string_in_string must equal write_string followed by write_string_content over that
// result, and string_in_string_size must predict its length exactly, for the empty text, control
// bytes with NUL and DEL, the named escapes, UTF-8, and a quote inside a long plain run.
TEST(JsonWrite, StringsInStringsAreEscapedTwice) {
  const std::string texts[] = {"",
                               "plain",
                               "q\"b\\",
                               std::string("\0\x01\x1f\x7f", 4),
                               "\b\t\n\f\r",
                               "caf\xc3\xa9 \xe2\x80\x94",
                               std::string(40, 'a') + "\"" + std::string(40, 'b')};
  for (const std::string& t : texts) {
    std::string once;
    json::write_string(once, t);
    std::string twice;
    json::write_string_content(twice, once);
    std::string got;
    json::write_string_in_string(got, t);
    EXPECT_EQ(got, twice) << t;
    EXPECT_EQ(json::string_in_string_size(t), got.size()) << t;
  }
}

TEST(JsonWrite, WrapStringInPlaceMatchesWriteString) {
  std::string big;
  // Each of the 5000 lines adds quotes, a newline, a tab and a backslash, so the in-place wrap
  // must grow the string well past its original size.
  for (int i = 0; i < 5000; ++i) big += "line \"" + std::to_string(i) + "\"\n\tend\\";
  const std::string cases[] = {
      "",
      "ok",
      "no escapes at all, only text \xc3\xa9\xe2\x80\x94",
      "\"",
      "\n\n\n",
      std::string("\x00\x01\x1f\x7f", 4),
      "a\n\"\\\x01\x1f/\x7f\xc3\xa9\b\f\r\t",
      "{\n  \"a\": \"x\\\"y\"\n}",
      big,
  };
  // Each case runs with no head and with a JSON prefix, and the result must equal the head
  // followed by write_string of the text.
  for (std::string_view head : {std::string_view(), std::string_view(R"({"content":[{"type":"text","text":)")}) {
    for (const std::string& text : cases) {
      std::string expected(head);
      json::write_string(expected, text);
      // got starts as the raw text, and wrap_string_in_place turns it into the head plus the
      // quoted, escaped text.
      std::string got = text;
      json::wrap_string_in_place(got, head);
      EXPECT_EQ(got, expected) << "head " << head.size() << ", text of " << text.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace qel::protocol
