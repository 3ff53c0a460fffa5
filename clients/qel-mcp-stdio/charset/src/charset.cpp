/*
 * Turns an error reply's body into UTF-8 text. content_type_charset parses a Content-Type value
 * into type, subtype and parameters and keeps the first charset; encoding_for_label maps that
 * label through kEncodings to a canonical name; decode_with_encoding lets a byte-order mark
 * override the name, then picks the UTF-8, UTF-16, x-user-defined, replacement, single-byte-index
 * or platform legacy decoder. decode_body_text chains the three, with UTF-8 whenever a step yields
 * nothing. No decoder reports failure: malformed input becomes U+FFFD in the output.
 */
#include "qel_charset/charset.hpp"

#include <algorithm>
#include <cstdint>

#include "charset_legacy.hpp"
#include "qel/protocol/ascii.hpp"
#include "qel/protocol/utf8.hpp"

namespace qel::charset {

namespace detail {

// Well-formed sequences are copied byte for byte. On an invalid one, a single U+FFFD is written
// and only s.subpart bytes are skipped. So in "\xe2\x82x" the cut-short sequence gives one U+FFFD
// and the "x" is still decoded.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p != end) {
    const utf8::Step s = utf8::decode(p, end);
    if (s.length != 0) {
      out.append(p, s.length);
      p += s.length;
    } else {
      out.append(kReplacement);
      p += s.subpart;
    }
  }
  return out;
}

}  // namespace detail

