// Records declared as data: one declaration per record (its members in wire
// order, their kinds and their reader and writer rules) drives its reader,
// its JSON-value writer, its pretty writer and its compact writer.
//
//   struct Token { std::string access_token; std::optional<std::string> scope;
//                  std::int64_t expires_in = 0; bool fresh = false; };
//
//   // In the record's own namespace (found by argument-dependent lookup):
//   constexpr auto describe(std::type_identity<Token>) {
//     using R = Token;
//     using namespace qel::protocol::rules;
//     return qel::protocol::record<R>("Token",
//         qel::protocol::field("access_token", &R::access_token),
//         qel::protocol::field("scope", &R::scope, omit_when_none),
//         qel::protocol::field("expires_in", &R::expires_in),
//         qel::protocol::field("fresh", &R::fresh, default_when_absent | omit_when_false));
//   }
//
//   auto t = qel::protocol::read_json<Token>(body);           // expected<Token, ReadError>
//   auto l = qel::protocol::read_json<std::vector<Token>>(body);
//   json::Value v = qel::protocol::to_json_value(*t);         // keys sorted
//   qel::protocol::write_json_pretty(out, *t);                // declaration order
//   qel::protocol::write_json_compact(out, *t);
//
// Member kinds: std::string, std::optional<T> of any kind, bool, std::int32_t,
// std::int64_t, std::uint64_t, double, float, Uuid, json::Value (any value),
// std::vector<T> of any kind, std::set<std::string>, other described records
// and described enumerations:
//
//   enum class Code { not_found, conflict };
//   constexpr auto describe(std::type_identity<Code>) {
//     return qel::protocol::enumeration<Code>("Code",
//         qel::protocol::variant("not_found", Code::not_found),
//         qel::protocol::variant("conflict", Code::conflict));
//   }
//
// Reading follows one set of rules: the object form (keys compared after
// their escapes are decoded, a known key twice is "duplicate field `k`",
// unknown keys skipped whatever their depth, then in declaration order the
// first absent required member is "missing field `k`"), the array form (one
// element per member in declaration order, all needed: "invalid length n,
// expected struct NAME with N elements"), and any other value "invalid type:
// ..., expected struct NAME". Optional members read absent or null as none.
// Each record object or array and each list takes one nesting level.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/json_reader.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol {

// ---- Declarations ------------------------------------------------------------

namespace rules {
// Reader: an absent key reads as the member's default (false, 0, empty)
// instead of failing; null is still a type error.
inline constexpr unsigned default_when_absent = 1;
// Writers: leave the key out when the optional member is none.
inline constexpr unsigned omit_when_none = 2;
// Writers: leave the key out when the boolean member is false.
inline constexpr unsigned omit_when_false = 4;
}  // namespace rules

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  unsigned rules = 0;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned rules = 0) {
  return Field<R, M>{key, member, rules};
}

