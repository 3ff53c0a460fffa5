/*
 * Builds schema nodes in the OpenAPI components style: plain object nodes, "$ref" references,
 * allOf wrappers and arrays. It then writes them out as compact JSON. The builder methods are
 * rvalue-qualified, so each is called on a temporary or a std::move'd node and hands the node
 * back, and callers reassign the result. Every property adder goes through put_property, which
 * keeps properties sorted by name. property() and operator== depend on that order.
 * write_schema_json picks the writer from the ApiSchema alternative and recurses through
 * properties, allOf items and array items, and every key order it writes is fixed.
 */
#include <algorithm>

#include "qel/protocol/catalogue_schema.hpp"

namespace qel::protocol::catalogue {

namespace {

// For example, schema_reference("LinkInput") gives "#/components/schemas/LinkInput".
constexpr std::string_view kComponentsPrefix = "#/components/schemas/";

// Keeps the map sorted; a second property of the same name replaces the first.
void put_property(std::vector<SchemaProperty>& properties, std::string name, ApiSchema node) {
  // The binary search needs properties already sorted by name, and inserting at the position it
  // returns keeps them sorted. Adding "name" and then "color" leaves the order color, name.
  auto it = std::lower_bound(properties.begin(), properties.end(), std::string_view(name),
                             [](const SchemaProperty& p, std::string_view n) { return std::string_view(p.name) < n; });
  // A repeated name overwrites the schema in place, so a property never appears twice and the
  // later call wins.
  if (it != properties.end() && it->name == name) {
    it->schema = std::move(node);
  } else {
    properties.insert(it, SchemaProperty{std::move(name), std::move(node)});
  }
}

}  // namespace

// ---- Object nodes ------------------------------------------------------------

ObjectNode new_object_schema(SchemaType type) {
  ObjectNode node;
  node.type = type;
  return node;
}

// The && qualifier means a named node must be moved in, as in std::move(node).with_format(f).
ObjectNode ObjectNode::with_format(SchemaFormat f) && {
  format = f;
  return std::move(*this);
}

ObjectNode ObjectNode::with_description(std::optional<std::string> text) && {
  description = std::move(text);
  return std::move(*this);
}

// Each text becomes its own json::Value, and the order given is the order written under "enum".
ObjectNode ObjectNode::with_enum_values(std::span<const std::string_view> texts) && {
  enum_values = enum_values_from_texts(texts);
  return std::move(*this);
}

// The four property adders differ only in the node type they accept. Each one goes through
// put_property, so the order of calls never affects the output.
ObjectNode ObjectNode::with_property(std::string name, ObjectNode node) && {
  put_property(properties, std::move(name), std::move(node));
  return std::move(*this);
}

ObjectNode ObjectNode::with_reference_property(std::string name, ReferenceNode node) && {
  put_property(properties, std::move(name), std::move(node));
  return std::move(*this);
}

ObjectNode ObjectNode::with_nullable_reference_property(std::string name, AllOfNode node) && {
  put_property(properties, std::move(name), std::move(node));
  return std::move(*this);
}

ObjectNode ObjectNode::with_array_property(std::string name, ArrayNode node) && {
  put_property(properties, std::move(name), std::move(node));
  return std::move(*this);
}

// Names are appended in call order, with no check for duplicates and no check that a property of
// that name exists.
ObjectNode ObjectNode::with_required(std::string name) && {
  required.push_back(std::move(name));
  return std::move(*this);
}

// The binary search is valid only because every insertion goes through put_property. The returned
// pointer points into the vector, so adding a later property can invalidate it. Returns nullptr
// when no property has the name.
const ApiSchema* ObjectNode::property(std::string_view name) const {
  auto it = std::lower_bound(properties.begin(), properties.end(), name,
                             [](const SchemaProperty& p, std::string_view n) { return std::string_view(p.name) < n; });
  return it != properties.end() && it->name == name ? &it->schema : nullptr;
}

// Properties are kept sorted, so two nodes that got the same properties in different orders
// compare equal. The required lists must match in order.
bool operator==(const ObjectNode& a, const ObjectNode& b) {
  return a.type == b.type && a.format == b.format && a.description == b.description && a.enum_values == b.enum_values &&
         a.required == b.required && a.properties == b.properties && a.nullable == b.nullable && a.minimum == b.minimum;
}

// The values come out in the same order as the input texts, and an empty span gives an empty
// vector.
std::vector<json::Value> enum_values_from_texts(std::span<const std::string_view> texts) {
  std::vector<json::Value> values;
  values.reserve(texts.size());
  for (std::string_view t : texts) values.emplace_back(t);
  return values;
}

// ---- References, allOf and arrays --------------------------------------------

ReferenceNode schema_reference(std::string_view record_name) {
  std::string ref(kComponentsPrefix);
  ref.append(record_name);
  return ReferenceNode{std::move(ref)};
}

AllOfNode new_allof_schema() { return AllOfNode{}; }

AllOfNode AllOfNode::with_allof_item(ApiSchema item) && {
  items.push_back(std::move(item));
  return std::move(*this);
}

bool operator==(const AllOfNode& a, const AllOfNode& b) { return a.items == b.items && a.nullable == b.nullable; }

ArrayNode new_array_schema() { return ArrayNode{}; }

// std::unique_ptr cannot be copied, so this copy makes a new ApiSchema from the source's items,
// and copies end up sharing no nodes. A null items pointer stays null.
ArrayNode::ArrayNode(const ArrayNode& other)
    : items(other.items ? std::make_unique<ApiSchema>(*other.items) : nullptr), nullable(other.nullable) {}

// The copy is built in a temporary before *this changes, so if that copy throws, the target is
// left as it was. Self-assignment skips the copy.
ArrayNode& ArrayNode::operator=(const ArrayNode& other) {
  if (this != &other) *this = ArrayNode(other);
  return *this;
}

ArrayNode::~ArrayNode() = default;

// Replaces any items set before, and the array then owns the new one.
ArrayNode ArrayNode::with_array_items(ApiSchema item) && {
  items = std::make_unique<ApiSchema>(std::move(item));
  return std::move(*this);
}

// Two arrays with no items are equal. An array with items never equals one without, and otherwise
// the items are compared deeply.
bool operator==(const ArrayNode& a, const ArrayNode& b) {
  if (a.nullable != b.nullable || bool(a.items) != bool(b.items)) return false;
  return !a.items || *a.items == *b.items;
}

// ---- JSON form -------------------------------------------------------------

std::string_view type_name(SchemaType type) {
  switch (type) {
    case SchemaType::object: return "object";
    case SchemaType::any_value: return "";
    case SchemaType::string: return "string";
    case SchemaType::integer: return "integer";
    case SchemaType::number: return "number";
    case SchemaType::boolean: return "boolean";
    case SchemaType::array: return "array";
  }
  return "";
}

// float32 and float64 map to the OpenAPI format names "float" and "double", not to the enumerator
// spellings.
std::string_view format_name(SchemaFormat format) {
  switch (format) {
    case SchemaFormat::int32: return "int32";
    case SchemaFormat::int64: return "int64";
    case SchemaFormat::float32: return "float";
    case SchemaFormat::float64: return "double";
  }
  return "";
}

namespace {

// Writes `"key":` with the separating comma when a member came before.
class MemberWriter {
 public:
  // The constructor writes the opening brace, and close() must be called to write the closing one.
  // key() returns the same string so the caller can append the value right after the colon.
  explicit MemberWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::write_string(out_, k);
    out_.push_back(':');
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Keys come out in a fixed order: type, format, description, enum, required, properties, nullable,
// minimum. TagDto, for example, gives
// {"type":"object","required":["name"],"properties":{"color":{"type":"string","nullable":true},"name":{"type":"string"}}}.
// The properties are in name order, while "required" keeps the order the names were added.
void write_object_node(std::string& out, const ObjectNode& n) {
  MemberWriter w(out);
  if (n.type != SchemaType::any_value) json::write_string(w.key("type"), type_name(n.type));
  if (n.format) json::write_string(w.key("format"), format_name(*n.format));
  if (n.description) json::write_string(w.key("description"), *n.description);
  if (n.enum_values) {
    std::string& o = w.key("enum");
    o.push_back('[');
    for (std::size_t i = 0; i < n.enum_values->size(); ++i) {
      if (i) o.push_back(',');
      json::write_compact(o, (*n.enum_values)[i]);
    }
    o.push_back(']');
  }
  if (!n.required.empty()) {
    std::string& o = w.key("required");
    o.push_back('[');
    for (std::size_t i = 0; i < n.required.size(); ++i) {
      if (i) o.push_back(',');
      json::write_string(o, n.required[i]);
    }
    o.push_back(']');
  }
  if (!n.properties.empty()) {
    // The nested writer appends to the same output string just after "properties":, and it must be
    // closed before the outer writer adds more keys.
    MemberWriter props(w.key("properties"));
    for (const SchemaProperty& p : n.properties) write_schema_json(props.key(p.name), p.schema);
    props.close();
  }
  if (n.nullable) w.key("nullable").append("true");
  if (n.minimum) json::write_f64(w.key("minimum"), *n.minimum);
  w.close();
}

}  // namespace

// Each alternative is written by its own branch. A reference becomes {"$ref":"..."}, and an allOf
// or an array recurses into its items through this same function.
void write_schema_json(std::string& out, const ApiSchema& schema) {
  if (const auto* r = schema.as_reference()) {
    MemberWriter w(out);
    json::write_string(w.key("$ref"), r->ref);
    w.close();
  } else if (const auto* o = schema.as_object()) {
    write_object_node(out, *o);
  } else if (const auto* a = schema.as_allof()) {
    MemberWriter w(out);
    std::string& list = w.key("allOf");
    list.push_back('[');
    for (std::size_t i = 0; i < a->items.size(); ++i) {
      if (i) list.push_back(',');
      write_schema_json(list, a->items[i]);
    }
    list.push_back(']');
    if (a->nullable) w.key("nullable").append("true");
    w.close();
  } else if (const auto* arr = schema.as_array()) {
    MemberWriter w(out);
    json::write_string(w.key("type"), "array");
    // An array without items yet is still a valid node: "{}" accepts any item.
    if (arr->items) {
      write_schema_json(w.key("items"), *arr->items);
    } else {
      w.key("items").append("{}");
    }
    if (arr->nullable) w.key("nullable").append("true");
    w.close();
  }
}

// A convenience wrapper that writes into a fresh string, for callers that don't keep a buffer.
std::string schema_json(const ApiSchema& schema) {
  std::string out;
  write_schema_json(out, schema);
  return out;
}

}  // namespace qel::protocol::catalogue
