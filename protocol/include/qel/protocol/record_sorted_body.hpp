// The sorted pretty text of a record, escaped as string content, written
// straight from a body that check_json accepted: byte for byte what
// write_json_pretty_sorted_in_string writes for the record that read_json
// reads from that body, without building the record.
//
//   if (auto ok = qel::protocol::check_json<std::vector<NoteMetadata>>(body); !ok) return fail(ok.error());
//   qel::protocol::write_json_pretty_sorted_in_string_from<std::vector<NoteMetadata>>(body, out);
//
// One pass over each record's object finds where its members' values lie
// (unknown members skipped, keys compared as the reader compares them); the
// members are then written in key order with the writer rules of record.hpp,
// an absent one as the reader fills it in. Strings go from their token to
// the twice-escaped text in one step (copied, when they hold no escape);
// other scalars, Uuids, enumerations, sets of texts and JSON values are read
// with their kind's reader and written as record_sorted.hpp writes them. A
// record of strings, booleans and numbers only that is not long is written
// into room made for it at once. The sink is flushed after each element of
// a list and every 64 KB of a long string. The writer recurses along the
// nesting of the kinds only, never with the depth of the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/json_accepted.hpp"
#include "qel/protocol/json_reader.hpp"
#include "qel/protocol/record.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/text_out.hpp"

namespace qel::protocol {

namespace detail {

// The state of one write: the body's end and the sink. A write function
// takes the first byte of a value and returns the byte after it, or nullptr
// once writing stops (the sink has had enough, or the body is not one that
// check_json accepts).
struct BodyWriter {
  TextOut& sink;
  std::string& out;
  const char* end;
  bool stopped = false;
  // Room for one scalar's text.
  std::string scratch = std::string(64, '\0');

  bool flush() {
    if (!sink.flush()) stopped = true;
    return !stopped;
  }
};

// Input bytes of a string between two flushes.
inline constexpr std::size_t kStringPiece = 64 * 1024;

// The value of kind T at `p`, read with its kind's reader; `after` is set to
// the byte after it, or nullptr when it does not read.
template <class T>
T read_at(const char* p, const char* end, const char*& after) {
  // The body was read through once with its nesting allowance.
  json::Reader r(std::string_view(p, static_cast<std::size_t>(end - p)), std::numeric_limits<std::size_t>::max());
  T v{};
  after = Codec<T>::read(r, v) ? p + r.offset() : nullptr;
  return v;
}

// Where a member's value lies in the body; `escaped` for a string with
// escapes.
struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool escaped = false;
};

// Kinds whose text, written, takes at most kFlatGrowth times its token plus
// kFlatScalar bytes: strings, booleans and numbers, none or some.
template <class T>
struct is_flat
    : std::bool_constant<std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                         std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, double> || std::is_same_v<T, float>> {};
template <class T>
struct is_flat<std::optional<T>> : is_flat<T> {};
inline constexpr std::size_t kFlatScalar = 32;
// An escape at most doubles; a raw control byte, which only a body that does
// not check can hold, takes seven.
inline constexpr std::size_t kFlatGrowth = 7;

}  // namespace detail

// One specialisation per member kind:
//   static const char* write(detail::BodyWriter&, const char* p, int level);
// The kinds that need no other form are read whole, then written.
template <class T>
struct SortedPrettyBody {
  static const char* write(detail::BodyWriter& w, const char* p, int level) {
    const char* after = nullptr;
    const T v = detail::read_at<T>(p, w.end, after);
    if (after) SortedPretty<T>::template write<true>(w.out, v, level);
    return after;
  }
};

template <>
struct SortedPrettyBody<std::string> {
  static const char* write(detail::BodyWriter& w, const char* p, int) {
    if (*p != '"') return nullptr;
    w.out.append("\\\"");
    ++p;
    for (;;) {
      const char* limit = static_cast<std::size_t>(w.end - p) > detail::kStringPiece ? p + detail::kStringPiece : w.end;
      p = json::write_token_in_string(w.out, p, w.end, limit);
      if (p == w.end) return nullptr;
      if (*p == '"') break;
      if (!w.flush()) return nullptr;
    }
    w.out.append("\\\"");
    return p + 1;
  }
};

