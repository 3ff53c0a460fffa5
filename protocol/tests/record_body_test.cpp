// Checking a body against reading it, and the sorted text written straight
// from a checked body against the text written from the record read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "allocations.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/record.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/record_sorted_body.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"
#include "qel/protocol/utf8.hpp"

// A record with every member kind and every rule, keys out of order.
namespace kinds {

// Three variants, so that a name outside the list, such as "mid" in a hand-written body below, has
// to be rejected by both reading and checking.
enum class Tone { low, high, very_high };
// Maps each wire name to its enumerator; reading and checking both go through this table.
constexpr auto describe(std::type_identity<Tone>) {
  using qel::protocol::variant;
  return qel::protocol::enumeration<Tone>("Tone", variant("low", Tone::low), variant("high", Tone::high),
                                          variant("very_high", Tone::very_high));
}

// Nested record used below as a list element, an optional member and a plain member of Every; tone
// is left out of written output when empty.
struct Inner {
  std::string name;
  std::uint64_t count = 0;
  std::optional<Tone> tone;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto describe(std::type_identity<Inner>) {
  using qel::protocol::field;
  return qel::protocol::record<Inner>("Inner", field("name", &Inner::name), field("count", &Inner::count),
                                      field("tone", &Inner::tone, qel::protocol::rules::omit_when_none));
}

// Covers strings, optionals, both booleans, three integer widths, both float widths, UUIDs, an
// enum, raw JSON values, nested records, vectors, a set and a nested vector, so one record drives
// every member codec the checker has to mirror.
struct Every {
  std::string text;
  std::optional<std::string> maybe;
  std::optional<std::string> nullable;
  bool flag = false;
  bool plain = false;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
  qel::Uuid id;
  std::optional<qel::Uuid> other;
  Tone tone = Tone::low;
  qel::json::Value any;
  std::optional<qel::json::Value> maybe_any;
  std::vector<Inner> items;
  std::optional<Inner> extra;
  Inner inner;
  std::vector<std::string> words;
  std::set<std::string> tags;
  std::vector<std::vector<std::int32_t>> grid;
  friend bool operator==(const Every&, const Every&) = default;
};
// Rules differ from member to member: default_when_absent on flag, i64, inner and words, omit
// rules on maybe, flag and maybe_any, and none on the rest. The checker must honour each exactly
// as reading does. Declaration order here is also the order of the array form.
constexpr auto describe(std::type_identity<Every>) {
  using R = Every;
  using qel::protocol::field;
  using namespace qel::protocol::rules;
  return qel::protocol::record<R>(
      "Every", field("text", &R::text), field("maybe", &R::maybe, omit_when_none), field("nullable", &R::nullable),
      field("flag", &R::flag, default_when_absent | omit_when_false), field("plain", &R::plain), field("i32", &R::i32),
      field("i64", &R::i64, default_when_absent), field("u64", &R::u64), field("f64", &R::f64), field("f32", &R::f32),
      field("id", &R::id), field("other", &R::other), field("tone", &R::tone), field("any", &R::any),
      field("maybe_any", &R::maybe_any, omit_when_none), field("items", &R::items), field("extra", &R::extra),
      field("inner", &R::inner, default_when_absent), field("words", &R::words, default_when_absent),
      field("tags", &R::tags), field("grid", &R::grid));
}

}  // namespace kinds

namespace qel::protocol {
namespace {

// Keeps every piece; flushes cut the text as often as the writer offers.
class Pieces final : public TextOut {
 public:
  // stop_after_ is the flush count at which flush starts returning false; the default is never
  // reached in these tests.
  explicit Pieces(std::size_t stop_after = std::numeric_limits<std::size_t>::max()) : stop_after_(stop_after) {}
  // Records the largest buffer handed over, so tests can bound how much the writer holds between
  // flushes. Returning false asks the writer to stop; e.g. with stop_after_ of 5, the fifth call
  // returns false.
  bool flush() override {
    largest_ = std::max(largest_, buffer_.size());
    text_ += buffer_;
    buffer_.clear();
    return ++flushes_ < stop_after_;
  }
  // Adds whatever is still in the buffer after the last flush, so the result is all the writer
  // produced.
  std::string text() const { return text_ + buffer_; }
  std::size_t flushes() const { return flushes_; }
  std::size_t largest() const { return largest_; }

