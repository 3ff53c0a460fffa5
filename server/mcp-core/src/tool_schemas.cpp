/*
 * Builds JSON Schema objects for tool arguments from a RecordInfo. Each field becomes a property
 * whose type and format follow its kind, with an optional description and default. Fields without
 * a default go into a "required" array that is kept sorted and free of repeats. input_schema_for
 * adds "$schema" and "title" to that object; empty_input_schema serves tools that read no record.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "mcp_core/tools.hpp"

namespace qel::core {
namespace {

using protocol::mcp::FieldInfo;
using protocol::mcp::FieldKind;

// Uuid gives a string with format "uuid", Text a plain string, and Unsigned an integer with format
// "uint" and minimum 0.0.
json::Object property_schema_of(FieldKind kind) {
  json::Object p;
  switch (kind) {
    case FieldKind::Uuid:
      p.insert_or_assign("format", "uuid");
      p.insert_or_assign("type", "string");
      break;
    case FieldKind::Text: p.insert_or_assign("type", "string"); break;
    case FieldKind::Unsigned:
      p.insert_or_assign("format", "uint");
      // A floating-point zero, written 0.0, unlike the integer default.
      p.insert_or_assign("minimum", 0.0);
      p.insert_or_assign("type", "integer");
      break;
  }
  return p;
}

}  // namespace

json::Object empty_input_schema() {
  json::Object s;
  s.insert_or_assign("properties", json::Object{});
  s.insert_or_assign("type", "object");
  return s;
}

// Empty text leaves the schema without a "description" member.
json::Object set_schema_description(json::Object schema, std::string_view text) {
  if (!text.empty()) schema.insert_or_assign("description", text);
  return schema;
}

json::Object set_schema_default(json::Object schema, std::optional<json::Value> value) {
  if (value) schema.insert_or_assign("default", std::move(*value));
  return schema;
}

// Creates "properties" or "required" when either is missing or of the wrong type. A property of a
// name already present is replaced. Fields with a default are never added to "required".
void add_argument_property(json::Object& schema, std::string_view name, bool has_default, json::Object property) {
  json::Value* props = schema.find("properties");
  if (props == nullptr || !props->is_object()) {
    schema.insert_or_assign("properties", json::Object{});
    props = schema.find("properties");
  }
  props->as_object().insert_or_assign(std::string(name), std::move(property));
  if (has_default) return;

  json::Value* req = schema.find("required");
  if (req == nullptr || !req->is_array()) {
    schema.insert_or_assign("required", json::Array{});
    req = schema.find("required");
  }
  json::Array& names = req->as_array();
  // A binary search finds the sorted slot: with ["id","query"], adding "limit" inserts it between
  // the two.
  auto at = std::lower_bound(names.begin(), names.end(), name,
                             [](const json::Value& v, std::string_view n) { return v.as_string() < n; });
  // A name already listed is not inserted a second time.
  if (at == names.end() || at->as_string() != name) names.emplace(at, name);
}

// "required" comes out sorted whatever the order of the record's fields.
json::Object argument_schema(const protocol::mcp::RecordInfo& record) {
  json::Object schema;
  schema.insert_or_assign("type", "object");
  for (const FieldInfo& field : record.fields) {
    json::Object property = set_schema_description(property_schema_of(field.kind), field.description);
    std::optional<json::Value> default_value;
    if (field.default_value) default_value = json::Value(*field.default_value);
    property = set_schema_default(std::move(property), std::move(default_value));
    add_argument_property(schema, field.name, field.default_value.has_value(), std::move(property));
  }
  return schema;
}

// The root schema also carries the record's name as its title.
json::Object input_schema_for(const protocol::mcp::RecordInfo& record) {
  json::Object root = argument_schema(record);
  root.insert_or_assign("$schema", kDraft07MetaSchema);
  root.insert_or_assign("title", record.name);
  return root;
}

}  // namespace qel::core