template <class T>
struct SortedPrettyBody<std::optional<T>> {
  static const char* write(detail::BodyWriter& w, const char* p, int level) {
    if (*p != 'n') return SortedPrettyBody<T>::write(w, p, level);
    if (w.end - p < 4 || std::memcmp(p, "null", 4) != 0) return nullptr;
    w.out.append("null");
    return p + 4;
  }
};

template <class T>
struct SortedPrettyBody<std::vector<T>> {
  static const char* write(detail::BodyWriter& w, const char* p, int level) {
    using json::accepted::skip_space;
    if (*p != '[') return nullptr;
    p = skip_space(p + 1, w.end);
    if (p == w.end) return nullptr;
    if (*p == ']') {
      w.out.append("[]");
      return p + 1;
    }
    w.out.push_back('[');
    for (bool first = true;; first = false) {
      if (!first) w.out.push_back(',');
      detail::line_feed<true>(w.out);
      detail::indent(w.out, level + 1);
      p = SortedPrettyBody<T>::write(w, p, level + 1);
      if (!p || !w.flush()) return nullptr;
      p = skip_space(p, w.end);
      if (p == w.end) return nullptr;
      if (*p == ']') break;
      if (*p != ',') return nullptr;
      p = skip_space(p + 1, w.end);
      if (p == w.end) return nullptr;
    }
    detail::line_feed<true>(w.out);
    detail::indent(w.out, level);
    w.out.push_back(']');
    return p + 1;
  }
};

template <DescribedRecord R>
struct SortedPrettyBody<R> {
  using C = Codec<R>;
  static constexpr std::size_t N = C::N;
  using Found = std::array<detail::Span, N>;

