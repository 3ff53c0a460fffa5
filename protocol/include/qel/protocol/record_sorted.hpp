// Pretty text of described records with every object's keys sorted bytewise:
// byte for byte what json::write_pretty prints for to_json_value(v), written
// straight from the record without building the JSON value.
//
//   std::string text;
//   text.reserve(qel::protocol::sorted_pretty_size_hint(list));
//   qel::protocol::write_json_pretty_sorted(text, list);
//
// The value form decides the text: a float is printed as its exact 64-bit
// widening, an optional member that is none as null unless its rules omit
// it, a json::Value member as that value prints. The member order and the
// rules that leave members out are the record codec's own (record.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/record.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol {

// One specialisation per member kind. `S` (in a string) writes the same text
// escaped as the content of a JSON string: line feeds and quotes escaped,
// strings escaped twice. For answers that carry the text in a string member,
// so that the text is escaped as it is written, not in a second pass.
//   template <bool S> static void write(std::string& out, const T&, int level);
//   template <bool S> static std::size_t size_hint(const T&, int level);
// The hint is the exact size, but for floats, which it allows a fixed width,
// and for escapes inside strings of the plain text, which it leaves out.
template <class T>
struct SortedPretty;

namespace detail {
inline std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}
inline std::size_t signed_digits(std::int64_t v) {
  return v < 0 ? 1 + decimal_digits(0 - static_cast<std::uint64_t>(v)) : decimal_digits(static_cast<std::uint64_t>(v));
}

template <bool S>
void line_feed(std::string& out) {
  if constexpr (S)
    out.append("\\n");
  else
    out.push_back('\n');
}
template <bool S>
void quote(std::string& out) {
  if constexpr (S)
    out.append("\\\"");
  else
    out.push_back('"');
}
template <bool S>
void text(std::string& out, std::string_view v) {
  if constexpr (S)
    json::write_string_in_string(out, v);
  else
    json::write_string(out, v);
}
template <bool S>
std::size_t text_size(std::string_view v) {
  if constexpr (S)
    return json::string_in_string_size(v);
  else
    return v.size() + 2;
}
// A line feed and a quote, as S writes them.
template <bool S>
inline constexpr std::size_t kLineFeed = S ? 2 : 1;
template <bool S>
inline constexpr std::size_t kQuote = S ? 2 : 1;
}  // namespace detail

template <>
struct SortedPretty<std::string> {
  template <bool S>
  static void write(std::string& out, const std::string& v, int) {
    detail::text<S>(out, v);
  }
  template <bool S>
  static std::size_t size_hint(const std::string& v, int) {
    return detail::text_size<S>(v);
  }
};

template <>
struct SortedPretty<bool> {
  template <bool S>
  static void write(std::string& out, bool v, int) {
    out.append(v ? "true" : "false");
  }
  template <bool S>
  static std::size_t size_hint(bool v, int) {
    return v ? 4 : 5;
  }
};

template <>
struct SortedPretty<std::int32_t> {
  template <bool S>
  static void write(std::string& out, std::int32_t v, int) {
    json::write_i64(out, v);
  }
  template <bool S>
  static std::size_t size_hint(std::int32_t v, int) {
    return detail::signed_digits(v);
  }
};

template <>
struct SortedPretty<std::int64_t> {
  template <bool S>
  static void write(std::string& out, std::int64_t v, int) {
    json::write_i64(out, v);
  }
  template <bool S>
  static std::size_t size_hint(std::int64_t v, int) {
    return detail::signed_digits(v);
  }
};

template <>
struct SortedPretty<std::uint64_t> {
  template <bool S>
  static void write(std::string& out, std::uint64_t v, int) {
    json::write_u64(out, v);
  }
  template <bool S>
  static std::size_t size_hint(std::uint64_t v, int) {
    return detail::decimal_digits(v);
  }
};

// Non-finite values print as null, as their JSON value does.
template <>
struct SortedPretty<double> {
  template <bool S>
  static void write(std::string& out, double v, int) {
    json::write_f64(out, v);
  }
  template <bool S>
  static std::size_t size_hint(double, int) {
    return 24;
  }
};

template <>
struct SortedPretty<float> {
  template <bool S>
  static void write(std::string& out, float v, int) {
    json::write_f64(out, static_cast<double>(v));
  }
  template <bool S>
  static std::size_t size_hint(float, int) {
    return 24;
  }
};

template <>
struct SortedPretty<Uuid> {
  template <bool S>
  static void write(std::string& out, const Uuid& v, int) {
    detail::quote<S>(out);
    v.append_to(out);
    detail::quote<S>(out);
  }
  template <bool S>
  static std::size_t size_hint(const Uuid&, int) {
    return 36 + 2 * detail::kQuote<S>;
  }
};

template <>
struct SortedPretty<json::Value> {
  template <bool S>
  static void write(std::string& out, const json::Value& v, int level) {
    if constexpr (S)
      json::write_pretty_in_string(out, v, level);
    else
      json::write_pretty(out, v, level);
  }
  template <bool S>
  static std::size_t size_hint(const json::Value&, int) {
    return 16;
  }
};

template <class T>
struct SortedPretty<std::optional<T>> {
  template <bool S>
  static void write(std::string& out, const std::optional<T>& v, int level) {
    if (v)
      SortedPretty<T>::template write<S>(out, *v, level);
    else
      out.append("null");
  }
  template <bool S>
  static std::size_t size_hint(const std::optional<T>& v, int level) {
    return v ? SortedPretty<T>::template size_hint<S>(*v, level) : 4;
  }
};