 private:
  std::size_t stop_after_;
  std::string text_;
  std::size_t flushes_ = 0;
  std::size_t largest_ = 0;
};

// Holds the whole text: a flush sends nothing.
class Whole final : public TextOut {
 public:
  // Never empties the buffer, so the whole output stays in buffer() and the writer is never told
  // to stop.
  bool flush() override { return true; }
};

// Reports the first differing byte with up to 80 bytes of each side starting 40 before it; e.g. a
// difference at byte 100 shows bytes 60 to 139. Bodies here can run to megabytes.
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  const std::size_t from = i < 40 ? 0 : i - 40;
  return testing::AssertionFailure() << "first difference at byte " << i << " of " << got.size() << " (want "
                                     << want.size() << "): got ..." << got.substr(from, 80) << "... want ..."
                                     << want.substr(from, 80) << "...";
}

// Checking agrees with reading, at the default allowance and at small ones;
// a body that reads writes from the body as from its record, through either
// sink, nested or not. On a body that does not read the writer only has to
// stay within its bounds (which the sanitizer runs see).
template <class T>
void expect_agree(std::string_view body, const std::string& label) {
  // Allowances of 1, 2 and 3 make the nesting limit fire at different points of the same body.
  // Both paths must then fail with the same message at the same line and column, not merely agree
  // on the verdict.
  for (const std::size_t depth : {std::size_t{128}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    const auto read = read_json<T>(body, depth);
    const auto checked = check_json<T>(body, depth);
    ASSERT_EQ(checked.has_value(), read.has_value())
        << label << " at depth " << depth << ": " << (read ? "reads" : read.error().text());
    if (!read) {
      EXPECT_EQ(checked.error().message, read.error().message) << label;
      EXPECT_EQ(checked.error().line, read.error().line) << label;
      EXPECT_EQ(checked.error().column, read.error().column) << label;
    }
  }
  // The writing comparisons below use the default allowance only.
  const auto read = read_json<T>(body);
  if (!read) {
    // The writer's result on an unreadable body is discarded; the call only runs it over broken
    // input.
    Pieces any;
    (void)write_json_pretty_sorted_in_string_from<T>(body, any);
    return;
  }
  // At indent levels 0 and 2, the text written straight from the body must equal the text written
  // from the record read. This is checked through a sink that flushes whenever offered and through
  // one that keeps everything.
  for (const int level : {0, 2}) {
    std::string want;
    write_json_pretty_sorted_in_string(want, *read, level);
    Pieces pieces;
    EXPECT_TRUE(write_json_pretty_sorted_in_string_from<T>(body, pieces, level)) << label;
    EXPECT_TRUE(same_text(pieces.text(), want)) << label << " in pieces at level " << level;
    Whole whole;
    EXPECT_TRUE(write_json_pretty_sorted_in_string_from<T>(body, whole, level)) << label;
    EXPECT_TRUE(same_text(whole.buffer(), want)) << label << " whole at level " << level;
  }
}

// Carries a type list only. expect_agree_as_every_kind expands it with a fold, so each body is
// tried as every reply type, most of which it will not fit.
template <class... T>
struct Kinds {};
using ReplyKinds = Kinds<NoteMetadata, BlockDto, BoardResponse, JournalNoteResponse, DekResponse, InitLinkResponse,
                         LinkInfoResponse, LinkStatusResponse, SuggestionHit, std::vector<NoteMetadata>,
                         std::vector<BlockDto>, std::vector<BoardResponse>, std::vector<JournalNoteResponse>,
                         std::vector<SuggestionHit>, NotesQuery, kinds::Every, std::vector<kinds::Every>>;

template <class... T>
void expect_agree_as_every_kind(std::string_view body, const std::string& label, Kinds<T...>) {
  (expect_agree<T>(body, label), ...);
}
void expect_agree_everywhere(std::string_view body, const std::string& label) {
  expect_agree_as_every_kind(body, label, ReplyKinds{});
}

// ---- Bodies written with every freedom the reader allows -------------------

// Writes values as a server might: members in any order, some left out,
// unknown members of any shape and number among them, keys and texts with
// escapes of every kind, white space anywhere.
class Noisy {
 public:
  // Seeded, so a failing round can be replayed from the seed in its label.
  explicit Noisy(unsigned seed) : rng_(seed) {}

  // With `drop`, members are left out now and then.
  std::string body(const json::Value& v, bool drop = false) {
    // drop_ is consulted in value() for every object in this body, nested ones too.
    drop_ = drop;
    std::string out;
    space(out);
    value(out, v, 0);
    space(out);
    return out;
  }

  // True about one time in `in`. For example, while(coin(4)) yields on average (1/4)/(3/4), a
  // third, of an extra iteration.
  bool coin(unsigned in) { return rng_() % in == 0; }

  // Strings, arrays and objects get noise. Other values go through the compact writer, so numbers
  // keep their written form.
  void value(std::string& out, const json::Value& v, int depth) {
    if (v.is_string()) return text(out, v.as_string());
    if (v.is_array()) {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        space(out);
        value(out, e, depth + 1);
        space(out);
      }
      out.push_back(']');
      return;
    }
    if (!v.is_object()) return json::write_compact(out, v);
    // Members are shuffled through pointers, leaving the value untouched, so reading must not
    // depend on member order.
    std::vector<const json::Object::Member*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    std::shuffle(members.begin(), members.end(), rng_);
    out.push_back('{');
    bool first = true;
    auto separate = [&] {
      if (!first) out.push_back(',');
      first = false;
      space(out);
    };
    for (const auto* m : members) {
      // Zero or more unknown members go before each real one, about a third of one on average.
      while (coin(4)) {
        separate();
        unknown(out, depth);
      }
      // Left out: absent, which some members may be.
      if (drop_ && coin(6)) continue;
      separate();
      text(out, m->first);
      space(out);
      out.push_back(':');
      space(out);
      value(out, m->second, depth + 1);
      space(out);
    }
    // One object in three also ends with an unknown member.
    if (coin(3)) {
      separate();
      unknown(out, depth);
    }
    out.push_back('}');
  }

  // A string token for `s`, each character raw or escaped.
  void text(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
      // A byte that does not decode (length 0) is taken as a single byte, with its own value as
      // the character.
      const utf8::Step ch = utf8::decode(s.data() + i, s.data() + s.size());
      const std::size_t n = ch.length ? ch.length : 1;
      const char32_t cp = ch.length ? ch.code_point : static_cast<unsigned char>(s[i]);
      const unsigned way = rng_() % 4;
      // Controls, quote and backslash are always escaped. Any other character is escaped one time
      // in four, and a slash is written as \/ another one time in four.
      if (cp < 0x20 || cp == '"' || cp == '\\' || way == 0) {
        escape(out, cp);
      } else if (cp == '/' && way == 1) {
        out.append("\\/");
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
    }
    out.push_back('"');
  }

 private:
  void escape(std::string& out, char32_t cp) {
    // The case of the hex digits is chosen at random per escape.
    const char* const hex = coin(2) ? "0123456789abcdef" : "0123456789ABCDEF";
    auto u = [&](char32_t unit) {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[unit >> shift & 15]);
    };
    if (coin(2)) {
      switch (cp) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\f': out.append("\\f"); return;
        case '\n': out.append("\\n"); return;
        case '\r': out.append("\\r"); return;
        case '\t': out.append("\\t"); return;
        default: break;
      }
    }
    // Characters past 0xFFFF go out as a surrogate pair. For example, 0x1F600 less 0x10000 is
    // 0xF600: the high unit is 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
    if (cp < 0x10000) return u(cp);
    u(0xD800 + ((cp - 0x10000) >> 10));
    u(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }

