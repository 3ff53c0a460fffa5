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

// One specialisation per member kind:
//   static void write(std::string& out, const T&, int level);
//   static std::size_t size_hint(const T&, int level);  // about the printed size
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
}  // namespace detail

template <>
struct SortedPretty<std::string> {
  static void write(std::string& out, const std::string& v, int) { json::write_string(out, v); }
  static std::size_t size_hint(const std::string& v, int) { return v.size() + 2; }
};

template <>
struct SortedPretty<bool> {
  static void write(std::string& out, bool v, int) { out.append(v ? "true" : "false"); }
  static std::size_t size_hint(bool v, int) { return v ? 4 : 5; }
};

template <>
struct SortedPretty<std::int32_t> {
  static void write(std::string& out, std::int32_t v, int) { json::write_i64(out, v); }
  static std::size_t size_hint(std::int32_t v, int) { return detail::signed_digits(v); }
};

template <>
struct SortedPretty<std::int64_t> {
  static void write(std::string& out, std::int64_t v, int) { json::write_i64(out, v); }
  static std::size_t size_hint(std::int64_t v, int) { return detail::signed_digits(v); }
};

template <>
struct SortedPretty<std::uint64_t> {
  static void write(std::string& out, std::uint64_t v, int) { json::write_u64(out, v); }
  static std::size_t size_hint(std::uint64_t v, int) { return detail::decimal_digits(v); }
};

// Non-finite values print as null, as their JSON value does.
template <>
struct SortedPretty<double> {
  static void write(std::string& out, double v, int) { json::write_f64(out, v); }
  static std::size_t size_hint(double, int) { return 24; }
};

template <>
struct SortedPretty<float> {
  static void write(std::string& out, float v, int) { json::write_f64(out, static_cast<double>(v)); }
  static std::size_t size_hint(float, int) { return 24; }
};

template <>
struct SortedPretty<Uuid> {
  static void write(std::string& out, const Uuid& v, int) {
    out.push_back('"');
    v.append_to(out);
    out.push_back('"');
  }
  static std::size_t size_hint(const Uuid&, int) { return 38; }
};

template <>
struct SortedPretty<json::Value> {
  static void write(std::string& out, const json::Value& v, int level) { json::write_pretty(out, v, level); }
  static std::size_t size_hint(const json::Value&, int) { return 16; }
};

template <class T>
struct SortedPretty<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v, int level) {
    if (v)
      SortedPretty<T>::write(out, *v, level);
    else
      out.append("null");
  }
  static std::size_t size_hint(const std::optional<T>& v, int level) {
    return v ? SortedPretty<T>::size_hint(*v, level) : 4;
  }
};

namespace detail {
template <class T, class C>
void write_sorted_sequence(std::string& out, const C& items, int level) {
  if (items.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& e : items) {
    out.append(first ? "\n" : ",\n");
    first = false;
    indent(out, level + 1);
    SortedPretty<T>::write(out, e, level + 1);
  }
  out.push_back('\n');
  indent(out, level);
  out.push_back(']');
}

template <class T, class C>
std::size_t sorted_sequence_size_hint(const C& items, int level) {
  std::size_t n = 2 + static_cast<std::size_t>(level) * 2;
  for (const auto& e : items) n += 2 + static_cast<std::size_t>(level + 1) * 2 + SortedPretty<T>::size_hint(e, level + 1);
  return n;
}
}  // namespace detail

template <class T>
struct SortedPretty<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v, int level) {
    detail::write_sorted_sequence<T>(out, v, level);
  }
  static std::size_t size_hint(const std::vector<T>& v, int level) {
    return detail::sorted_sequence_size_hint<T>(v, level);
  }
};

template <>
struct SortedPretty<std::set<std::string>> {
  static void write(std::string& out, const std::set<std::string>& v, int level) {
    detail::write_sorted_sequence<std::string>(out, v, level);
  }
  static std::size_t size_hint(const std::set<std::string>& v, int level) {
    return detail::sorted_sequence_size_hint<std::string>(v, level);
  }
};

template <DescribedEnum E>
struct SortedPretty<E> {
  static void write(std::string& out, E v, int) { json::write_string(out, Codec<E>::name_of(v)); }
  static std::size_t size_hint(E v, int) { return Codec<E>::name_of(v).size() + 2; }
};

template <DescribedRecord R>
struct SortedPretty<R> {
  using C = Codec<R>;
  static constexpr std::size_t N = C::N;

  static void write(std::string& out, const R& v, int level) {
    bool first = true;
    out.push_back('{');
    [&]<std::size_t... P>(std::index_sequence<P...>) {
      (write_member<C::sorted_order[P]>(out, v, level, first), ...);
    }(std::make_index_sequence<N>{});
    if (first) {
      out.push_back('}');
      return;
    }
    out.push_back('\n');
    detail::indent(out, level);
    out.push_back('}');
  }

  static std::size_t size_hint(const R& v, int level) {
    // "{", "\n", the indent and "}"; the first member's separator is one
    // byte short of the ",\n" counted for each.
    std::size_t n = 2 + static_cast<std::size_t>(level) * 2;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((n += member_size_hint<I>(v, level)), ...);
    }(std::make_index_sequence<N>{});
    return n;
  }

 private:
  template <std::size_t I>
  static void write_member(std::string& out, const R& v, int level, bool& first) {
    constexpr auto f = std::get<I>(C::decl.fields);
    if (C::template omitted<I>(v)) return;
    out.append(first ? "\n" : ",\n");
    first = false;
    detail::indent(out, level + 1);
    out.push_back('"');
    out.append(f.key);
    out.append("\": ");
    SortedPretty<typename C::template member_t<I>>::write(out, v.*f.member, level + 1);
  }

  template <std::size_t I>
  static std::size_t member_size_hint(const R& v, int level) {
    constexpr auto f = std::get<I>(C::decl.fields);
    if (C::template omitted<I>(v)) return 0;
    return 6 + static_cast<std::size_t>(level + 1) * 2 + f.key.size() +
           SortedPretty<typename C::template member_t<I>>::size_hint(v.*f.member, level + 1);
  }
};

// `level` is the nesting level of the value's own braces; no final line feed.
template <class T>
void write_json_pretty_sorted(std::string& out, const T& v, int level = 0) {
  SortedPretty<T>::write(out, v, level);
}

// About the length of that text: exact apart from escapes inside strings
// and the digits of floats, for which it allows a fixed width.
template <class T>
std::size_t sorted_pretty_size_hint(const T& v, int level = 0) {
  return SortedPretty<T>::size_hint(v, level);
}

}  // namespace qel::protocol