template <class R, class... F>
struct RecordDecl {
  using record_type = R;
  static constexpr std::size_t size = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... M>
constexpr RecordDecl<R, Field<R, M>...> record(std::string_view name, Field<R, M>... fields) {
  return RecordDecl<R, Field<R, M>...>{name, std::tuple<Field<R, M>...>{fields...}};
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E>
constexpr Variant<E> variant(std::string_view name, E value) {
  return Variant<E>{name, value};
}

template <class E, std::size_t N>
struct EnumDecl {
  using enum_type = E;
  std::string_view name;
  std::array<Variant<E>, N> variants;
};

template <class E, class... V>
constexpr EnumDecl<E, sizeof...(V)> enumeration(std::string_view name, V... variants) {
  return EnumDecl<E, sizeof...(V)>{name, std::array<Variant<E>, sizeof...(V)>{variants...}};
}

namespace detail {
template <class T>
struct is_record_decl : std::false_type {};
template <class R, class... F>
struct is_record_decl<RecordDecl<R, F...>> : std::true_type {};
template <class T>
struct is_enum_decl : std::false_type {};
template <class E, std::size_t N>
struct is_enum_decl<EnumDecl<E, N>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
using decl_of = decltype(describe(std::type_identity<T>{}));

template <class D, std::size_t I>
struct field_at;
template <class R, class... F, std::size_t I>
struct field_at<RecordDecl<R, F...>, I> {
  using type = std::tuple_element_t<I, std::tuple<F...>>;
};
}  // namespace detail

template <class T>
concept DescribedRecord = requires {
  describe(std::type_identity<T>{});
}
&&detail::is_record_decl<detail::decl_of<T>>::value;
template <class T>
concept DescribedEnum = requires {
  describe(std::type_identity<T>{});
}
&&detail::is_enum_decl<detail::decl_of<T>>::value;

// ---- Kinds -------------------------------------------------------------------

// One specialisation per member kind:
//   static bool read(json::Reader&, T&);
//   static json::Value to_value(const T&);
//   static void write(std::string& out, const T&, int level, bool pretty);
template <class T>
struct Codec;

namespace detail {
inline void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }
}  // namespace detail

template <>
struct Codec<std::string> {
  static bool read(json::Reader& r, std::string& v) { return r.read_string(v); }
  static json::Value to_value(const std::string& v) { return json::Value(v); }
  static void write(std::string& out, const std::string& v, int, bool) { json::write_string(out, v); }
};

template <>
struct Codec<bool> {
  static bool read(json::Reader& r, bool& v) { return r.read_bool(v); }
  static json::Value to_value(bool v) { return json::Value(v); }
  static void write(std::string& out, bool v, int, bool) { out.append(v ? "true" : "false"); }
};

template <>
struct Codec<std::int32_t> {
  static bool read(json::Reader& r, std::int32_t& v) { return r.read_i32(v); }
  static json::Value to_value(std::int32_t v) { return json::Value(std::int64_t{v}); }
  static void write(std::string& out, std::int32_t v, int, bool) { json::write_i64(out, v); }
};

template <>
struct Codec<std::int64_t> {
  static bool read(json::Reader& r, std::int64_t& v) { return r.read_i64(v); }
  static json::Value to_value(std::int64_t v) { return json::Value(v); }
  static void write(std::string& out, std::int64_t v, int, bool) { json::write_i64(out, v); }
};

template <>
struct Codec<std::uint64_t> {
  static bool read(json::Reader& r, std::uint64_t& v) { return r.read_u64(v); }
  static json::Value to_value(std::uint64_t v) { return json::Value(v); }
  static void write(std::string& out, std::uint64_t v, int, bool) { json::write_u64(out, v); }
};

// Non-finite floats are written as null in every form.
template <>
struct Codec<double> {
  static bool read(json::Reader& r, double& v) { return r.read_f64(v); }
  static json::Value to_value(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }
  static void write(std::string& out, double v, int, bool) { json::write_f64(out, v); }
};

// Text forms use the 32-bit shortest digits; the JSON value holds the exact
// 64-bit widening.
template <>
struct Codec<float> {
  static bool read(json::Reader& r, float& v) { return r.read_f32(v); }
  static json::Value to_value(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value();
  }
  static void write(std::string& out, float v, int, bool) { json::write_f32(out, v); }
};

template <>
struct Codec<Uuid> {
  static bool read(json::Reader& r, Uuid& v) {
    std::string text;
    if (!r.read_string(text, "a formatted UUID string")) return false;
    auto u = parse_uuid(text);
    if (!u) return r.fail("UUID parsing failed: " + u.error());
    v = *u;
    return true;
  }
  static json::Value to_value(const Uuid& v) { return json::Value(v.to_string()); }
  static void write(std::string& out, const Uuid& v, int, bool) {
    out.push_back('"');
    v.append_to(out);
    out.push_back('"');
  }
};

// Any JSON value; its arrays and objects take nesting levels as they go.
template <>
struct Codec<json::Value> {
  static bool read(json::Reader& r, json::Value& v) { return r.read_value(v); }
  static json::Value to_value(const json::Value& v) { return v; }
  static void write(std::string& out, const json::Value& v, int level, bool pretty) {
    if (pretty)
      json::write_pretty(out, v, level);
    else
      json::write_compact(out, v);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(json::Reader& r, std::optional<T>& v) {
    bool was_null = false;
    if (!r.read_null_if_present(was_null)) return false;
    if (was_null) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return Codec<T>::read(r, *v);
  }
  static json::Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : json::Value(); }
  static void write(std::string& out, const std::optional<T>& v, int level, bool pretty) {
    if (v)
      Codec<T>::write(out, *v, level, pretty);
    else
      out.append("null");
  }
};

namespace detail {
// A JSON array of elements of kind T; `add(read)` makes room for one element
// and fills it with `read(element)`, returning its result.
template <class T, class Add>
bool read_sequence(json::Reader& r, Add add) {
  if (r.peek() != '[') return r.fail_invalid_type("a sequence");
  if (!r.begin_array()) return false;
  bool first = true;
  for (;;) {
    const int k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) break;
    if (!add([&](T& element) { return Codec<T>::read(r, element); })) return false;
  }
  r.end_array_here();
  return true;
}

template <class T, class C>
void write_sequence(std::string& out, const C& items, int level, bool pretty) {
  if (items.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& e : items) {
    if (pretty) {
      out.append(first ? "\n" : ",\n");
      indent(out, level + 1);
    } else if (!first) {
      out.push_back(',');
    }
    first = false;
    Codec<T>::write(out, e, level + 1, pretty);
  }
  if (pretty) {
    out.push_back('\n');
    indent(out, level);
  }
  out.push_back(']');
}

template <class T, class C>
json::Value sequence_value(const C& items) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& e : items) a.push_back(Codec<T>::to_value(e));
  return json::Value(std::move(a));
}
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static bool read(json::Reader& r, std::vector<T>& v) {
    v.clear();
    return detail::read_sequence<T>(r, [&](auto&& read) { return read(v.emplace_back()); });
  }
  static json::Value to_value(const std::vector<T>& v) { return detail::sequence_value<T>(v); }
  static void write(std::string& out, const std::vector<T>& v, int level, bool pretty) {
    detail::write_sequence<T>(out, v, level, pretty);
  }
};