  // A run of JSON's four white-space characters; four times in five it is empty.
  void space(std::string& out) {
    static constexpr char kSpace[] = {' ', '\n', '\r', '\t'};
    while (coin(5)) out.push_back(kSpace[rng_() % 4]);
  }

  // A member no record declares: a key that may look like a declared one
  // but is not, and a value of any shape, numbers of any magnitude.
  void unknown(std::string& out, int depth) {
    // Keys that differ from declared ones by case, a trailing space or a suffix, plus non-ASCII
    // and empty keys, so a loose key comparison would mistake them for members.
    static const char* const kKeys[] = {"zz", "ID", "id ", "Snippet", "\xc3\xa9", "items_", "x5t#S256", ""};
    text(out, kKeys[rng_() % std::size(kKeys)]);
    out.push_back(':');
    junk(out, depth);
  }

  void junk(std::string& out, int depth) {
    // Includes magnitudes no double or 64-bit integer holds. These are harmless only where the
    // value is skipped rather than kept.
    static const char* const kScalars[] = {"null",
                                           "true",
                                           "false",
                                           "0",
                                           "-1",
                                           "1e400",
                                           "-1e-400",
                                           "2.5E+3",
                                           "123456789012345678901234567890",
                                           "\"\\ud83d\\ude00\\n\"",
                                           "\"\""};
    // Past depth 6 only scalars are written, which bounds the recursion. Otherwise half the time a
    // scalar, else an array or object of up to three entries.
    const unsigned k = depth > 6 ? 0 : rng_() % 4;
    if (k == 1) {
      out.push_back('[');
      for (unsigned i = 0, n = rng_() % 4; i < n; ++i) {
        if (i) out.push_back(',');
        junk(out, depth + 1);
      }
      out.push_back(']');
    } else if (k == 2) {
      out.push_back('{');
      for (unsigned i = 0, n = rng_() % 4; i < n; ++i) {
        if (i) out.push_back(',');
        unknown(out, depth + 1);
      }
      out.push_back('}');
    } else {
      out.append(kScalars[rng_() % std::size(kScalars)]);
    }
  }

