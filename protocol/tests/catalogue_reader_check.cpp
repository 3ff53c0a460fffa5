/*
 * Holds one record's reader to its catalogue schema. sample_of builds a conforming JSON sample for
 * each schema node, members_of pairs each declared field with its sample, and object_text
 * assembles object bodies, optionally leaving a key out or setting it to null.
 * check_reader_agrees_with_catalogue feeds these bodies, an array form, a short array and a bare
 * scalar through the reader. It asserts success or the exact serde-style message for each. The
 * reader returns compact JSON text, so two reads are compared as plain strings.
 */
#include "catalogue_reader_check.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <utility>

#include "qel/protocol/catalogue.hpp"

namespace qel::protocol::catalogue::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// A JSON text that fits `schema`: what a well-formed body would carry.
std::string sample_of(const ApiSchema& schema) {
  // References are resolved by stripping the components prefix, so
  // "#/components/schemas/LinkInput" recurses into the LinkInput record's schema.
  if (const auto* ref = schema.as_reference()) {
    const std::string_view name = std::string_view(ref->ref).substr(std::string_view("#/components/schemas/").size());
    // A generic string sample would not parse as a UUID, so Uuid references get a real UUID text.
    if (name == "Uuid") return "\"" + std::string(kUuidText) + "\"";
    auto target = record_schema(name);
    // A reference with no catalogue record yields "null".
    if (!target) return "null";
    return sample_of(target->schema);
  }
  // Only the first allOf branch is sampled.
  if (const auto* all = schema.as_allof()) return sample_of(all->items.at(0));
  if (const auto* arr = schema.as_array())
    return std::string("[").append(sample_of(*arr->items)).append(",").append(sample_of(*arr->items)).append("]");
  // Every other node is taken to be an object node.
  const ObjectNode& o = *schema.as_object();
  // Enums use their last listed value.
  if (o.enum_values) return json::to_compact(o.enum_values->back());
  switch (o.type) {
    case SchemaType::string: return "\"s\\u00e9\"";
    case SchemaType::integer: return "7";
    // Both values are exact in binary, so a float32 member writes back the same text.
    case SchemaType::number: return o.format == SchemaFormat::float32 ? "0.5" : "2.25";
    case SchemaType::boolean: return "true";
    case SchemaType::any_value: return R"({"k":[1,{"n":null}]})";
    case SchemaType::array: return "[]";
    // Only object types fall through to build a member map.
    case SchemaType::object: break;
  }
  std::string out = "{";
  for (const auto& p : o.properties) {
    // Compact form, for example {"a":7,"b":true}.
    if (out.size() > 1) out += ",";
    out += "\"" + p.name + "\":" + sample_of(p.schema);
  }
  return out + "}";
}

// References never count as nullable here.
bool nullable(const ApiSchema& s) {
  if (const auto* o = s.as_object()) return o->nullable;
  if (const auto* a = s.as_allof()) return a->nullable;
  if (const auto* a = s.as_array()) return a->nullable;
  return false;
}

// Members of `node` as (key, sample), in declaration order.
std::vector<std::pair<std::string, std::string>> members_of(std::string_view record, const ObjectNode& node) {
  std::vector<std::pair<std::string, std::string>> members;
  // Order comes from field_names, not the schema's property list, and every field name must have a
  // schema property.
  for (std::string_view name : field_names(record)) members.emplace_back(name, sample_of(*node.property(name)));
  return members;
}

// Uses ", " and ": " separators, unlike sample_of's compact output, so readers must accept
// whitespace.
std::string object_text(const std::vector<std::pair<std::string, std::string>>& members, std::string_view skip = {},
                        std::string_view null_key = {}) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (k == skip) continue;
    if (out.size() > 1) out += ", ";
    out += "\"" + k + "\": " + (k == null_key ? std::string("null") : v);
  }
  return out + "}";
}

}  // namespace

void check_reader_agrees_with_catalogue(const ReaderUnderTest& reader) {
  const std::string_view name = reader.name;
  SCOPED_TRACE(std::string(name));
  // The reader's expected text must name the struct, for example "struct BlockDto".
  EXPECT_EQ(reader.expected_text, "struct " + std::string(name));

  auto entry = record_schema(name);
  ASSERT_TRUE(entry);
  const ObjectNode& node = *entry->schema.as_object();
  // Reader keys must match the catalogue field names one for one, in order.
  EXPECT_THAT(reader.keys, ElementsAreArray(field_names(name)));

  const auto members = members_of(name, node);
  const std::string full = object_text(members);
  const auto from_object = reader.read(full);
  ASSERT_TRUE(from_object) << full << ": " << from_object.error().text();

  // The array form: every member's element, in declaration order.
  std::string array = "[";
  // Positional elements follow declaration order, matching the keys checked above.
  for (const auto& [k, v] : members) array += (array.size() > 1 ? "," : "") + v;
  array += "]";
  auto from_array = reader.read(array);
  ASSERT_TRUE(from_array) << array << ": " << from_array.error().text();
  // Both forms must produce the same compact text.
  EXPECT_EQ(*from_array, *from_object);
  if (!members.empty()) {
    std::string shorter = "[";
    for (std::size_t i = 0; i + 1 < members.size(); ++i) shorter += (i ? "," : "") + members[i].second;
    shorter += "]";
    auto r = reader.read(shorter);
    ASSERT_FALSE(r);
    // With 3 members the short array has 2, giving "invalid length 2, expected struct X with 3
    // elements".
    EXPECT_EQ(r.error().message, "invalid length " + std::to_string(members.size() - 1) + ", expected struct " +
                                     std::string(name) + " with " + std::to_string(members.size()) + " elements");
  }

  for (const auto& [key, value] : members) {
    // Each member is tested twice: left out, then set to null.
    const bool required = std::find(node.required.begin(), node.required.end(), key) != node.required.end();
    auto without = reader.read(object_text(members, key));
    if (required) {
      ASSERT_FALSE(without) << key;
      EXPECT_EQ(without.error().message, "missing field `" + key + "`");
    } else {
      EXPECT_TRUE(without) << key << ": " << without.error().text();
    }
    auto with_null = reader.read(object_text(members, {}, key));
    // Only schema-nullable members may take null; others must fail with a type error.
    if (nullable(*node.property(key))) {
      EXPECT_TRUE(with_null) << key << ": " << with_null.error().text();
    } else {
      ASSERT_FALSE(with_null) << key;
      EXPECT_THAT(with_null.error().message, StartsWith("invalid type: null, expected ")) << key;
    }
  }

  auto scalar = reader.read("5");
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().text(),
            "invalid type: integer `5`, expected struct " + std::string(name) + " at line 1 column 1");
}

}  // namespace qel::protocol::catalogue::test
