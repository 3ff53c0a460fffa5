/*
 * JSON output, plus the sorted member storage of Object. Object keeps its members sorted by key
 * with no duplicates: lookups use binary search, and from_members sorts and drops repeated keys.
 * The string writers copy runs that need no escape in bulk and escape quotes, backslashes and
 * control bytes. One family writes a string as the content of another JSON string, escaped twice,
 * and there is also a sizing function and an in-place wrapper. Floats are formatted by to_chars in
 * scientific form and then laid out as plain or exponent text. Values are written recursively,
 * compact or pretty, and describe_found and ReadError::text build error text.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qel/protocol/ascii.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/utf8.hpp"

namespace qel::json {

// ---- Object ----------------------------------------------------------------

namespace {
// Compares a member with a bare key so lower_bound can search by string_view.
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view k) const { return std::string_view(m.first) < k; }
};
}  // namespace

// Keeps `members_` sorted and unique. A key greater than the last one is appended at once;
// otherwise binary search finds its place. An equal key has its value replaced, and a new key is
// inserted, shifting the later members.
void Object::insert_or_assign(std::string key, Value value) {
  // Records insert in near-sorted order: check the back first.
  if (members_.empty() || std::string_view(members_.back().first) < std::string_view(key)) {
    members_.emplace_back(std::move(key), std::move(value));
    return;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

// Binary search, so it depends on the sorted order; null when the key is absent.
const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

// Adopts the vector as is when its keys strictly increase. Duplicate keys fail the strict test and
// take the sorting path.
Object Object::from_members(std::vector<Member> members) {
  bool sorted = true;
  for (std::size_t i = 1; i < members.size() && sorted; ++i) sorted = members[i - 1].first < members[i].first;
  if (sorted) {
    Object o;
    o.members_ = std::move(members);
    return o;
  }
  return from_members(members.data(), members.data() + members.size());
}

// Moves members out of [first, last), leaving them moved-from. Sorted input is moved across in
// order; otherwise the members are sorted and each duplicate key keeps only its last value.
Object Object::from_members(Member* first, Member* last) {
  const auto n = static_cast<std::size_t>(last - first);
  Object o;
  o.members_.reserve(n);
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = first[i - 1].first < first[i].first;
  if (sorted) {
    for (Member* m = first; m != last; ++m) o.members_.push_back(std::move(*m));
    return o;
  }
  // Sort positions rather than members: a member is costly to move.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // The stable sort keeps equal keys in input order. For keys b, a, b the order is 1, 0, 2, so a
  // comes first, the first b is skipped and the second b is kept.
  std::stable_sort(order.begin(), order.end(),
                   [first](std::uint32_t a, std::uint32_t b) { return first[a].first < first[b].first; });
  for (std::size_t i = 0; i < n; ++i) {
    // Of a run of equal keys the last given stays.
    if (i + 1 < n && first[order[i]].first == first[order[i + 1]].first) continue;
    o.members_.push_back(std::move(first[order[i]]));
  }
  return o;
}

// Both sides are sorted, so equal members mean equal objects whatever order they were built in.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// ---- Strings ---------------------------------------------------------------

namespace {
using ascii::kLowerHexDigits;

// 0: copy; 1: needs an escape.
constexpr auto kEscape = [] {
  // Marks bytes below 0x20, the quote and the backslash; bytes of 0x80 and up are copied
  // unescaped.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();
}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  write_string_content(out, text);
  out.push_back('"');
}

namespace {

// The length of the run of bytes from `p` that need no escape.
std::size_t plain_run(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, control_max), w);
    const __m128i special = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)));
    if (const int m = _mm_movemask_epi8(special))
      return static_cast<std::size_t>(p - start) + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void write_string_content(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t run = plain_run(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
        out.append(esc, 6);
      }
    }
  }
}

namespace {

// What one byte becomes when it is escaped as write_string does and the
// result escaped once more: empty for a byte that stays as it is.
std::string_view twice_escaped(unsigned char c, char (&buf)[8]) {
  switch (c) {
    case '"': return "\\\\\\\"";
    case '\\': return "\\\\\\\\";
    case '\b': return "\\\\b";
    case '\t': return "\\\\t";
    case '\n': return "\\\\n";
    case '\f': return "\\\\f";
    case '\r': return "\\\\r";
    default: break;
  }
  if (!kEscape[c]) return {};
  const char esc[7] = {'\\', '\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
  std::memcpy(buf, esc, 7);
  return std::string_view(buf, 7);
}

}  // namespace

// Writes `text` as a JSON string literal in the form it takes inside another JSON string: its
// quotes are written as \". For a"b the result is \"a\\\"b\".
void write_string_in_string(std::string& out, std::string_view text) {
  out.append("\\\"");
  const char* p = text.data();
  const char* end = p + text.size();
  char buf[8];
  while (p < end) {
    const std::size_t run = plain_run(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    out.append(twice_escaped(static_cast<unsigned char>(*p++), buf));
  }
  out.append("\\\"");
}

// Starts at 4 for the two \" delimiters plus one byte per input byte; each escaped byte adds its
// twice-escaped length minus the byte already counted. This must match write_string_in_string.
std::size_t string_in_string_size(std::string_view text) {
  std::size_t n = 4 + text.size();
  const char* p = text.data();
  const char* end = p + text.size();
  char buf[8];
  while (p < end) {
    p += plain_run(p, end);
    if (p == end) break;
    n += twice_escaped(static_cast<unsigned char>(*p++), buf).size() - 1;
  }
  return n;
}

void wrap_string_in_place(std::string& text, std::string_view head) {
  const std::size_t n = text.size();
  std::size_t extra = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!kEscape[c]) continue;
    const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    extra += short_form ? 1 : 5;
  }
  const std::size_t shift = head.size() + 1;
  const std::size_t total = shift + n + extra + 1;
  text.resize(total);
  char* const base = text.data();
  // From the back, so that every byte moves once and none is overwritten
  // before it is read; once no escape is left the rest moves as one block.
  char* dst = base + total;
  *--dst = '"';
  const char* src = base + n;
  // Works backward until every escape is written; the bytes before `src` then need no escape.
  while (extra != 0) {
    const auto c = static_cast<unsigned char>(*--src);
    if (!kEscape[c]) {
      *--dst = static_cast<char>(c);
      continue;
    }
    char short_form = 0;
    switch (c) {
      case '"': short_form = '"'; break;
      case '\\': short_form = '\\'; break;
      case '\b': short_form = 'b'; break;
      case '\t': short_form = 't'; break;
      case '\n': short_form = 'n'; break;
      case '\f': short_form = 'f'; break;
      case '\r': short_form = 'r'; break;
      default: break;
    }
    if (short_form != 0) {
      *--dst = short_form;
      *--dst = '\\';
      extra -= 1;
    } else {
      *--dst = kLowerHexDigits[c & 15];
      *--dst = kLowerHexDigits[c >> 4];
      *--dst = '0';
      *--dst = '0';
      *--dst = 'u';
      *--dst = '\\';
      extra -= 5;
    }
  }
  const std::size_t left = static_cast<std::size_t>(src - base);
  // That prefix only shifts right by `shift`. The ranges overlap, hence memmove.
  if (left != 0) std::memmove(base + shift, base, left);
  base[head.size()] = '"';
  if (!head.empty()) std::memcpy(base, head.data(), head.size());
}

// ---- Numbers ---------------------------------------------------------------

namespace {

// Lays out the shortest digits given in scientific form ("d[.ddd]e±XX").
void layout_float(std::string& out, const char* sci, const char* sci_end, int plain_min, int plain_max) {
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p < sci_end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  // `p` is at the 'e'; a '+' is skipped since from_chars does not accept it.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), sci_end, exp);
  // Zero comes as "0e+00"; a negative zero has already written its '-', giving -0.0.
  if (n == 1 && digits[0] == '0') {
    out.append("0.0");
    return;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  if (exp >= plain_min && exp <= plain_max) {
    if (n - 1 <= exp) {
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out.append(".0");
    } else if (exp >= 0) {
      out.append(digits, static_cast<std::size_t>(exp + 1));
      out.push_back('.');
      out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char eb[8];
  auto r = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
  out.append(eb, r.ptr);
}

}  // namespace

// Non-finite values have no JSON form and are written as null. Doubles are written in plain form
// for exponents -5 to 15.
void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_float(out, buf, r.ptr, -5, 15);
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // Floats are written in plain form for exponents -6 to 12.
  layout_float(out, buf, r.ptr, -6, 12);
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// ---- Values ----------------------------------------------------------------

namespace {

// Two spaces per level.
void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// The storage index picks the accessor: 0 null, 1 bool, 2 unsigned, 3 signed, 4 double, 5 string.
// Other indices write nothing here. With InString, strings are escaped twice.
template <bool InString = false>
void write_scalar(std::string& out, const Value& v) {
  switch (v.storage().index()) {
    case 0: out.append("null"); break;
    case 1: out.append(v.as_bool() ? "true" : "false"); break;
    case 2: write_u64(out, v.as_uint()); break;
    case 3: write_i64(out, v.as_int()); break;
    case 4: write_f64(out, v.as_double()); break;
    case 5:
      if constexpr (InString)
        write_string_in_string(out, v.as_string());
      else
        write_string(out, v.as_string());
      break;
    default: break;
  }
}

// The pretty writer, plain or as the content of another string (its line
// feeds and quotes escaped, its strings escaped twice).
template <bool InString>
void pretty(std::string& out, const Value& v, int level) {
  auto line = [&out] {
    // Inside a string, a line break is written as the two characters \n.
    if constexpr (InString)
      out.append("\\n");
    else
      out.push_back('\n');
  };
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) out.push_back(',');
      line();
      first = false;
      indent(out, level + 1);
      pretty<InString>(out, e, level + 1);
    }
    line();
    indent(out, level);
    out.push_back(']');
  } else if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : o) {
      if (!first) out.push_back(',');
      line();
      first = false;
      indent(out, level + 1);
      if constexpr (InString)
        write_string_in_string(out, k);
      else
        write_string(out, k);
      out.append(": ");
      pretty<InString>(out, e, level + 1);
    }
    line();
    indent(out, level);
    out.push_back('}');
  } else {
    write_scalar<InString>(out, v);
  }
}

}  // namespace

// No whitespace; members come out in their stored, key-sorted order.
void write_compact(std::string& out, const Value& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, e);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v.as_object()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      write_compact(out, e);
    }
    out.push_back('}');
  } else {
    write_scalar(out, v);
  }
}

void write_pretty(std::string& out, const Value& v, int level) { pretty<false>(out, v, level); }

void write_pretty_in_string(std::string& out, const Value& v, int level) { pretty<true>(out, v, level); }

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v);
  return out;
}

namespace {

// Decodes the UTF-8 character at `i`, advancing `i`; a malformed sequence
// reads as U+FFFD, one byte long.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gets the length from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
  // 11110xxx gives 4. Any other lead byte, or a sequence that would run past the end, counts as
  // one byte of U+FFFD.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Each following byte must be 10xxxxxx.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  i += len;
  return cp;
}

// Controls and the invisible format and separator characters: a message
// names them by number so that they cannot hide in it.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || c == 0x061C || c == 0x180E || c == 0xFEFF) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if ((c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

// A found string as messages quote it: \" \\ \t \r \n \0, and \u{hex} for
// any other character that is not printable.
void append_quoted_found(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_code_point(s, i);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case 0: out.append("\\0"); continue;
      default: break;
    }
    if (is_printable(c)) {
      utf8::append(out, c);
      continue;
    }
    out.append("\\u{");
    // Starts at the nibble for bits 20–23 and skips leading zero nibbles but always keeps the last
    // one, so 0x200B gives 200b and 0 gives 0.
    int shift = 20;
    while (shift > 0 && (c >> shift & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[c >> shift & 0xF]);
    out.push_back('}');
  }
  out.push_back('"');
}

}  // namespace

// Uses the same wording as the reader's type errors, such as "integer `5`" or "boolean `true`".
// Strings are quoted by append_quoted_found. Index 6 is "sequence" and every other index is "map".
std::string describe_found(const Value& v) {
  std::string out;
  switch (v.storage().index()) {
    case 0: return "null";
    case 1: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case 2:
      out = "integer `";
      write_u64(out, v.as_uint());
      out.push_back('`');
      return out;
    case 3:
      out = "integer `";
      write_i64(out, v.as_int());
      out.push_back('`');
      return out;
    case 4:
      out = "floating point `";
      write_f64(out, v.as_double());
      out.push_back('`');
      return out;
    case 5:
      out = "string ";
      append_quoted_found(out, v.as_string());
      return out;
    case 6: return "sequence";
    default: return "map";
  }
}

// Gives "message at line L column C".
std::string ReadError::text() const {
  std::string out = message;
  out.append(" at line ");
  write_u64(out, line);
  out.append(" column ");
  write_u64(out, column);
  return out;
}

}  // namespace qel::json