  std::mt19937 rng_;
  bool drop_ = false;
};

// Texts with what a writer must escape, what it must copy and what it must
// put together from escapes.
std::string some_text(std::mt19937& rng) {
  // Empty text, characters with short escapes, raw controls, DEL, multi-byte UTF-8 of several
  // lengths and plain ASCII texts.
  static const char* const kPieces[] = {"",
                                        "plain",
                                        "Caf\xc3\xa9 \"good\" bread \xe2\x80\x94 milk",
                                        "\\",
                                        "/",
                                        "\b\f\n\r\t",
                                        "\x01\x1f",
                                        "\x7f",
                                        "\xe6\x97\xa5\xe6\x9c\xac",
                                        "\xf0\x9f\x98\x80",
                                        "\xf4\x8f\xbf\xbf",
                                        "U2hvcHBpbmcgbGlzdA==",
                                        "3f2b8c1e-5a4d-4e7f-9b21-6c0d8e9a1f42"};
  std::string s;
  // Up to three pieces joined. n is 0 one time in four, so empty strings are common.
  for (unsigned i = 0, n = rng() % 4; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  // One text in eight ends in a NUL byte, which must be escaped and must not end the string early.
  if (rng() % 8 == 0) s.push_back('\0');
  return s;
}

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> from) {
  // Index by modulo over the list, so every listed value can come up.
  return from.begin()[rng() % from.size()];
}

std::optional<std::string> some_optional(std::mt19937& rng) {
  // Absent one time in three.
  if (rng() % 3 == 0) return std::nullopt;
  return some_text(rng);
}

// Integer members draw from each width's minimum and maximum as well as ordinary values.
NoteMetadata some_note(std::mt19937& rng) {
  NoteMetadata n;
  n.id = some_text(rng);
  n.note_type = some_text(rng);
  n.color = some_text(rng);
  n.board_id = some_text(rng);
  n.position = pick<std::int32_t>(
      rng, {0, -1, 17, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()});
  n.blob_key = some_text(rng);
  n.size = pick<std::int64_t>(
      rng, {0, 4096, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  n.created_at = some_text(rng);
  n.updated_at = some_text(rng);
  n.shared = rng() % 2;
  n.snippet = some_optional(rng);
  n.encrypted = rng() % 2;
  n.schema_version = pick<std::int32_t>(rng, {0, 1, 2});
  n.title_b64 = some_optional(rng);
  n.is_journal = rng() % 2;
  n.journal_date = some_optional(rng);
  return n;
}

BlockDto some_block(std::mt19937& rng) {
  // Arguments follow BlockDto's member order. The doubles include negative zero, a value written
  // in exponent form and one above 2^53.
  return BlockDto{
      some_text(rng),     some_text(rng),
      some_optional(rng), pick<double>(rng, {0.0, -0.0, 1.5, 2.0, 1e300, 1e-7, 123456789012345678.0, -3.25}),
      some_text(rng),     some_text(rng),
      some_optional(rng), rng() % 2 == 0,
      some_text(rng),     some_text(rng)};
}

SuggestionHit some_hit(std::mt19937& rng) {
  // Scores include tiny and near-maximal finite floats.
  return SuggestionHit{some_text(rng), some_text(rng), pick<float>(rng, {0.1f, 0.0f, -3.25f, 1e-30f, 3.4e38f, 0.7f}),
                       some_text(rng)};
}

kinds::Every some_every(std::mt19937& rng) {
  // Each numeric member draws from its extremes, e.g. 5e-324 and the largest double.
  kinds::Every e;
  e.text = some_text(rng);
  e.maybe = some_optional(rng);
  e.nullable = some_optional(rng);
  e.flag = rng() % 2;
  e.plain = rng() % 2;
  e.i32 = pick<std::int32_t>(rng, {0, -7, 1 << 30});
  e.i64 = pick<std::int64_t>(rng, {0, -1, std::numeric_limits<std::int64_t>::min()});
  e.u64 = pick<std::uint64_t>(rng, {0, std::numeric_limits<std::uint64_t>::max()});
  e.f64 = pick<double>(rng, {0.0, -0.0, 0.1, 1e-300, 5e-324, 1.7976931348623157e308});
  e.f32 = pick<float>(rng, {0.0f, 0.1f, -1e-38f, 3.4e38f});
  // Hyphenated uppercase and 32 bare digits, both forms parse_uuid must accept here, since the
  // result is dereferenced unchecked.
  e.id =
      *parse_uuid(pick<const char*>(rng, {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "00000000000000000000000000000000"}));
  if (rng() % 2) e.other = e.id;
  e.tone = pick(rng, {kinds::Tone::low, kinds::Tone::very_high});
  // Either null, an empty string, or containers with nested maps out of key order and the largest
  // uint64, so any holds real structure.
  e.any = *json::parse(pick<const char*>(rng, {"null", "[1,-2.5e3,true,{\"b\":[],\"a\":{}}]",
                                               "{\"k\":\"\\u00e9\\n\",\"j\":18446744073709551615}", "\"\""}));
  if (rng() % 2) e.maybe_any = e.any;
  for (unsigned i = 0, n = rng() % 3; i < n; ++i)
    e.items.push_back({some_text(rng), rng() % 3, rng() % 2 ? std::optional(kinds::Tone::high) : std::nullopt});
  if (rng() % 2) e.extra = kinds::Inner{some_text(rng), 5, std::nullopt};
  e.inner.name = some_text(rng);
  for (unsigned i = 0, n = rng() % 3; i < n; ++i) e.words.push_back(some_text(rng));
  for (unsigned i = 0, n = rng() % 4; i < n; ++i) e.tags.insert(some_text(rng));
  // The grid includes an empty inner list.
  if (rng() % 2) e.grid = {{}, {1, -2}, {3}};
  return e;
}

// The record's array form: one element per member, in declaration order.
template <DescribedRecord R>
json::Value array_form(const R& v) {
  json::Array a;
  std::apply(
      [&](const auto&... f) {
        (a.push_back(Codec<typename std::decay_t<decltype(f)>::member_type>::to_value(v.*f.member)), ...);
      },
      Codec<R>::decl.fields);
  return json::Value(std::move(a));
}

// Bodies for one record and for lists of such, written with every freedom,
// and each of them damaged.
template <class R, class Make>
void expect_agree_on_bodies_of(Make make, unsigned seed, int rounds) {
  // The record generator and the noise writer start from the same seed but draw from separate
  // engines.
  std::mt19937 rng(seed);
  Noisy noisy(seed);
  int readable = 0;
  for (int i = 0; i < rounds; ++i) {
    const R r = make(rng);
    const std::string label = "round " + std::to_string(i) + " of seed " + std::to_string(seed);
    // Each round writes the record in object form and in array form, then a list of up to three
    // records mixing both forms.
    std::vector<std::string> bodies = {noisy.body(to_json_value(r)), noisy.body(array_form(r))};
    json::Array list;
    for (unsigned k = 0, n = rng() % 4; k < n; ++k) {
      const R e = make(rng);
      // List elements take the array form one time in three.
      list.push_back(noisy.coin(3) ? array_form(e) : to_json_value(e));
    }
    bodies.push_back(noisy.body(json::Value(std::move(list))));
    // Most read (a JSON value member may hold an unknown member's number
    // that is out of range).
    for (const std::string& body : bodies) readable += check_json<R>(body) || check_json<std::vector<R>>(body);
    // The body with dropped members is added after counting, since it may well not read.
    bodies.push_back(noisy.body(to_json_value(r), true));
    for (const std::string& body : bodies) {
      expect_agree<R>(body, label + ": " + body);
      expect_agree<std::vector<R>>(body, label + ": " + body);
      // Cut short, and bytes changed.
      expect_agree<R>(std::string_view(body).substr(0, rng() % (body.size() + 1)), label + " cut");
      std::string damaged = body;
      // Bytes that break structure, start numbers or literals, are not valid UTF-8, or may not
      // appear raw in a string.
      static const char kNoise[] = {'"', '\\', '{', '}', '[',    ']',    ',',  ':', '0',
                                    '-', 'e',  'n', 'u', '\x80', '\xff', '\0', ' '};
      // One to three random positions are overwritten.
      for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k)
        damaged[rng() % damaged.size()] = kNoise[rng() % sizeof kNoise];
      expect_agree<R>(damaged, label + " damaged: " + damaged);
      expect_agree<std::vector<R>>(damaged, label + " damaged: " + damaged);
    }
  }
  // Of the three bodies counted each round, on average more than two must check as the record or
  // as a list.
  EXPECT_GT(readable, 2 * rounds);
}

// Leaves out shared, snippet, title_b64, is_journal and journal_date. Tests append members by
// cutting its closing brace, or join it to a list by cutting its opening one.
constexpr const char* kMinimalNoteBody =
    R"({"id":"n1","note_type":"text","color":"blue","board_id":"b1","position":3,"blob_key":"k",)"
    R"("size":42,"created_at":"c","updated_at":"u","encrypted":true,"schema_version":1})";

// ---- Tests -----------------------------------------------------------------

TEST(RecordBody, HandWrittenBodiesAgree) {
  const std::string note = kMinimalNoteBody;
  std::string deep;
  // 1000 levels of arrays and objects around an out-of-range number, placed only under members no
  // record keeps. At allowances 1 to 3, the nesting limit fires first.
  for (int i = 0; i < 1000; ++i) deep += "[{\"a\":";
  deep += "1e400";
  for (int i = 0; i < 1000; ++i) deep += "}]";
  // Reordered members with escaped keys, null optionals, repeated unknown members, array forms
  // with and without optional members, values at and just past the int32 range, numbers like 2e0
  // and -0, out-of-range floats, UUIDs in several spellings, repeated declared keys, bad UTF-8,
  // lone surrogates and bare scalars.
  const std::string bodies[] = {
      note,
      "[" + note + "," + note + "]",
      " \r\n\t{\"schema_version\":1,\"encrypted\":true,\"updated_at\":\"u\",\"created_at\":\"c\",\"size\":42,"
      "\"blob_key\":\"k\",\"position\":3,\"board_id\":\"b1\",\"color\":\"blue\",\"note_type\":\"text\","
      "\"\\u0069d\":\"n1\",\"snippet\":null,\"x\":{\"y\":[1,2,{\"z\":null}]},\"x\":\"again\",\"ID\":5} \n",
      R"(["n1","text","blue","b1",3,"k",42,"c","u",false,null,true,1,null,false,null])",
      R"(["n1","text","blue","b1",3,"k",42,"c","u",true,"s",true,1,"t",true,"d"])",
      note.substr(0, note.size() - 1) + ",\"shared\":true,\"is_journal\":false,\"title_b64\":null}",
      note.substr(0, note.size() - 1) + ",\"zz\":" + deep + "}",
      R"({"status":"pending","extra":)" + deep + "}",
      R"({"status":"confirmed","jwt":"a.b.c"})",
      R"({"jwt":null,"status":"x"})",
      R"({"encrypted_dek":"k","owner_pubkey_x25519":null})",
      R"(["k",null])",
      R"(["k"])",
      R"({"token":"t","code":"0123","expires_at":"e"})",
      R"({"token":"t","code":"1","status":"s","expires_at":"e"})",
      R"(["n","b","d",true])",
      R"([["n","b","d",true],{"created":false,"journal_date":"d","board_id":"b","note_id":"n"}])",
      R"({"id":"b","identity_id":"i","name":"\u00e9","position":-2147483648,"created_at":"c"})",
      R"({"id":"b","identity_id":"i","name":"n","position":-2147483649,"created_at":"c"})",
      R"({"id":"blk","note_id":"n1","position":2,"block_type":"text","content":"aGk=","collapsed":false,"created_at":"c","updated_at":"u"})",
      R"(["blk","n1",null,2e0,"text","aGk=",null,false,"c","u"])",
      R"({"id":"b","note_id":"n","position":1e-400,"block_type":"t","content":"","collapsed":true,"created_at":"","updated_at":""})",
      R"({"id":"b","note_id":"n","position":"1","block_type":"t","content":"","collapsed":true,"created_at":"","updated_at":""})",
      R"([{"block_id":"b","source_note_id":"n","score":0.1,"snippet_b64":"cw=="},["b","n",1e39,""]])",
      R"({"block_id":"b","source_note_id":"n","score":-0,"snippet_b64":""})",
      R"({"board_id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})",
      R"({"board_id":"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"})",
      R"({"board_id":"6ba7b810-9dad-11d1-80b4"})",
      R"({"board_id":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}","board_id":"x"})",
      R"({"text":"t","nullable":null,"plain":true,"i32":1,"u64":2,"f64":3,"f32":0.1,"id":"00000000000000000000000000000000",)"
      R"("other":null,"tone":"high","any":{"b":[1,{"c":null}],"a":true,"a":false},"items":[["x",1],{"count":2,"name":"y","tone":"low"}],)"
      R"("extra":null,"tags":["b","a","b"],"grid":[[],[1]]})",
      R"({"text":"t","plain":false,"i32":1,"u64":2,"f64":3,"f32":1e39,"id":"00000000000000000000000000000000",)"
      R"("other":null,"tone":"mid","any":1,"items":[],"extra":null,"tags":[],"grid":[]})",
      R"({"text":"t","plain":false,"i32":1,"u64":2,"f64":3,"f32":1,"id":"00000000000000000000000000000000",)"
      R"("other":null,"tone":"low","any":[[[[1]]]],"items":[],"extra":null,"tags":[],"grid":[],"flag":null})",
      "{}",
      "[]",
      "[[]]",
      "[{}]",
      "",
      "5",
      "\"x\"",
      "null",
      "{\"id\":\"a\x1f\"}",
      "{\"id\":\"\xc3\x28\"}",
      R"({"id":"\ud800"})",
      R"({"id":"a","id":"a"})",
      R"({"\u0069d":"a","i\u0064":"a"})",
      // Raw control bytes, which no string may hold, next to an escape.
      R"({"id":"\n)" + std::string(300, '\0') + R"(","note_type":")" + std::string(100, '\x01') + R"(\t"})",
  };
  // Each body is tried as every reply type, so whether it reads is decided by the reader, not
  // written down here.
  for (const std::string& body : bodies) expect_agree_everywhere(body, body);
}