// An ordered set of texts: a JSON array; repeated texts are kept once.
template <>
struct Codec<std::set<std::string>> {
  static bool read(json::Reader& r, std::set<std::string>& v) {
    v.clear();
    return detail::read_sequence<std::string>(r, [&](auto&& read) {
      std::string e;
      if (!read(e)) return false;
      v.insert(std::move(e));
      return true;
    });
  }
  static json::Value to_value(const std::set<std::string>& v) { return detail::sequence_value<std::string>(v); }
  static void write(std::string& out, const std::set<std::string>& v, int level, bool pretty) {
    detail::write_sequence<std::string>(out, v, level, pretty);
  }
};

template <DescribedEnum E>
struct Codec<E> {
  static constexpr auto decl = describe(std::type_identity<E>{});

  static std::string expected() { return "enum " + std::string(decl.name); }

  static bool read(json::Reader& r, E& v) {
    if (r.peek() != '"') return r.fail_invalid_type(expected());
    std::string text;
    if (!r.read_string(text)) return false;
    for (const auto& var : decl.variants) {
      if (var.name == text) {
        v = var.value;
        return true;
      }
    }
    std::string message = "unknown variant `" + text + "`, ";
    const auto n = decl.variants.size();
    if (n == 0) {
      message += "there are no variants";
    } else if (n == 1) {
      message += "expected `" + std::string(decl.variants[0].name) + "`";
    } else if (n == 2) {
      message +=
          "expected `" + std::string(decl.variants[0].name) + "` or `" + std::string(decl.variants[1].name) + "`";
    } else {
      message += "expected one of ";
      for (std::size_t i = 0; i < n; ++i) {
        if (i) message += ", ";
        message.append("`").append(decl.variants[i].name).append("`");
      }
    }
    return r.fail(message);
  }

