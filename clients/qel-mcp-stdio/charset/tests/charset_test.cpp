/*
 * Exercises the charset functions through their public interface. There are table tests for
 * extracting the charset parameter, mapping labels to encodings, and decoding bodies as browsers
 * do. A data-driven sweep checks every byte of every single-byte encoding against indexes read
 * from a JSON file. Each loop names its input in the failure message or in SCOPED_TRACE, so a
 * failing row can be identified.
 */
#include "qel_charset/charset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <utility>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel_testing/files.hpp"

namespace qel::charset {
namespace {

// The cases cover a quoted value with an escape, a case-insensitive name, blanks and tabs, a
// missing subtype, a missing '=', an unterminated quote, and control or non-ASCII bytes, which
// each make the whole value none.
TEST(Charset, ParameterOfTheMediaType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  } cases[] = {
      {"text/plain; charset=iso-8859-1", "iso-8859-1"},
      {"text/plain;charset=UTF-16", "UTF-16"},
      {"text/plain; format=flowed; CHARSET=\"Shift_JIS\"", "Shift_JIS"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"application/json", std::nullopt},
      {"text/plain;", std::nullopt},
      {"\ttext/plain ;\tcharset=koi8-r ", "koi8-r"},
      {"text/plain; charset=\"unterminated", std::nullopt},
      {"text; charset=utf-16", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=utf-16\x01", std::nullopt},
      {"text/plain; charset=utf-16 \xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.content_type), c.charset) << c.content_type;
}

// Labels are trimmed and case-folded, and aliases give canonical names (iso-8859-1 gives
// windows-1252). An unlisted, empty or spaced label gives none.
TEST(Charset, LabelsAndAliases) {
  struct Case {
    const char* label;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8 ", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"iso-8859-1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"latin1", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"},
      {"utf-16", "UTF-16LE"},
      {"ucs-2", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"sjis", "Shift_JIS"},
      {"gb2312", "GBK"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"koi8-u", "KOI8-U"},
      {"x-user-defined", "x-user-defined"},
      {"big5-hkscs", "Big5"},
      {"utf-7", std::nullopt},
      {"", std::nullopt},
      {"utf 8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

// Worked results: windows-1252 byte 0x80 is U+20AC, or E2 82 AC. UTF-8 ED A0 80 gives three
// U+FFFD, since each byte is its own invalid subpart. The windows-1258 and windows-1255 cases
// check that a mark stays separate from its base letter.
TEST(Charset, DecodesAsBrowsersDo) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {"no header is UTF-8", std::nullopt, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"windows-1252 euro", "text/plain; charset=iso-8859-1", "\x80", "\xe2\x82\xac"},
      {"windows-1252 hole is a C1 control", "text/plain; charset=windows-1252", "\x81", "\xc2\x81"},
      {"latin-2", "text/plain; charset=iso-8859-2", "\xb1", "\xc4\x85"},
      {"koi8-r", "text/plain; charset=koi8-r", "\xc1", "\xd0\xb0"},
      {"windows-1258 leaves a combining mark apart", "text/plain; charset=windows-1258", "\xdd\xde",
       "\xc6\xaf\xcc\x83"},
      {"windows-1255 leaves a point apart", "text/plain; charset=windows-1255", "\xe0\xc8", "\xd7\x90\xd6\xb8"},
      {"shift_jis", "text/plain; charset=shift_jis", "\x82\xa0", "\xe3\x81\x82"},
      {"shift_jis bad trail", "text/plain; charset=shift_jis", "a\x82", "a\xef\xbf\xbd"},
      {"euc-kr", "text/plain; charset=euc-kr", "\xb0\xa1", "\xea\xb0\x80"},
      {"gbk", "text/plain; charset=gbk", "\xc4\xe3", "\xe4\xbd\xa0"},
      {"big5", "text/plain; charset=big5", "\xa4\x40", "\xe4\xb8\x80"},
      {"utf-16le", "text/plain; charset=utf-16", std::string("h\0i\0", 4), "hi"},
      {"utf-16be", "text/plain; charset=utf-16be", std::string("\0h\0i", 4), "hi"},
      {"utf-16 surrogate pair", "text/plain; charset=utf-16le", std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
      {"utf-16 lone surrogate", "text/plain; charset=utf-16le",
       std::string("\x3d\xd8"
                   "a\0",
                   4),
       "\xef\xbf\xbd"
       "a"},
      {"utf-16 odd byte", "text/plain; charset=utf-16le", std::string("a\0b", 3), "a\xef\xbf\xbd"},
      {"UTF-8 mark over a latin1 label", "text/plain; charset=latin1", "\xef\xbb\xbf\xc3\xa9", "\xc3\xa9"},
      {"UTF-16BE mark over a utf-8 label", "text/plain; charset=utf-8", std::string("\xfe\xff\0h", 4), "h"},
      {"UTF-16LE mark", "application/json", std::string("\xff\xfe{\0}\0", 6), "{}"},
      {"UTF-8 mark removed", std::nullopt, "\xef\xbb\xbfx", "x"},
      {"invalid UTF-8", std::nullopt,
       "a\xff\xfe"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"truncated UTF-8 sequence", std::nullopt, "a\xe2\x82", "a\xef\xbf\xbd"},
      {"surrogate in UTF-8", std::nullopt, "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong UTF-8", std::nullopt, "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"interrupted sequence", std::nullopt, "\xe2\x82x", "\xef\xbf\xbdx"},
      {"replacement encoding", "text/plain; charset=iso-2022-kr", "anything", "\xef\xbf\xbd"},
      {"replacement encoding, empty body", "text/plain; charset=iso-2022-kr", "", ""},
      {"x-user-defined", "text/plain; charset=x-user-defined", "a\x80", "a\xef\x9e\x80"},
      {"unknown label", "text/plain; charset=nonsense", "\xc3\xa9", "\xc3\xa9"},
      {"non-ASCII header ignored", "text/plain; charset=latin1 \xff", "\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> ct;
    // The string_view points into the cases array, which outlives the call.
    if (c.content_type) ct = *c.content_type;
    EXPECT_EQ(decode_body_text(ct, c.body), c.text);
  }
}

// A code point of the Basic Multilingual Plane in UTF-8.
std::string utf8_of(std::uint32_t cp) {
  std::string out;
  // One, two or three bytes by range. For U+20AC: 0x20AC >> 12 = 2 gives E2, (0x20AC >> 6) & 0x3F
  // = 2 gives 82, and 0x20AC & 0x3F = 0x2C gives AC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every byte of every single-byte encoding, named by a label in the
// Content-Type as an error body's is, against the Encoding Standard's indexes
// (the code points of bytes 0x80-0xFF, null where a byte maps to nothing).
TEST(Charset, SingleByteEncodingsDecodeByTheirIndexes) {
  // QEL_TEST_DATA_DIR must be defined at build time. A parse failure prints the parser's error
  // text.
  const auto data = json::parse(qel::testing::read_file(std::string(QEL_TEST_DATA_DIR) + "/encoding-single-byte.json"));
  ASSERT_TRUE(data.has_value()) << data.error().text();
  ASSERT_TRUE(data->is_object());
  const json::Value* indexes = data->as_object().find("indexes");
  ASSERT_TRUE(indexes != nullptr && indexes->is_object());
  std::vector<std::pair<std::string, const json::Value*>> labels;
  for (const auto& [label, index] : indexes->as_object()) labels.emplace_back(label, &index);
  // The indexes object holds 27 labels, and the count guards against a changed or truncated file.
  ASSERT_EQ(labels.size(), 27u);
  // Its bytes are ISO-8859-8's.
  labels.emplace_back("iso-8859-8-i", indexes->as_object().find("iso-8859-8"));
  for (const auto& [label, index] : labels) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(index->is_array());
    ASSERT_EQ(index->as_array().size(), 128u);
    const std::string content_type = "text/plain; charset=" + label;
    std::string bytes, text;
    // Bytes below 0x80 are expected to decode as themselves. Higher bytes use the index, where a
    // null entry is expected as U+FFFD.
    for (unsigned b = 0; b < 256; ++b) {
      std::uint32_t cp = b;
      if (b >= 0x80) {
        const json::Value& v = index->as_array()[b - 0x80];
        cp = v.is_null() ? 0xFFFD : static_cast<std::uint32_t>(v.as_uint());
      }
      const std::string byte(1, static_cast<char>(b));
      // Each byte is decoded alone first, so a mismatch names the exact byte.
      EXPECT_EQ(decode_body_text(content_type, byte), utf8_of(cp)) << "byte 0x" << std::hex << b;
      bytes += byte;
      text += utf8_of(cp);
    }
    // All in one body: no byte merges with its neighbour or goes missing.
    EXPECT_EQ(decode_body_text(content_type, bytes), text);
  }
}

}  // namespace
}  // namespace qel::charset