// Every prefix of a list of notes and of a record of every kind: the same
// failure at the same place as reading.
TEST(RecordBody, EveryCutAgrees) {
  // Every prefix from empty to whole is checked, so each reader state is cut at least once.
  std::mt19937 rng(3);
  Noisy noisy(3);
  const std::string notes = noisy.body(to_json_value(std::vector<NoteMetadata>{some_note(rng), some_note(rng)}));
  const std::string every = noisy.body(to_json_value(some_every(rng)));
  // The list of two notes covers cuts between elements as well as inside them.
  for (std::size_t n = 0; n <= notes.size(); ++n)
    expect_agree<std::vector<NoteMetadata>>(std::string_view(notes).substr(0, n), "cut at " + std::to_string(n));
  for (std::size_t n = 0; n <= every.size(); ++n)
    expect_agree<kinds::Every>(std::string_view(every).substr(0, n), "cut at " + std::to_string(n));
}

TEST(RecordBody, BodiesOfEveryReplyRecordAgree) {
  // Each record type gets its own seed and round count, so a failure names a reproducible stream.
  expect_agree_on_bodies_of<NoteMetadata>(some_note, 1, 150);
  expect_agree_on_bodies_of<BlockDto>(some_block, 2, 100);
  expect_agree_on_bodies_of<SuggestionHit>(some_hit, 3, 100);
  expect_agree_on_bodies_of<BoardResponse>(
      [](std::mt19937& rng) {
        return BoardResponse{some_text(rng), some_text(rng), some_text(rng), pick<std::int32_t>(rng, {0, -5, 9}),
                             some_text(rng)};
      },
      4, 60);
  expect_agree_on_bodies_of<JournalNoteResponse>(
      [](std::mt19937& rng) {
        return JournalNoteResponse{some_text(rng), some_text(rng), some_text(rng), rng() % 2 == 0};
      },
      5, 60);
  expect_agree_on_bodies_of<DekResponse>(
      [](std::mt19937& rng) {
        return DekResponse{some_text(rng), some_optional(rng)};
      },
      6, 60);
  expect_agree_on_bodies_of<InitLinkResponse>(
      [](std::mt19937& rng) {
        return InitLinkResponse{some_text(rng), some_text(rng), some_text(rng)};
      },
      7, 40);
  expect_agree_on_bodies_of<LinkInfoResponse>(
      [](std::mt19937& rng) {
        return LinkInfoResponse{some_text(rng), some_text(rng), some_text(rng), some_text(rng)};
      },
      8, 40);
  expect_agree_on_bodies_of<LinkStatusResponse>(
      [](std::mt19937& rng) {
        return LinkStatusResponse{some_text(rng), some_optional(rng)};
      },
      9, 60);
  expect_agree_on_bodies_of<kinds::Every>(some_every, 10, 150);
}