  static const char* write(detail::BodyWriter& w, const char* p, int level) {
    Found at{};
    const char* after = *p == '{' ? find_in_object(p, w.end, at) : *p == '[' ? find_in_array(p, w.end, at) : nullptr;
    if (!after) return nullptr;
    if constexpr (kFlat) {
      // Written in one step when no string in it is long enough to flush in.
      if (static_cast<std::size_t>(after - p) <= detail::kStringPiece) {
        write_flat(w, at, static_cast<std::size_t>(after - p), level);
        return after;
      }
    }
    bool first = true;
    w.out.push_back('{');
    const bool ok = [&]<std::size_t... P>(std::index_sequence<P...>) {
      return (write_member<C::sorted_order[P]>(w, at[C::sorted_order[P]].begin, level, first) && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return nullptr;
    if (first) {
      w.out.push_back('}');
      return after;
    }
    detail::line_feed<true>(w.out);
    detail::indent(w.out, level);
    w.out.push_back('}');
    return after;
  }

 private:
  template <std::size_t I>
  using M = typename C::template member_t<I>;

  static constexpr bool kFlat = []<std::size_t... I>(std::index_sequence<I...>) {
    return (detail::is_flat<M<I>>::value && ...);
  }
  (std::make_index_sequence<N>{});

  // The member a key names (N for none), compared as the reader compares:
  // after its escapes are decoded.
  static std::size_t member_of(const char* quote, const char* closing, bool escaped, std::size_t hint) {
    if (!escaped) return C::find_key(std::string_view(quote + 1, static_cast<std::size_t>(closing - quote - 1)), hint);
    json::Reader r(std::string_view(quote, static_cast<std::size_t>(closing + 1 - quote)));
    bool first = true;
    std::string_view key;
    return r.next_field(first, key) > 0 ? C::find_key(key, hint) : N;
  }

  // Whether the key whose text starts at `p` is that of member `hint`.
  static bool expected_key(const char* p, const char* end, std::size_t hint) {
    if (hint >= N) return false;
    const std::string_view k = C::keys[hint];
    if (static_cast<std::size_t>(end - p) <= k.size() || p[k.size()] != '"') return false;
    for (std::size_t j = 0; j < k.size(); ++j)
      if (p[j] != k[j]) return false;
    return true;
  }

  // Past the value at `p`, noting where it lies in `span`.
  static const char* take_value(const char* p, const char* end, detail::Span& span) {
    span.begin = p;
    if (p != end && *p == '"') {
      span.escaped = false;
      const char* closing = json::accepted::string_end(p + 1, end, span.escaped);
      span.end = closing == end ? nullptr : closing + 1;
    } else {
      span.end = json::accepted::skip_value(p, end);
    }
    return span.end;
  }

  static const char* find_in_object(const char* p, const char* end, Found& at) {
    using json::accepted::skip_space;
    p = skip_space(p + 1, end);
    if (p != end && *p == '}') return p + 1;
    std::size_t hint = 0;
    for (;;) {
      if (p == end || *p != '"') return nullptr;
      const char* closing;
      std::size_t i;
      if (expected_key(p + 1, end, hint)) {
        // The key is the one that follows the last: no need to look for
        // its end (a key's last byte is never a backslash).
        i = hint;
        closing = p + 1 + C::keys[hint].size();
      } else {
        bool escaped = false;
        closing = json::accepted::string_end(p + 1, end, escaped);
        if (closing == end) return nullptr;
        i = member_of(p, closing, escaped, hint);
      }
      p = skip_space(closing + 1, end);
      if (p == end || *p != ':') return nullptr;
      p = skip_space(p + 1, end);
      detail::Span unknown;
      p = take_value(p, end, i < N ? at[i] : unknown);
      if (!p) return nullptr;
      if (i < N) hint = i + 1;
      p = skip_space(p, end);
      if (p == end) return nullptr;
      if (*p == '}') return p + 1;
      if (*p != ',') return nullptr;
      p = skip_space(p + 1, end);
    }
  }

  // One element per member, in declaration order.
  static const char* find_in_array(const char* p, const char* end, Found& at) {
    using json::accepted::skip_space;
    p = skip_space(p + 1, end);
    if (p != end && *p == ']') return p + 1;
    for (std::size_t i = 0;; ++i) {
      detail::Span extra;
      p = take_value(p, end, i < N ? at[i] : extra);
      if (!p) return nullptr;
      p = skip_space(p, end);
      if (p == end) return nullptr;
      if (*p == ']') return p + 1;
      if (*p != ',') return nullptr;
      p = skip_space(p + 1, end);
    }
  }

  // ---- Any record: appended member by member ----

  // A member whose value the writer rules look at (absent, null for an
  // optional one, any boolean), written as the record writer writes it.
  template <std::size_t I>
  static bool write_held(detail::BodyWriter& w, const M<I>& m, int level, bool& first) {
    if (C::template omits<I>(m)) return true;
    SortedPretty<R>::template member_head<I, true>(w.out, level, first);
    SortedPretty<M<I>>::template write<true>(w.out, m, level + 1);
    return true;
  }

  template <std::size_t I>
  static bool write_member(detail::BodyWriter& w, const char* value, int level, bool& first) {
    if (!value) return write_held<I>(w, C::template absent_value<I>(), level, first);
    if constexpr (detail::is_optional<M<I>>::value) {
      if (*value == 'n') return write_held<I>(w, M<I>{}, level, first);
    }
    if constexpr (std::is_same_v<M<I>, bool>) {
      const char* after = nullptr;
      const bool b = detail::read_at<bool>(value, w.end, after);
      return after && write_held<I>(w, b, level, first);
    } else {
      SortedPretty<R>::template member_head<I, true>(w.out, level, first);
      return SortedPrettyBody<M<I>>::write(w, value, level + 1) != nullptr;
    }
  }

  // ---- Records of strings, booleans and numbers: one step ----

  // `\"key\": ` for each member, as member_head writes it after the indent.
  struct QuotedKey {
    char text[json::Reader::kMaxFieldName + 8] = {};
    std::size_t size = 0;
  };
  static constexpr std::array<QuotedKey, N> quoted_keys = [] {
    std::array<QuotedKey, N> q{};
    for (std::size_t i = 0; i < N; ++i) {
      std::string_view parts[] = {"\\\"", C::keys[i], "\\\": "};
      for (std::string_view part : parts)
        for (char c : part) q[i].text[q[i].size++] = c;
    }
    return q;
  }();

  static void put(char*& o, std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  }

  template <std::size_t I>
  static void put_head(char*& o, int level, bool& first) {
    if (!first) *o++ = ',';
    first = false;
    put(o, "\\n");
    const std::size_t indent = static_cast<std::size_t>(level + 1) * 2;
    std::memset(o, ' ', indent);
    o += indent;
    put(o, std::string_view(quoted_keys[I].text, quoted_keys[I].size));
  }

  template <std::size_t I>
  static void put_member(char*& o, const detail::Span& s, int level, bool& first, std::string& scratch) {
    using T = M<I>;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      if (s.begin && *s.begin == '"') {
        put_head<I>(o, level, first);
        put(o, "\\\"");
        if (!s.escaped)
          put(o, std::string_view(s.begin + 1, static_cast<std::size_t>(s.end - s.begin - 2)));
        else
          o = json::write_token_in_string(o, s.begin + 1, s.end - 1);
        put(o, "\\\"");
        return;
      }
    }
    // Anything else is read with its reader, for the writer rules to judge.
    const char* after = nullptr;
    const T v = s.begin ? detail::read_at<T>(s.begin, s.end, after) : C::template absent_value<I>();
    if (C::template omits<I>(v)) return;
    put_head<I>(o, level, first);
    scratch.clear();
    SortedPretty<T>::template write<true>(scratch, v, level + 1);
    put(o, scratch);
  }

  static void write_flat(detail::BodyWriter& w, const Found& at, std::size_t extent, int level) {
    // Each member's head, and its value within its text's growth or a
    // scalar's allowance; the braces and the last line feed and indent.
    // The room is only reserved: nothing is written into what is not used.
    std::size_t heads = 0;
    for (const QuotedKey& k : quoted_keys) heads += 3 + static_cast<std::size_t>(level + 1) * 2 + k.size;
    const std::size_t bound =
        heads + N * detail::kFlatScalar + detail::kFlatGrowth * extent + 4 + static_cast<std::size_t>(level) * 2;
    const std::size_t old = w.out.size();
    w.out.resize_and_overwrite(old + bound, [&](char* b, std::size_t) {
      char* o = b + old;
      *o++ = '{';
      bool first = true;
      [&]<std::size_t... P>(std::index_sequence<P...>) {
        (put_member<C::sorted_order[P]>(o, at[C::sorted_order[P]], level, first, w.scratch), ...);
      }
      (std::make_index_sequence<N>{});
      if (!first) {
        put(o, "\\n");
        std::memset(o, ' ', static_cast<std::size_t>(level) * 2);
        o += static_cast<std::size_t>(level) * 2;
      }
      *o++ = '}';
      return static_cast<std::size_t>(o - b);
    });
  }
};

// Writes into `out` what write_json_pretty_sorted_in_string(text, v, level)
// writes for `v = *read_json<T>(checked_body)`, flushing the sink as it
// goes; what is left in its buffer at the end is the caller's to send.
// False when the sink stopped the writing (or the body is not one that
// check_json<T> accepts: the text is then cut short).
template <class T>
bool write_json_pretty_sorted_in_string_from(std::string_view checked_body, TextOut& out, int level = 0) {
  detail::BodyWriter w{out, out.buffer(), checked_body.data() + checked_body.size()};
  const char* p = json::accepted::skip_space(checked_body.data(), w.end);
  return p != w.end && SortedPrettyBody<T>::write(w, p, level) != nullptr;
}

}  // namespace qel::protocol