  static std::string_view name_of(E v) {
    for (const auto& var : decl.variants)
      if (var.value == v) return var.name;
    return {};
  }
  static json::Value to_value(E v) { return json::Value(name_of(v)); }
  static void write(std::string& out, E v, int, bool) { json::write_string(out, name_of(v)); }
};

template <DescribedRecord R>
struct Codec<R> {
  static constexpr auto decl = describe(std::type_identity<R>{});
  static constexpr std::size_t N = decl.size;

  template <std::size_t I>
  using member_t = typename detail::field_at<detail::decl_of<R>, I>::type::member_type;

  static constexpr std::array<std::string_view, N> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(decl.fields).key...};
  }
  (std::make_index_sequence<N>{});

  // Keys are written without escaping.
  static constexpr bool plain_keys = [] {
    for (auto k : keys)
      for (char c : k)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
  }();
  static_assert(plain_keys, "record keys must need no escapes");

  // Member indexes in bytewise key order: the order of every object form
  // (the JSON value and the sorted pretty text).
  static constexpr std::array<std::size_t, N> sorted_order = [] {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = 1; i < N; ++i)
      for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    return order;
  }();
  static_assert(
      [] {
        for (std::size_t i = 1; i < N; ++i)
          if (keys[sorted_order[i - 1]] == keys[sorted_order[i]]) return false;
        return true;
      }(),
      "record keys must be distinct");

  // Whether the writers leave member I out of `v`: the writer rules, for
  // every writer.
  template <std::size_t I>
  static bool omitted(const R& v) {
    constexpr auto f = std::get<I>(decl.fields);
    using M = member_t<I>;
    if constexpr (detail::is_optional<M>::value) {
      if constexpr ((f.rules & rules::omit_when_none) != 0) return !(v.*f.member).has_value();
    } else if constexpr (std::is_same_v<M, bool>) {
      if constexpr ((f.rules & rules::omit_when_false) != 0) return !(v.*f.member);
    }
    return false;
  }

  static std::string expected() { return "struct " + std::string(decl.name); }

  static bool read(json::Reader& r, R& out) {
    const int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.fail_invalid_type(expected());
  }

  static json::Value to_value(const R& v) {
    // Members go in already in key order, so the object needs no sorting.
    std::vector<json::Object::Member> members;
    members.reserve(N);
    for (const std::size_t i : sorted_order) member_adders[i](members, v);
    return json::Value(json::Object::from_members(std::move(members)));
  }

  static void write(std::string& out, const R& v, int level, bool pretty) {
    bool first = true;
    out.push_back('{');
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_member<I>(out, v, level, pretty, first), ...); }
    (std::make_index_sequence<N>{});
    if (first) {
      out.push_back('}');
      return;
    }
    if (pretty) {
      out.push_back('\n');
      detail::indent(out, level);
    }
    out.push_back('}');
  }

 private:
  template <std::size_t I>
  static void add_member(std::vector<json::Object::Member>& members, const R& v) {
    constexpr auto f = std::get<I>(decl.fields);
    if (omitted<I>(v)) return;
    members.emplace_back(std::string(f.key), Codec<member_t<I>>::to_value(v.*f.member));
  }

  using MemberAdder = void (*)(std::vector<json::Object::Member>&, const R&);
  static constexpr std::array<MemberAdder, N> member_adders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MemberAdder, N>{&add_member<I>...};
  }
  (std::make_index_sequence<N>{});

  template <std::size_t I>
  static void write_member(std::string& out, const R& v, int level, bool pretty, bool& first) {
    constexpr auto f = std::get<I>(decl.fields);
    if (omitted<I>(v)) return;
    if (pretty) {
      out.append(first ? "\n" : ",\n");
      detail::indent(out, level + 1);
    } else if (!first) {
      out.push_back(',');
    }
    first = false;
    out.push_back('"');
    out.append(f.key);
    out.append(pretty ? "\": " : "\":");
    Codec<member_t<I>>::write(out, v.*f.member, level + 1, pretty);
  }

  template <std::size_t I>
  static bool read_member(json::Reader& r, R& out) {
    constexpr auto f = std::get<I>(decl.fields);
    return Codec<member_t<I>>::read(r, out.*f.member);
  }

  using MemberReader = bool (*)(json::Reader&, R&);
  static constexpr std::array<MemberReader, N> member_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MemberReader, N>{&read_member<I>...};
  }
  (std::make_index_sequence<N>{});

  static bool same_key(std::string_view a, std::string_view b) {
    // Keys are short: a plain loop beats a call to memcmp.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  static std::size_t find_key(std::string_view key, std::size_t hint) {
    // Bodies usually list the keys in declaration order.
    if (hint < N && same_key(keys[hint], key)) return hint;
    for (std::size_t i = 0; i < N; ++i)
      if (same_key(keys[i], key)) return i;
    return N;
  }

  template <std::size_t I>
  static bool settle(json::Reader& r, R& out, const std::array<bool, N>& seen) {
    if (seen[I]) return true;
    constexpr auto f = std::get<I>(decl.fields);
    using M = member_t<I>;
    if constexpr (detail::is_optional<M>::value) {
      (out.*f.member).reset();
      return true;
    } else if constexpr ((f.rules & rules::default_when_absent) != 0) {
      out.*f.member = M{};
      return true;
    } else {
      return r.fail("missing field `" + std::string(f.key) + "`");
    }
  }

  static bool read_object(json::Reader& r, R& out) {
    if (!r.begin_object()) return false;
    std::array<bool, N> seen{};
    bool first = true;
    std::size_t hint = 0;
    std::string_view key;
    for (;;) {
      const int k = r.next_member(first, key);
      if (k < 0) return false;
      if (k == 0) break;
      const std::size_t i = find_key(key, hint);
      if (i == N) {
        if (!r.read_colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen[i]) return r.fail("duplicate field `" + std::string(key) + "`");
      seen[i] = true;
      hint = i + 1;
      if (!r.read_colon() || !member_readers[i](r, out)) return false;
    }
    r.end_object();
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (settle<I>(r, out, seen) && ...); }
    (std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool read_element(json::Reader& r, R& out, bool& first) {
    const int k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) {
      r.end_array_here();
      return r.fail("invalid length " + std::to_string(I) + ", expected " + expected() + " with " + std::to_string(N) +
                    " elements");
    }
    return read_member<I>(r, out);
  }

  static bool read_array(json::Reader& r, R& out) {
    if (!r.begin_array()) return false;
    bool first = true;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) { return (read_element<I>(r, out, first) && ...); }
    (std::make_index_sequence<N>{});
    return ok && r.end_array();
  }
};

// ---- Entry points --------------------------------------------------------------

// Reads one value of kind T from the reader's cursor.
template <class T>
bool read_json(json::Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

// Reads a whole document as T: leading and trailing white space only.
template <class T>
std::expected<T, json::ReadError> read_json(std::string_view bytes, std::size_t max_depth = 128) {
  json::Reader r(bytes, max_depth);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

template <class T>
json::Value to_json_value(const T& v) {
  return Codec<T>::to_value(v);
}

// `level` is the nesting level of the value's own braces (1 for an element
// of a top-level list); no final line feed.
template <class T>
void write_json_pretty(std::string& out, const T& v, int level = 0) {
  Codec<T>::write(out, v, level, true);
}

template <class T>
void write_json_compact(std::string& out, const T& v) {
  Codec<T>::write(out, v, 0, false);
}

// "struct NAME" / "enum NAME": how reader messages name the expected value.
template <class T>
std::string expected_text() {
  return Codec<T>::expected();
}

}  // namespace qel::protocol