// A string of several megabytes: the same text whether it goes out whole or
// in pieces; the pieces stay small, and a sink that has had enough stops the
// writer at its next flush.
TEST(RecordBody, LongStringsGoOutInPieces) {
  std::mt19937 rng(11);
  Noisy noisy(11);
  NoteMetadata n = some_note(rng);
  // Grows past four million bytes, far beyond any string piece the writer flushes.
  std::string snippet;
  while (snippet.size() < 4'000'000) snippet += some_text(rng) + "Caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ \x01";
  n.snippet = snippet;
  // A plain note follows the long one, so the writer has to carry on correctly after the long
  // string.
  const std::string body = "[" + noisy.body(to_json_value(n)) + "," + kMinimalNoteBody + "]";
  expect_agree<std::vector<NoteMetadata>>(body, "long snippet");

  std::string want;
  write_json_pretty_sorted_in_string(want, *read_json<std::vector<NoteMetadata>>(body));
  Pieces pieces;
  ASSERT_TRUE(write_json_pretty_sorted_in_string_from<std::vector<NoteMetadata>>(body, pieces));
  EXPECT_TRUE(same_text(pieces.text(), want));
  // At least one flush per two string pieces of body, and no buffer above four pieces, so the long
  // string is never held whole.
  EXPECT_GE(pieces.flushes(), body.size() / (2 * detail::kStringPiece));
  EXPECT_LE(pieces.largest(), 4 * detail::kStringPiece);

  // The sink refuses its fifth flush: the writer must stop there and return false. What came out
  // holds at most five buffers and is a prefix of the full text.
  Pieces stopping(5);
  EXPECT_FALSE(write_json_pretty_sorted_in_string_from<std::vector<NoteMetadata>>(body, stopping));
  EXPECT_EQ(stopping.flushes(), 5u);
  const std::string cut = stopping.text();
  EXPECT_LE(cut.size(), 5 * 4 * detail::kStringPiece);
  EXPECT_EQ(want.substr(0, cut.size()), cut);
}