namespace {

using detail::decode_utf8;
using detail::kReplacement;

// The HTTP token characters: letters, digits and the listed symbols. Any other byte, including
// space, '/', ';', '=' and '"', ends a token.
bool is_tchar(char c) {
  if (ascii::is_alpha(c) || ascii::is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ws(char c) { return c == ' ' || c == '\t'; }

// Bytes are read in pairs as code units. A high surrogate waits in `lead` for a low one. Example,
// little-endian bytes 3D D8 00 DE: units 0xD83D and 0xDE00 combine as 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  std::optional<std::uint32_t> lead;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]);
    auto b1 = static_cast<unsigned char>(in[i + 1]);
    std::uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    // A pending high surrogate not followed by a low one becomes U+FFFD, and the current unit is
    // then handled on its own. So high surrogate then 'a' gives U+FFFD then "a".
    if (lead) {
      std::uint32_t l = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((l - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out.append(kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      utf8::append(out, unit);
    }
  }
  // A high surrogate left at the end, or an odd trailing byte, yields one U+FFFD. When both occur
  // together there is still only one.
  if (lead || i < in.size()) out.append(kReplacement);
  return out;
}

std::string decode_user_defined(std::string_view in) {
  std::string out;
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes 0x80-0xFF map to U+F780-U+F7FF, so 0x80 gives U+F780 (EF 9E 80 in UTF-8).
    utf8::append(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  }
  return out;
}

std::string decode_single_byte(const detail::SingleByteIndex& index, std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x80 are ASCII. Each higher byte looks up entry b - 0x80, where an unmapped byte
    // already holds U+FFFD.
    utf8::append(out, b < 0x80 ? b : index[b - 0x80]);
  }
  return out;
}

// Labels are matched as whole words against a trimmed, lower-cased label. multi_byte is set only
// on the GBK, gb18030, Big5, EUC-JP, ISO-2022-JP, Shift_JIS and EUC-KR rows.
struct EncodingRow {
  std::string_view name;    // the Encoding Standard's name
  std::string_view labels;  // space-separated, lower case
  // The platforms' names of a multi-byte legacy encoding; the single-byte
  // ones are decoded from their indexes instead.
  detail::LegacyEncoding multi_byte = {nullptr, 0};
};

// The Encoding Standard's encodings with all their labels.
constexpr EncodingRow kEncodings[] = {
    {"UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk", {"GB18030", 54936}},
    {"gb18030", "gb18030", {"GB18030", 54936}},
    {"Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5", {"BIG5-HKSCS", 950}},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp", {"EUC-JP", 20932}},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp", {"ISO-2022-JP", 50220}},
    {"Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis", {"CP932", 932}},
    {"EUC-KR",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949",
     {"CP949", 949}},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Linear search by canonical name. Null for a name not in the table, which decode_with_encoding
// then decodes as UTF-8.
const EncodingRow* find_row(std::string_view name) {
  for (const auto& row : kEncodings)
    if (row.name == name) return &row;
  return nullptr;
}

// Compares each space-separated word exactly, so "utf8" matches but "utf" does not. The caller
// must lower-case the label, since every list is lower case.
bool has_label(std::string_view labels, std::string_view label) {
  while (!labels.empty()) {
    auto sp = labels.find(' ');
    std::string_view one = labels.substr(0, sp);
    if (one == label) return true;
    if (sp == std::string_view::npos) break;
    labels.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

// Any byte outside printable ASCII or tab rejects the value up front. Parsing then takes type "/"
// subtype tokens and ';'-separated name=value parameters, with blanks allowed around ';'. A value
// is a token or a quoted string with backslash escapes. Example: "text/plain; format=flowed;
// CHARSET=\"Shift_JIS\"" gives Shift_JIS. A malformed parameter anywhere makes the whole result
// none, even after a charset was found.
std::optional<std::string> content_type_charset(std::string_view v) {
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < v.size() && is_ws(v[i])) ++i;
  };
  auto token = [&]() -> std::string_view {
    std::size_t start = i;
    while (i < v.size() && is_tchar(v[i])) ++i;
    return v.substr(start, i - start);
  };
  skip_ws();
  if (token().empty()) return std::nullopt;
  // The '/' must follow the type directly, so "text; charset=utf-16" fails here.
  if (i >= v.size() || v[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_ws();
    // Trailing blanks after the last parameter end the parse cleanly.
    if (i == v.size()) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    // A ';' with nothing after it ("text/plain;") ends cleanly, and a repeated ';' is skipped.
    if (i == v.size()) break;
    if (v[i] == ';') continue;
    std::string_view name = token();
    // A name must be followed at once by '=', so "charset" alone, or a blank before '=', rejects
    // the value.
    if (name.empty() || i >= v.size() || v[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next byte literally. A backslash at the very end is kept as
        // itself, and the missing closing quote then rejects the value.
        if (c == '\\' && i < v.size()) c = v[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view t = token();
      if (t.empty()) return std::nullopt;
      value = t;
    }
    // The name is compared case-insensitively, and only the first charset parameter is kept.
    if (ascii::iequal(name, "charset") && !charset) charset = std::move(value);
  }
  return charset;
}

// Trims space, tab, LF, FF and CR, then lower-cases. An empty result or one with an inner space
// ("utf 8") is rejected. Otherwise the first row listing the label wins, e.g. " UTF8 " becomes
// "utf8", which gives UTF-8.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  const std::string lower = ascii::lowered(std::string(label));
  if (lower.empty() || lower.find(' ') != std::string::npos) return std::nullopt;
  for (const auto& row : kEncodings)
    if (has_label(row.labels, lower)) return row.name;
  return std::nullopt;
}

std::string decode_with_encoding(std::string_view encoding, std::string_view body) {
  // Byte-order marks are checked before the named encoding, so a UTF-8 mark over a latin1 label
  // decodes as UTF-8 with the mark removed.
  if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  const EncodingRow* row = find_row(encoding);
  if (!row || row->name == "UTF-8") return decode_utf8(body);
  if (row->name == "UTF-16LE") return decode_utf16(body, false);
  if (row->name == "UTF-16BE") return decode_utf16(body, true);
  if (row->name == "x-user-defined") return decode_user_defined(body);
  // Any non-empty body becomes one U+FFFD; an empty body stays empty.
  if (row->name == "replacement") return body.empty() ? std::string() : std::string(kReplacement);
  // Rows with a single-byte index decode from it; the remaining rows go to the platform's legacy
  // decoder with their multi_byte names.
  if (const auto* index = detail::single_byte_index(row->name)) return decode_single_byte(*index, body);
  return detail::decode_legacy(row->multi_byte, body);
}

// UTF-8 is used when the header is absent, fails to parse, has no charset, or names an unknown
// label.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body) {
  std::string_view encoding = "UTF-8";
  if (content_type) {
    if (auto charset = content_type_charset(*content_type)) {
      if (auto found = encoding_for_label(*charset)) encoding = *found;
    }
  }
  return decode_with_encoding(encoding, body);
}

}  // namespace qel::charset
