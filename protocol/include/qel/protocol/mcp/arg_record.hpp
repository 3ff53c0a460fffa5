// Tool argument records declared as data: one declaration per record (its
// name, its fields in declaration order with their descriptions) drives its
// reader from a tools/call argument object and the facts its input schema is
// built from.
//
//   struct SearchArgs { std::string query; std::uint64_t limit = 0; };
//
//   // In the record's own namespace (found by argument-dependent lookup):
//   constexpr auto describe_arguments(std::type_identity<SearchArgs>) {
//     using R = SearchArgs;
//     namespace mcp = qel::protocol::mcp;
//     return mcp::arguments<R>("SearchArgs",
//         mcp::arg("query", &R::query, "The search query string."),
//         mcp::arg("limit", &R::limit, "At most this many results.", mcp::defaults_to(20)));
//   }
//
//   auto a = qel::protocol::mcp::args_from_value<SearchArgs>(std::move(object));
//   const auto& info = qel::protocol::mcp::record_info<SearchArgs>();
//
// Member kinds: Uuid, std::string and std::uint64_t. An unsigned member
// declared with a default may be absent and then reads as that default,
// which its schema also shows; every other member is required.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "qel/protocol/json.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::protocol::mcp {

// ---- What the schemas are built from --------------------------------------

enum class FieldKind { Uuid, Text, Unsigned };

struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  std::string_view description;
  // Taken when the member is absent; a field without one is required.
  std::optional<std::uint64_t> default_value;
};

struct RecordInfo {
  std::string_view name;
  std::span<const FieldInfo> fields;  // in declaration order
};

// ---- Declarations ---------------------------------------------------------

struct DefaultsTo {
  std::uint64_t value;
};
constexpr DefaultsTo defaults_to(std::uint64_t value) { return {value}; }

template <class R>
struct ArgField {
  FieldInfo info;
  std::variant<Uuid R::*, std::string R::*, std::uint64_t R::*> member;
};

template <class R>
constexpr ArgField<R> arg(std::string_view name, Uuid R::*member, std::string_view description) {
  return {{name, FieldKind::Uuid, description, std::nullopt}, member};
}
template <class R>
constexpr ArgField<R> arg(std::string_view name, std::string R::*member, std::string_view description) {
  return {{name, FieldKind::Text, description, std::nullopt}, member};
}
template <class R>
constexpr ArgField<R> arg(std::string_view name, std::uint64_t R::*member, std::string_view description) {
  return {{name, FieldKind::Unsigned, description, std::nullopt}, member};
}
template <class R>
constexpr ArgField<R> arg(std::string_view name, std::uint64_t R::*member, std::string_view description,
                          DefaultsTo default_value) {
  return {{name, FieldKind::Unsigned, description, default_value.value}, member};
}

template <class R, std::size_t N>
struct ArgRecordDecl {
  std::string_view name;
  std::array<ArgField<R>, N> fields;
};

template <class R, class... F>
constexpr ArgRecordDecl<R, sizeof...(F)> arguments(std::string_view name, F... fields) {
  return {name, {fields...}};
}

template <class T>
concept ArgumentRecord = requires {
  describe_arguments(std::type_identity<T>{});
};

// ---- Derived --------------------------------------------------------------

namespace detail {

template <ArgumentRecord T>
inline constexpr auto kArgDecl = describe_arguments(std::type_identity<T>{});

template <ArgumentRecord T>
inline constexpr auto kFieldInfos = [] {
  constexpr auto& fields = kArgDecl<T>.fields;
  std::array<FieldInfo, fields.size()> infos{};
  for (std::size_t i = 0; i < fields.size(); ++i) infos[i] = fields[i].info;
  return infos;
}();

template <ArgumentRecord T>
constexpr bool names_are_distinct() {
  constexpr auto& fields = kArgDecl<T>.fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t j = i + 1; j < fields.size(); ++j)
      if (fields[i].info.name == fields[j].info.name) return false;
  return true;
}

template <ArgumentRecord T>
inline constexpr RecordInfo kRecordInfo{kArgDecl<T>.name, kFieldInfos<T>};

// The reader's message for one member, or none when it was read.
using ReadFailure = std::optional<std::string>;
ReadFailure read_member(Uuid& out, const json::Value& v);
ReadFailure read_member(std::string& out, json::Value& v);
ReadFailure read_member(std::uint64_t& out, const json::Value& v);
std::string missing_field(std::string_view name);

}  // namespace detail

// The reader's message only: no position, no code.
template <class T>
using ArgsResult = std::expected<T, std::string>;

// Reads a record from a tools/call argument object: members visited in
// bytewise name order (the first failing one decides the message), unknown
// members skipped unread, then the first absent required field in
// declaration order is "missing field `name`".
template <ArgumentRecord T>
ArgsResult<T> args_from_value(json::Object args) {
  static_assert(detail::names_are_distinct<T>(), "each argument name is declared once");
  constexpr auto& fields = detail::kArgDecl<T>.fields;
  T record{};
  std::array<bool, fields.size()> met{};
  for (auto& [name, value] : args) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].info.name != name) continue;
      auto failure =
          std::visit([&](auto member) { return detail::read_member(record.*member, value); }, fields[i].member);
      if (failure) return std::unexpected(std::move(*failure));
      met[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (met[i]) continue;
    if (!fields[i].info.default_value) return std::unexpected(detail::missing_field(fields[i].info.name));
    // Only unsigned members are declared with a default.
    record.*std::get<std::uint64_t T::*>(fields[i].member) = *fields[i].info.default_value;
  }
  return record;
}

template <ArgumentRecord T>
constexpr const RecordInfo& record_info() {
  return detail::kRecordInfo<T>;
}

}  // namespace qel::protocol::mcp