// A list is flushed after each element, and stops after the element whose
// flush the sink refuses.
TEST(RecordBody, ListsFlushAfterEachElement) {
  // Builds a list of n copies of the minimal note.
  auto list_of = [](int n) {
    std::string body = "[";
    for (int i = 0; i < n; ++i) body += std::string(i ? "," : "") + kMinimalNoteBody;
    return body + "]";
  };
  const std::string body = list_of(1000);
  Pieces pieces;
  ASSERT_TRUE(write_json_pretty_sorted_in_string_from<std::vector<NoteMetadata>>(body, pieces));
  // Exactly one flush per element, each under 1000 bytes, so a small note is never flushed
  // partway.
  EXPECT_EQ(pieces.flushes(), 1000u);
  EXPECT_LT(pieces.largest(), 1000u);

  Pieces stopping(3);
  // The third flush is refused, so the output holds three elements and is compared with the text
  // written for a list of three.
  EXPECT_FALSE(write_json_pretty_sorted_in_string_from<std::vector<NoteMetadata>>(body, stopping));
  std::string three;
  write_json_pretty_sorted_in_string(three, *read_json<std::vector<NoteMetadata>>(list_of(3)));
  EXPECT_EQ(stopping.text() + "\\n]", three);
}

// Checking keeps nothing of the body: what it allocates does not grow with
// the body's strings, keys or skipped values.
TEST(RecordBody, CheckingAllocatesNothingThatGrowsWithTheBody) {
  // Allocation counting is a build option; without it there is nothing to measure.
  if (!testing_support::counting_allocations()) GTEST_SKIP() << "allocations are not counted in this build";
  const std::string long_text(2'000'000, 'a');
  std::string escaped_key;
  // 100,000 escapes, 600,000 bytes, so a key costs far more to decode than to skip.
  for (int i = 0; i < 100'000; ++i) escaped_key += "\\u00e9";
  std::string body = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) body += ",";
    // Each element has a 10,000-byte id, an unknown key of 100 escapes over a skipped out-of-range
    // number, and a 5000-byte snippet beginning with an escaped quote.
    body += R"({"id":")" + long_text.substr(0, 10'000) +
            R"(\n\u00e9","note_type":"t","color":"c","board_id":"b",)"
            R"("position":1,"blob_key":"k","size":2,"created_at":"c","updated_at":"u","encrypted":true,)"
            R"("schema_version":1,")" +
            escaped_key.substr(0, 600) + R"(":[[{"x":1e400}]],"snippet":")" + "\\\"" + long_text.substr(0, 5000) +
            "\"}";
  }
  // The last element opens with a 600,000-byte escaped key and a 2,000,000-byte string. It then
  // takes the minimal note's members after its opening brace and closes the list.
  body += ",{\"" + escaped_key + "\":\"" + long_text + "\"," + std::string(kMinimalNoteBody).substr(1) + "]";
  // Reading first shows the body is good, so the count below measures a check that succeeds.
  ASSERT_TRUE(read_json<std::vector<NoteMetadata>>(body));
  testing_support::start_counting_allocations();
  const bool ok = check_json<std::vector<NoteMetadata>>(body).has_value();
  const std::size_t allocated = testing_support::stop_counting_allocations();
  EXPECT_TRUE(ok);
  // The explicit stacks of skipped values, a few bytes each; the body holds
  // megabytes of text.
  EXPECT_LT(allocated, 16u * 1024);

  // Two-million-byte strings in a string member, inside a JSON value member and inside a list
  // member: the places where reading keeps text and checking must not.
  const std::string every = R"({"text":")" + long_text +
                            R"(","plain":false,"i32":1,"u64":2,"f64":3,"f32":1,)"
                            R"("id":"00000000000000000000000000000000","other":null,"tone":"low","any":[")" +
                            long_text + R"("],"items":[],"extra":null,"tags":[],"grid":[],"words":[")" + long_text +
                            R"("]})";
  ASSERT_TRUE(read_json<kinds::Every>(every));
  testing_support::start_counting_allocations();
  const bool every_ok = check_json<kinds::Every>(every).has_value();
  // A tighter bound than for the list, since this body has no skipped nesting.
  EXPECT_LT(testing_support::stop_counting_allocations(), 4096u);
  EXPECT_TRUE(every_ok);
}

}  // namespace
}  // namespace qel::protocol
