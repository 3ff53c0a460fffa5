// An OpenAPI 3.0 schema model: just the node forms and members that the REST
// interface's record catalogue uses, with the steps that build them and the
// JSON form that documents them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel/protocol/json.hpp"

namespace qel::protocol::catalogue {

// `any_value` has no JSON type name: its JSON form carries no "type" member.
enum class SchemaType { object, any_value, string, integer, number, boolean, array };
// JSON names: "int32", "int64", "float", "double".
enum class SchemaFormat { int32, int64, float32, float64 };

struct ApiSchema;
struct SchemaProperty;
struct AllOfNode;
struct ArrayNode;

// "#/components/schemas/" followed by a record name, and nothing else.
struct ReferenceNode {
  std::string ref;
  friend bool operator==(const ReferenceNode&, const ReferenceNode&) = default;
};

// The general schema. Only these members are ever set; the building steps
// take the node by value and give it back changed, so that a record reads as
// one chain of steps.
struct ObjectNode {
  SchemaType type = SchemaType::object;
  std::optional<SchemaFormat> format;
  std::optional<std::string> description;
  std::optional<std::vector<json::Value>> enum_values;
  // In order of appending: the order in which the record declares its fields.
  std::vector<std::string> required;
  // Sorted by name, bytewise ascending, whatever the order of adding.
  std::vector<SchemaProperty> properties;
  bool nullable = false;
  std::optional<double> minimum;

  ObjectNode with_format(SchemaFormat f) &&;
  ObjectNode with_description(std::optional<std::string> text) &&;
  ObjectNode with_enum_values(std::span<const std::string_view> texts) &&;
  ObjectNode with_property(std::string name, ObjectNode node) &&;
  ObjectNode with_reference_property(std::string name, ReferenceNode node) &&;
  ObjectNode with_nullable_reference_property(std::string name, AllOfNode node) &&;
  ObjectNode with_array_property(std::string name, ArrayNode node) &&;
  ObjectNode with_required(std::string name) &&;

  // The property's node, or null when there is none of that name.
  const ApiSchema* property(std::string_view name) const;

  friend bool operator==(const ObjectNode&, const ObjectNode&);
};

// Used for an optional reference, which cannot carry nullable itself.
struct AllOfNode {
  std::vector<ApiSchema> items;
  bool nullable = false;

  AllOfNode with_allof_item(ApiSchema item) &&;

  friend bool operator==(const AllOfNode&, const AllOfNode&);
};

struct ArrayNode {
  ArrayNode() = default;
  ArrayNode(const ArrayNode& other);
  ArrayNode(ArrayNode&&) noexcept = default;
  ArrayNode& operator=(const ArrayNode& other);
  ArrayNode& operator=(ArrayNode&&) noexcept = default;
  ~ArrayNode();

  // Null until with_array_items.
  std::unique_ptr<ApiSchema> items;
  bool nullable = false;

  ArrayNode with_array_items(ApiSchema item) &&;

  friend bool operator==(const ArrayNode&, const ArrayNode&);
};

struct ApiSchema {
  std::variant<ReferenceNode, ObjectNode, AllOfNode, ArrayNode> node;

  // Defined below SchemaProperty: clang instantiates the variant's
  // constructor here, and ObjectNode's vector needs SchemaProperty complete.
  ApiSchema(ReferenceNode n);
  ApiSchema(ObjectNode n);
  ApiSchema(AllOfNode n);
  ApiSchema(ArrayNode n);

  const ReferenceNode* as_reference() const { return std::get_if<ReferenceNode>(&node); }
  const ObjectNode* as_object() const { return std::get_if<ObjectNode>(&node); }
  const AllOfNode* as_allof() const { return std::get_if<AllOfNode>(&node); }
  const ArrayNode* as_array() const { return std::get_if<ArrayNode>(&node); }

  friend bool operator==(const ApiSchema&, const ApiSchema&) = default;
};

struct SchemaProperty {
  std::string name;
  ApiSchema schema;
  friend bool operator==(const SchemaProperty&, const SchemaProperty&) = default;
};

inline ApiSchema::ApiSchema(ReferenceNode n) : node(std::move(n)) {}
inline ApiSchema::ApiSchema(ObjectNode n) : node(std::move(n)) {}
inline ApiSchema::ApiSchema(AllOfNode n) : node(std::move(n)) {}
inline ApiSchema::ApiSchema(ArrayNode n) : node(std::move(n)) {}

// A node of the given type with every member unset and nullable false.
ObjectNode new_object_schema(SchemaType type);
ReferenceNode schema_reference(std::string_view record_name);
AllOfNode new_allof_schema();
ArrayNode new_array_schema();
// Each text becomes a JSON string, in the order given.
std::vector<json::Value> enum_values_from_texts(std::span<const std::string_view> texts);

std::string_view type_name(SchemaType type);  // empty for any_value
std::string_view format_name(SchemaFormat format);

// The OpenAPI JSON form, compact, members in OpenAPI order rather than
// sorted: an object node writes "type", "format", "description", "enum",
// "required", "properties", "nullable", "minimum", each only when set (an
// empty required list or property map and a false nullable are not set).
void write_schema_json(std::string& out, const ApiSchema& schema);
std::string schema_json(const ApiSchema& schema);

}  // namespace qel::protocol::catalogue
