// What the catalogue reader tests share: each readable record's reader held
// to its catalogue entry. The table of records is cut into several test
// files so that they compile side by side.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/protocol/catalogue.hpp"
#include "qel/protocol/catalogue_records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol::catalogue::test {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// This is the text sample_of gives for the Uuid schema: lower case, hyphenated.
inline constexpr std::string_view kUuidText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A JSON text that fits `schema`: what a well-formed body would carry.
inline std::string sample_of(const ApiSchema& schema) {
  // A reference is resolved by the name after the components prefix. Uuid gets the fixed text, a
  // known record gets its own sample through recursion, and an unknown name gives null.
  if (const auto* ref = schema.as_reference()) {
    const std::string_view name = std::string_view(ref->ref).substr(std::string_view("#/components/schemas/").size());
    if (name == "Uuid") return "\"" + std::string(kUuidText) + "\"";
    auto target = record_schema(name);
    if (!target) return "null";
    return sample_of(target->schema);
  }
  // allOf uses only its first schema, and an array gets two copies of its element's sample.
  if (const auto* all = schema.as_allof()) return sample_of(all->items.at(0));
  if (const auto* arr = schema.as_array()) return "[" + sample_of(*arr->items) + "," + sample_of(*arr->items) + "]";
  const ObjectNode& o = *schema.as_object();
  // An enum gives its last value, written as compact JSON.
  if (o.enum_values) return json::to_compact(o.enum_values->back());
  switch (o.type) {
    case SchemaType::string: return "\"s\\u00e9\"";
    case SchemaType::integer: return "7";
    // Both number samples, 0.5 and 2.25, are exact in binary.
    case SchemaType::number: return o.format == SchemaFormat::float32 ? "0.5" : "2.25";
    case SchemaType::boolean: return "true";
    case SchemaType::any_value: return R"({"k":[1,{"n":null}]})";
    case SchemaType::array: return "[]";
    case SchemaType::object: break;
  }
  // A plain object lists its properties in schema order. out.size() > 1 means a member has already
  // been written, so a comma is needed.
  std::string out = "{";
  for (const auto& p : o.properties) {
    if (out.size() > 1) out += ",";
    out += "\"" + p.name + "\":" + sample_of(p.schema);
  }
  return out + "}";
}

// Only object, allOf and array nodes carry a nullable flag. Anything else, such as a reference,
// counts as not nullable.
inline bool nullable(const ApiSchema& s) {
  if (const auto* o = s.as_object()) return o->nullable;
  if (const auto* a = s.as_allof()) return a->nullable;
  if (const auto* a = s.as_array()) return a->nullable;
  return false;
}

// Members of `node` as (key, sample), in declaration order.
inline std::vector<std::pair<std::string, std::string>> members_of(std::string_view record, const ObjectNode& node) {
  std::vector<std::pair<std::string, std::string>> members;
  // The order comes from field_names(record), not from the node's properties. node.property(name)
  // is dereferenced unchecked, so every field name must be a property of the node.
  for (std::string_view name : field_names(record)) members.emplace_back(name, sample_of(*node.property(name)));
  return members;
}

// The member keyed `skip` is left out, and the member keyed `null_key` is written as null.
inline std::string object_text(const std::vector<std::pair<std::string, std::string>>& members, std::string_view skip = {},
                        std::string_view null_key = {}) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (k == skip) continue;
    if (out.size() > 1) out += ", ";
    out += "\"" + k + "\": " + (k == null_key ? std::string("null") : v);
  }
  return out + "}";
}

// Checks a record's reader against its catalogue entry: same name in its
// messages, same members in the same order, the schema's required members
// required, its nullable members accepting null and no others.
template <class T>
void check_reader_agrees_with_catalogue(std::string_view name) {
  SCOPED_TRACE(std::string(name));
  // expected_text<T>() must read "struct " followed by the catalogue name, since the error
  // messages below depend on it.
  EXPECT_EQ(expected_text<T>(), "struct " + std::string(name));

  auto entry = record_schema(name);
  ASSERT_TRUE(entry);
  const ObjectNode& node = *entry->schema.as_object();
  // The codec's keys must be the catalogue's field names, in the same order.
  EXPECT_THAT(Codec<T>::keys, ElementsAreArray(field_names(name)));

  const auto members = members_of(name, node);
  const std::string full = object_text(members);
  ASSERT_TRUE(read_json<T>(full)) << full << ": " << read_json<T>(full).error().text();

  // The array form: every member's element, in declaration order.
  std::string array = "[";
  for (const auto& [k, v] : members) array += (array.size() > 1 ? "," : "") + v;
  array += "]";
  auto from_array = read_json<T>(array);
  ASSERT_TRUE(from_array) << array << ": " << from_array.error().text();
  // The array form and the object form must read to the same value, compared as compact JSON of
  // to_json_value.
  EXPECT_EQ(json::to_compact(to_json_value(*from_array)), json::to_compact(to_json_value(*read_json<T>(full))));
  // Dropping the last element must fail. For a three-member record named X, two elements give
  // "invalid length 2, expected struct X with 3 elements".
  if (!members.empty()) {
    std::string shorter = "[";
    for (std::size_t i = 0; i + 1 < members.size(); ++i) shorter += (i ? "," : "") + members[i].second;
    shorter += "]";
    auto r = read_json<T>(shorter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length " + std::to_string(members.size() - 1) + ", expected struct " +
                                     std::string(name) + " with " + std::to_string(members.size()) + " elements");
  }

  // Each member is tried twice. Left out, a required member fails with "missing field" and an
  // optional one still reads. Set to null, a nullable member reads and any other fails with an
  // invalid-type error.
  for (const auto& [key, value] : members) {
    const bool required = std::find(node.required.begin(), node.required.end(), key) != node.required.end();
    auto without = read_json<T>(object_text(members, key));
    if (required) {
      ASSERT_FALSE(without) << key;
      EXPECT_EQ(without.error().message, "missing field `" + key + "`");
    } else {
      EXPECT_TRUE(without) << key << ": " << without.error().text();
    }
    auto with_null = read_json<T>(object_text(members, {}, key));
    if (nullable(*node.property(key))) {
      EXPECT_TRUE(with_null) << key << ": " << with_null.error().text();
    } else {
      ASSERT_FALSE(with_null) << key;
      EXPECT_THAT(with_null.error().message, StartsWith("invalid type: null, expected ")) << key;
    }
  }

  auto scalar = read_json<T>("5");
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().text(), "invalid type: integer `5`, expected struct " + std::string(name) +
                                       " at line 1 column 1");
}

// Named pairs a record type with its catalogue name, so a table for check_readers can mix record
// types.
template <class T>
struct Named {
  using type = T;
  std::string_view name;
};

// Checks every record of a table of Named<T> entries.
template <class... T>
void check_readers(const Named<T>&... records) {
  (check_reader_agrees_with_catalogue<T>(records.name), ...);
}

}  // namespace qel::protocol::catalogue::test