namespace detail {
template <class T, bool S, class C>
void write_sorted_sequence(std::string& out, const C& items, int level) {
  if (items.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& e : items) {
    if (!first) out.push_back(',');
    line_feed<S>(out);
    first = false;
    indent(out, level + 1);
    SortedPretty<T>::template write<S>(out, e, level + 1);
  }
  line_feed<S>(out);
  indent(out, level);
  out.push_back(']');
}

template <class T, bool S, class C>
std::size_t sorted_sequence_size_hint(const C& items, int level) {
  if (items.empty()) return 2;
  // "[", the last line feed, the indent and "]"; each element its line
  // feed, its indent and a comma (one fewer than counted).
  std::size_t n = 1 + kLineFeed<S> + static_cast<std::size_t>(level) * 2 + 1;
  for (const auto& e : items) {
    n += 1 + kLineFeed<S> + static_cast<std::size_t>(level + 1) * 2 +
         SortedPretty<T>::template size_hint<S>(e, level + 1);
  }
  return n - 1;
}
}  // namespace detail

template <class T>
struct SortedPretty<std::vector<T>> {
  template <bool S>
  static void write(std::string& out, const std::vector<T>& v, int level) {
    detail::write_sorted_sequence<T, S>(out, v, level);
  }
  template <bool S>
  static std::size_t size_hint(const std::vector<T>& v, int level) {
    return detail::sorted_sequence_size_hint<T, S>(v, level);
  }
};

template <>
struct SortedPretty<std::set<std::string>> {
  template <bool S>
  static void write(std::string& out, const std::set<std::string>& v, int level) {
    detail::write_sorted_sequence<std::string, S>(out, v, level);
  }
  template <bool S>
  static std::size_t size_hint(const std::set<std::string>& v, int level) {
    return detail::sorted_sequence_size_hint<std::string, S>(v, level);
  }
};

template <DescribedEnum E>
struct SortedPretty<E> {
  template <bool S>
  static void write(std::string& out, E v, int) {
    detail::text<S>(out, Codec<E>::name_of(v));
  }
  template <bool S>
  static std::size_t size_hint(E v, int) {
    return detail::text_size<S>(Codec<E>::name_of(v));
  }
};

template <DescribedRecord R>
struct SortedPretty<R> {
  using C = Codec<R>;
  static constexpr std::size_t N = C::N;

  template <bool S>
  static void write(std::string& out, const R& v, int level) {
    bool first = true;
    out.push_back('{');
    [&]<std::size_t... P>(std::index_sequence<P...>) {
      (write_member<C::sorted_order[P], S>(out, v, level, first), ...);
    }
    (std::make_index_sequence<N>{});
    if (first) {
      out.push_back('}');
      return;
    }
    detail::line_feed<S>(out);
    detail::indent(out, level);
    out.push_back('}');
  }

  template <bool S>
  static std::size_t size_hint(const R& v, int level) {
    bool any = false;
    std::size_t n = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((n += member_size_hint<I, S>(v, level, any)), ...); }
    (std::make_index_sequence<N>{});
    if (!any) return 2;
    // "{", the last line feed, the indent and "}"; each member a comma
    // (one fewer than counted).
    return n + 1 + detail::kLineFeed<S> + static_cast<std::size_t>(level) * 2 + 1 - 1;
  }

 private:
  template <std::size_t I, bool S>
  static void write_member(std::string& out, const R& v, int level, bool& first) {
    constexpr auto f = std::get<I>(C::decl.fields);
    if (C::template omitted<I>(v)) return;
    if (!first) out.push_back(',');
    detail::line_feed<S>(out);
    first = false;
    detail::indent(out, level + 1);
    detail::quote<S>(out);
    out.append(f.key);
    detail::quote<S>(out);
    out.append(": ");
    SortedPretty<typename C::template member_t<I>>::template write<S>(out, v.*f.member, level + 1);
  }

  template <std::size_t I, bool S>
  static std::size_t member_size_hint(const R& v, int level, bool& any) {
    constexpr auto f = std::get<I>(C::decl.fields);
    if (C::template omitted<I>(v)) return 0;
    any = true;
    // The comma, the line feed, the indent, the quoted key and ": ".
    return 1 + detail::kLineFeed<S> + static_cast<std::size_t>(level + 1) * 2 + f.key.size() + 2 * detail::kQuote<S> +
           2 + SortedPretty<typename C::template member_t<I>>::template size_hint<S>(v.*f.member, level + 1);
  }
};

// `level` is the nesting level of the value's own braces; no final line feed.
template <class T>
void write_json_pretty_sorted(std::string& out, const T& v, int level = 0) {
  SortedPretty<T>::template write<false>(out, v, level);
}

// That text, escaped as the content of a JSON string (no quotes around it).
template <class T>
void write_json_pretty_sorted_in_string(std::string& out, const T& v, int level = 0) {
  SortedPretty<T>::template write<true>(out, v, level);
}

// About the length of the text: exact apart from escapes inside strings and
// the digits of floats, for which it allows a fixed width.
template <class T>
std::size_t sorted_pretty_size_hint(const T& v, int level = 0) {
  return SortedPretty<T>::template size_hint<false>(v, level);
}

// The length of the escaped text: exact apart from the digits of floats,
// for which it allows a fixed width (never less than they take).
template <class T>
std::size_t sorted_pretty_in_string_size(const T& v, int level = 0) {
  return SortedPretty<T>::template size_hint<true>(v, level);
}

}  // namespace qel::protocol
