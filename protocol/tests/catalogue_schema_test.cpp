/*
 * Checks two things: the schema builder model and the catalogue of named record schemas built from
 * it. The model tests build ObjectNode, AllOfNode, ArrayNode and reference values with the with_*
 * builders and compare their schema_json output and member ordering. The catalogue tests look up
 * entries through record_schema, record_schemas and record_names, and check property order,
 * required lists, nullability, references, minimums and description bytes. Three helpers reduce an
 * entry to its object node so table-driven cases can compare plain vectors. The dump_catalogue
 * text is compared both with a golden file and with the output of a separate dump program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "qel/protocol/catalogue.hpp"
#include "qel/protocol/catalogue_schema.hpp"
#include "qel_testing/files.hpp"

namespace qel::protocol::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Looks an entry up by name. A missing entry records a non-fatal failure and yields an empty
// ObjectNode, so the calling test goes on and its later checks fail on empty lists rather than
// dereferencing null. An entry that exists but is not an object also yields an empty node, without
// a failure of its own.
ObjectNode object_of(std::string_view name) {
  auto entry = record_schema(name);
  if (!entry) ADD_FAILURE() << "no entry " << name;
  if (!entry || !entry->schema.as_object()) return ObjectNode{};
  return *entry->schema.as_object();
}

// Keeps the stored property order, which the model keeps sorted, so the result can be matched
// directly against an expected sequence.
std::vector<std::string> property_names(const ObjectNode& node) {
  std::vector<std::string> names;
  for (const auto& p : node.properties) names.push_back(p.name);
  return names;
}

// Linear search of the required list; list order does not matter here, only membership.
bool is_required(const ObjectNode& node, std::string_view name) {
  return std::find(node.required.begin(), node.required.end(), name) != node.required.end();
}

// ---- The model ---------------------------------------------------------------

TEST(SchemaModel, PropertiesSortedBytewiseAndRequiredKeptInAppendOrder) {
  // Properties are inserted out of order and with mixed case, and required names are appended
  // between them, to separate the two orderings.
  ObjectNode node = new_object_schema(SchemaType::object)
                        .with_property("b", new_object_schema(SchemaType::string))
                        .with_required("b")
                        .with_property("B", new_object_schema(SchemaType::integer))
                        .with_required("B")
                        .with_property("a_z", new_object_schema(SchemaType::boolean))
                        .with_property("a", new_object_schema(SchemaType::number))
                        .with_required("a");
  // Bytewise order puts uppercase "B" before every lowercase name, and a name before any longer
  // name it prefixes, so "a" precedes "a_z".
  EXPECT_THAT(property_names(node), ElementsAre("B", "a", "a_z", "b"));
  // Required names stay in the order with_required was called, unlike properties.
  EXPECT_THAT(node.required, ElementsAre("b", "B", "a"));
}

TEST(SchemaModel, AddingAPropertyAgainReplacesIt) {
  // Both builder calls use the name "x", so the second must replace the first rather than add a
  // duplicate.
  ObjectNode node = new_object_schema(SchemaType::object)
                        .with_property("x", new_object_schema(SchemaType::string))
                        .with_reference_property("x", schema_reference("Uuid"));
  ASSERT_EQ(node.properties.size(), 1u);
  // The serialized property is the reference, which shows the later call won.
  EXPECT_EQ(schema_json(node), R"({"type":"object","properties":{"x":{"$ref":"#/components/schemas/Uuid"}}})");
}

TEST(SchemaModel, JsonForms) {
  ObjectNode full = new_object_schema(SchemaType::integer)
                        .with_format(SchemaFormat::int64)
                        .with_description("d \"q\" | →")
                        .with_property("p", new_object_schema(SchemaType::string))
                        .with_required("p");
  // These members are set directly because the chain offers no builder for them here; they must
  // still appear in the JSON at their fixed positions.
  full.nullable = true;
  full.minimum = 0;
  const std::string_view texts[] = {"one", "two"};
  // with_enum_values is called on an rvalue, so the node is moved through the builder and assigned
  // back.
  full = std::move(full).with_enum_values(texts);

  // The copy differs only in nullable, which shows the "nullable" member is written only when
  // true.
  AllOfNode plain_allof = new_allof_schema().with_allof_item(schema_reference("Uuid"));
  AllOfNode nullable_allof = plain_allof;
  nullable_allof.nullable = true;

  // The first case fixes the full member order: type, format, description, enum, required,
  // properties, nullable, minimum. A minimum assigned as integer 0 is written as the float 0.0.
  struct Case {
    const char* what;
    ApiSchema schema;
    const char* json;
  } cases[] = {
      {"members in OpenAPI order", full,
       R"({"type":"integer","format":"int64","description":"d \"q\" | →","enum":["one","two"],)"
       R"("required":["p"],"properties":{"p":{"type":"string"}},"nullable":true,"minimum":0.0})"},
      {"empty object node", new_object_schema(SchemaType::object), R"({"type":"object"})"},
      {"any value has no type", new_object_schema(SchemaType::any_value), "{}"},
      {"reference", schema_reference("LinkInput"), R"({"$ref":"#/components/schemas/LinkInput"})"},
      {"allOf without nullable", plain_allof, R"({"allOf":[{"$ref":"#/components/schemas/Uuid"}]})"},
      {"allOf with nullable", nullable_allof, R"({"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true})"},
      {"array", new_array_schema().with_array_items(new_object_schema(SchemaType::string)),
       R"({"type":"array","items":{"type":"string"}})"},
      {"formats", new_object_schema(SchemaType::number).with_format(SchemaFormat::float32),
       R"({"type":"number","format":"float"})"},
  };
  // The case label is streamed so a failure names which form broke.
  for (const auto& c : cases) EXPECT_EQ(schema_json(c.schema), c.json) << c.what;
}

TEST(SchemaModel, CopiesAreDeep) {
  // items is reached through ->, so the copy must own its own item node for the change through b
  // to leave a untouched.
  ArrayNode a = new_array_schema().with_array_items(new_object_schema(SchemaType::string));
  ArrayNode b = a;
  std::get<ObjectNode>(b.items->node).nullable = true;
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.items->as_object()->nullable);
}

// ---- The catalogue -------------------------------------------------------------

TEST(Catalogue, DumpMatchesGolden) {
  // The golden file sits under the test data directory. An empty read is rejected first so that a
  // missing file cannot pass as an empty dump.
  const std::string golden = qel::testing::read_file(std::string(QEL_TEST_DATA_DIR) + "/catalogue.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump_catalogue(), golden);
}

TEST(Catalogue, DumpProgramPrintsTheCatalogue) {
  // Runs the dump program through a shell pipe. The pclose deleter closes it if an ASSERT returns
  // early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(QEL_CATALOGUE_DUMP, "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  // The pointer is released before pclose so the deleter does not close the stream a second time;
  // the program must exit with status 0.
  EXPECT_EQ(pclose(pipe.release()), 0);
  EXPECT_EQ(out, dump_catalogue());
}

TEST(Catalogue, NamesAreUniqueAndEachEntryCarriesItsName) {
  const auto names = record_names();
  // The catalogue holds exactly 62 records, so adding or removing one means updating this count.
  EXPECT_EQ(names.size(), 62u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  const auto entries = record_schemas();
  ASSERT_EQ(entries.size(), names.size());
  // record_schemas must return entries in the same order as record_names.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(entries[i].name, names[i]);
}

TEST(Catalogue, ReferencedNames) {
  // ApiErrorCode and LinkInput are defined; Uuid is referred to but not defined.
  EXPECT_TRUE(record_schema("ApiErrorCode"));
  EXPECT_TRUE(record_schema("LinkInput"));
  // Uuid is only a reference target, not a record. Lookup is case-sensitive, so "notesquery"
  // misses even though "NotesQuery" exists.
  EXPECT_FALSE(record_schema("Uuid"));
  EXPECT_FALSE(record_schema("notesquery"));
}

TEST(Catalogue, EachCallBuildsAFreshNode) {
  auto first = record_schema("BoardResponse");
  ASSERT_TRUE(first);
  // Clearing the required list on one result must not reach the next lookup, which still reports 5
  // names, so each call builds its own node.
  std::get<ObjectNode>(first->schema.node).required.clear();
  EXPECT_EQ(object_of("BoardResponse").required.size(), 5u);
}

TEST(Catalogue, PropertiesSortedRequiredInDeclarationOrder) {
  struct Case {
    const char* record;
    std::vector<std::string> properties;
    std::vector<std::string> required;
  } cases[] = {
      {"BoardResponse",
       {"created_at", "id", "identity_id", "name", "position"},
       {"id", "identity_id", "name", "position", "created_at"}},
      {"ShareEntry",
       {"created_at", "permission", "public_key_x25519", "shared_with_id", "shared_with_name"},
       {"shared_with_id", "created_at", "permission"}},
      {"NoteMetadata",
       {"blob_key", "board_id", "color", "created_at", "encrypted", "id", "is_journal", "journal_date", "note_type",
        "position", "schema_version", "shared", "size", "snippet", "title_b64", "updated_at"},
       {"id", "note_type", "color", "board_id", "position", "blob_key", "size", "created_at", "updated_at", "encrypted",
        "schema_version"}},
      {"BlockDto",
       {"block_type", "collapsed", "content", "created_at", "id", "metadata", "note_id", "parent_block_id", "position",
        "updated_at"},
       {"id", "note_id", "position", "block_type", "content", "collapsed", "created_at", "updated_at"}},
  };
  for (const auto& c : cases) {
    // Properties are expected sorted bytewise, while required names keep the order the record
    // declares them in.
    ObjectNode node = object_of(c.record);
    EXPECT_THAT(property_names(node), ElementsAreArray(c.properties)) << c.record;
    EXPECT_THAT(node.required, ElementsAreArray(c.required)) << c.record;
  }
}

TEST(Catalogue, EmptyRequiredListIsLeftOut) {
  // Records whose object node has properties but an empty required list; for these the "required"
  // member must be absent from the JSON rather than written as an empty array.
  const char* none_required[] = {"PutTagBody",     "CreateInviteBody", "RelatedQuery",  "PatchNoteBody",
                                 "PatchTitleBody", "PatchBoardBody",   "PatchBlockBody"};
  for (const char* name : none_required) {
    ObjectNode node = object_of(name);
    EXPECT_TRUE(node.required.empty()) << name;
    EXPECT_FALSE(node.properties.empty()) << name;
    EXPECT_THAT(schema_json(node), Not(HasSubstr("\"required\""))) << name;
  }
  // Every other object record has a required list and writes it.
  for (const auto& e : record_schemas()) {
    const ObjectNode* node = e.schema.as_object();
    // Every catalogue entry is an ObjectNode at top level, including enumerations such as
    // ApiErrorCode.
    ASSERT_TRUE(node) << e.name;
    // Non-object types, such as string enumerations, and records with required names are skipped;
    // any object left must be in the table above.
    if (node->type != SchemaType::object || !node->required.empty()) continue;
    EXPECT_THAT(none_required, ::testing::Contains(::testing::StrEq(e.name)));
  }
}

TEST(Catalogue, OptionalUuidsAreNullableAllOfOfOneReference) {
  struct Case {
    const char* record;
    const char* field;
  } nullable_refs[] = {
      {"CreatePageBody", "note_id"},
      {"RelatedQuery", "note_id"},
      {"MoveBlockBody", "new_parent_id"},
      {"CreateBlockBody", "parent_id"},
  };
  // An optional identifier is an allOf of one Uuid reference with nullable set on the allOf, and
  // it is never required.
  for (const auto& c : nullable_refs) {
    ObjectNode node = object_of(c.record);
    const ApiSchema* p = node.property(c.field);
    ASSERT_TRUE(p) << c.record << "." << c.field;
    const AllOfNode* all = p->as_allof();
    ASSERT_TRUE(all) << c.record << "." << c.field;
    EXPECT_TRUE(all->nullable);
    ASSERT_EQ(all->items.size(), 1u);
    ASSERT_TRUE(all->items[0].as_reference());
    EXPECT_EQ(all->items[0].as_reference()->ref, "#/components/schemas/Uuid");
    EXPECT_FALSE(is_required(node, c.field));
    EXPECT_EQ(schema_json(*p), R"({"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true})");
  }

  struct Plain {
    const char* record;
    const char* field;
    const char* target;
  } plain_refs[] = {
      {"ReconcileTitleBody", "note_id", "Uuid"},    {"UpsertBody", "block_id", "Uuid"},
      {"NotesQuery", "board_id", "Uuid"},           {"ReorderItem", "note_id", "Uuid"},
      {"CreateNoteBody", "board_id", "Uuid"},       {"SetBlockPermissionBody", "identity_id", "Uuid"},
      {"ApiErrorResponse", "code", "ApiErrorCode"},
  };
  // A required identifier is a bare reference with no allOf wrapper.
  for (const auto& c : plain_refs) {
    ObjectNode node = object_of(c.record);
    const ApiSchema* p = node.property(c.field);
    ASSERT_TRUE(p && p->as_reference()) << c.record << "." << c.field;
    EXPECT_EQ(p->as_reference()->ref, std::string("#/components/schemas/") + c.target);
    EXPECT_TRUE(is_required(node, c.field)) << c.record << "." << c.field;
  }

  // Identifiers that are plain texts, not references.
  for (auto [rec, field] : {std::pair{"NoteMetadata", "board_id"},
                            {"BlockDto", "parent_block_id"},
                            {"BlockPermissionDto", "identity_id"},
                            {"RegisterDeviceBody", "identity_id"}}) {
    const ObjectNode node = object_of(rec);
    const ApiSchema* p = node.property(field);
    // These identifiers are plain string objects, not references to Uuid.
    ASSERT_TRUE(p && p->as_object()) << rec << "." << field;
    EXPECT_EQ(p->as_object()->type, SchemaType::string);
  }
}

TEST(Catalogue, DetailsIsAnyValueWithoutTypeMember) {
  ObjectNode node = object_of("ApiErrorResponse");
  const ApiSchema* details = node.property("details");
  ASSERT_TRUE(details && details->as_object());
  EXPECT_EQ(details->as_object()->type, SchemaType::any_value);
  EXPECT_FALSE(is_required(node, "details"));
  // The any_value type writes no "type" member at all, leaving only description and nullable.
  EXPECT_EQ(schema_json(*details),
            R"({"description":"Optional machine-readable details (validation errors, etc.).","nullable":true})");
}

TEST(Catalogue, MinimumZeroOnlyOnUnsignedFields) {
  std::set<std::string> with_minimum;
  for (const auto& e : record_schemas()) {
    // Only properties whose schema is an object node can carry a minimum; references, allOf and
    // arrays give null from as_object and are passed over.
    for (const auto& p : e.schema.as_object()->properties) {
      const ObjectNode* o = p.schema.as_object();
      if (o && o->minimum) {
        EXPECT_EQ(*o->minimum, 0.0);
        with_minimum.insert(e.name + "." + p.name);
      }
    }
  }
  // std::set keeps the names sorted, so the expected pair is in alphabetical order.
  EXPECT_THAT(with_minimum, ElementsAre("CreatePageResponse.reconciled", "RelatedQuery.top_k"));
  EXPECT_EQ(schema_json(*object_of("CreatePageResponse").property("reconciled")),
            R"({"type":"integer","format":"int64","minimum":0.0})");
  // top_k is nullable and carries a minimum, but has no format, unlike reconciled.
  EXPECT_EQ(schema_json(*object_of("RelatedQuery").property("top_k")),
            R"({"type":"integer","nullable":true,"minimum":0.0})");
}

TEST(Catalogue, NoteMetadataFlagsAreNeitherRequiredNorNullable) {
  ObjectNode node = object_of("NoteMetadata");
  struct Case {
    const char* field;
    bool required;
    bool nullable;
  } cases[] = {
      {"shared", false, false}, {"is_journal", false, false}, {"encrypted", true, false},
      {"snippet", false, true}, {"title_b64", false, true},   {"journal_date", false, true},
  };
  // Each flag's required and nullable state is checked against the table; only "encrypted" is
  // required here.
  for (const auto& c : cases) {
    const ApiSchema* p = node.property(c.field);
    ASSERT_TRUE(p && p->as_object()) << c.field;
    EXPECT_EQ(is_required(node, c.field), c.required) << c.field;
    EXPECT_EQ(p->as_object()->nullable, c.nullable) << c.field;
  }
  // Everywhere else a field is either required or nullable.
  for (const auto& e : record_schemas()) {
    const ObjectNode* rec = e.schema.as_object();
    for (const auto& p : rec->properties) {
      // The two NoteMetadata flags are the only fields allowed to be both optional and
      // non-nullable.
      if (e.name == "NoteMetadata" && (p.name == "shared" || p.name == "is_journal")) continue;
      // Nullability is read from whichever node kind the property holds; a bare reference counts
      // as not nullable.
      bool nullable = p.schema.as_object()  ? p.schema.as_object()->nullable
                      : p.schema.as_allof() ? p.schema.as_allof()->nullable
                      : p.schema.as_array() ? p.schema.as_array()->nullable
                                            : false;
      // Every other field is exactly one of required or nullable, never both and never neither.
      EXPECT_NE(is_required(*rec, p.name), nullable) << e.name << "." << p.name;
    }
  }
}

TEST(Catalogue, ErrorCodeEnumeration) {
  auto entry = record_schema("ApiErrorCode");
  ASSERT_TRUE(entry && entry->schema.as_object());
  const ObjectNode& node = *entry->schema.as_object();
  // The error code is a string enumeration, so it has no properties and no required list.
  EXPECT_EQ(node.type, SchemaType::string);
  EXPECT_TRUE(node.properties.empty());
  EXPECT_TRUE(node.required.empty());
  ASSERT_TRUE(node.enum_values);
  // The enumeration order is checked, not just the set of values.
  EXPECT_THAT(*node.enum_values, ElementsAre("unauthorized", "forbidden", "not_found", "bad_request", "conflict",
                                             "validation_failed", "rate_limited", "internal"));
  EXPECT_EQ(node.description,
            "Stable error codes returned by the qel API. Clients should switch on\n"
            "the `code` field; the `message` is for humans and may change.");
}

TEST(Catalogue, LinksIsARequiredArrayOfLinkInput) {
  ObjectNode node = object_of("PutLinksBody");
  const ApiSchema* links = node.property("links");
  ASSERT_TRUE(links && links->as_array());
  // The array itself is not nullable, and its items are references to LinkInput.
  EXPECT_FALSE(links->as_array()->nullable);
  ASSERT_TRUE(links->as_array()->items && links->as_array()->items->as_reference());
  EXPECT_EQ(links->as_array()->items->as_reference()->ref, "#/components/schemas/LinkInput");
  EXPECT_THAT(node.required, ElementsAre("links"));
}

// Descriptions are compared byte for byte, including multi-byte UTF-8 written as hex escapes.
// Literals are split after an escape because \x keeps consuming hex digits, so "\xE2\x80\x9340"
// would swallow "40" and "\x92AES" would swallow "A".
TEST(Catalogue, DescriptionsKeepTheirBytes) {
  struct Case {
    const char* record;
    const char* field;
    const char* description;
  } cases[] = {
      {"PutBekBody", "encrypted_bek",
       "Hex-encoded BEK encrypted for the recipient with ECDH(owner_priv, recipient_pub)\xE2\x86\x92HKDF\xE2\x86\x92"
       "AES-GCM"},
      {"UpdateNameBody", "friendly_name",
       "1\xE2\x80\x93"
       "40 characters, must be unique across all identities"},
      {"PrivkeyResponse", "private_key_x25519",
       "Hex-encoded raw 32-byte X25519 private key \xE2\x80\x94 only served to authenticated clients of this local "
       "server."},
      {"LinkInfoResponse", "status", "\"pending\" | \"confirmed\" | \"expired\""},
      {"LinkStatusResponse", "status", "\"pending\" | \"confirmed\" | \"expired\""},
      {"PutDekBody", "encrypted_dek", "Hex-encoded encrypted DEK (nonce || ciphertext)"},
      {"DekResponse", "encrypted_dek", "Hex-encoded encrypted DEK (nonce || ciphertext)"},
      {"NoteMetadata", "note_type", "\"text\" | \"voice\" | \"image\""},
      {"CreateNoteBody", "note_type", "\"text\" | \"voice\" | \"image\""},
      {"PatchTitleBody", "title_b64", "Base64-encoded encrypted title; `None` clears the title."},
      {"SetBlockPermissionBody", "permission", "\"read\" | \"write\" | \"delete\""},
  };
  for (const auto& c : cases) {
    const ObjectNode node = object_of(c.record);
    const ApiSchema* p = node.property(c.field);
    ASSERT_TRUE(p && p->as_object()) << c.record << "." << c.field;
    EXPECT_EQ(p->as_object()->description, c.description) << c.record << "." << c.field;
  }
}

}  // namespace
}  // namespace qel::protocol::catalogue
