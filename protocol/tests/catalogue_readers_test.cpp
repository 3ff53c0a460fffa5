#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "qel/protocol/catalogue.hpp"
#include "qel/protocol/catalogue_records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol::catalogue {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kUuidText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A JSON text that fits `schema`: what a well-formed body would carry.
std::string sample_of(const ApiSchema& schema) {
  if (const auto* ref = schema.as_reference()) {
    const std::string_view name = std::string_view(ref->ref).substr(std::string_view("#/components/schemas/").size());
    if (name == "Uuid") return "\"" + std::string(kUuidText) + "\"";
    auto target = record_schema(name);
    if (!target) return "null";
    return sample_of(target->schema);
  }
  if (const auto* all = schema.as_allof()) return sample_of(all->items.at(0));
  if (const auto* arr = schema.as_array()) return "[" + sample_of(*arr->items) + "," + sample_of(*arr->items) + "]";
  const ObjectNode& o = *schema.as_object();
  if (o.enum_values) return json::to_compact(o.enum_values->back());
  switch (o.type) {
    case SchemaType::string: return "\"s\\u00e9\"";
    case SchemaType::integer: return "7";
    case SchemaType::number: return o.format == SchemaFormat::float32 ? "0.5" : "2.25";
    case SchemaType::boolean: return "true";
    case SchemaType::any_value: return R"({"k":[1,{"n":null}]})";
    case SchemaType::array: return "[]";
    case SchemaType::object: break;
  }
  std::string out = "{";
  for (const auto& p : o.properties) {
    if (out.size() > 1) out += ",";
    out += "\"" + p.name + "\":" + sample_of(p.schema);
  }
  return out + "}";
}

bool nullable(const ApiSchema& s) {
  if (const auto* o = s.as_object()) return o->nullable;
  if (const auto* a = s.as_allof()) return a->nullable;
  if (const auto* a = s.as_array()) return a->nullable;
  return false;
}

// Members of `node` as (key, sample), in declaration order.
std::vector<std::pair<std::string, std::string>> members_of(std::string_view record, const ObjectNode& node) {
  std::vector<std::pair<std::string, std::string>> members;
  for (std::string_view name : field_names(record)) members.emplace_back(name, sample_of(*node.property(name)));
  return members;
}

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

// Checks a record's reader against its catalogue entry: same name in its
// messages, same members in the same order, the schema's required members
// required, its nullable members accepting null and no others.
template <class T>
void check_reader_agrees_with_catalogue(std::string_view name) {
  SCOPED_TRACE(std::string(name));
  EXPECT_EQ(expected_text<T>(), describe_expected_record(name));
  EXPECT_EQ(describe_expected_record(name), "struct " + std::string(name));

  auto entry = record_schema(name);
  ASSERT_TRUE(entry);
  const ObjectNode& node = *entry->schema.as_object();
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
  EXPECT_EQ(json::to_compact(to_json_value(*from_array)), json::to_compact(to_json_value(*read_json<T>(full))));
  if (!members.empty()) {
    std::string shorter = "[";
    for (std::size_t i = 0; i + 1 < members.size(); ++i) shorter += (i ? "," : "") + members[i].second;
    shorter += "]";
    auto r = read_json<T>(shorter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length " + std::to_string(members.size() - 1) + ", expected struct " +
                                     std::string(name) + " with " + std::to_string(members.size()) + " elements");
  }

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

template <class T>
struct Named {
  using type = T;
  std::string_view name;
};

TEST(CatalogueReaders, EveryReadableRecordAgreesWithItsCatalogueEntry) {
  const auto readable = std::make_tuple(
      // Linking, keys, sharing, identities, pages and search.
      Named<ConfirmLinkBody>{"ConfirmLinkBody"}, Named<InitLinkResponse>{"InitLinkResponse"},
      Named<LinkInfoResponse>{"LinkInfoResponse"}, Named<LinkStatusResponse>{"LinkStatusResponse"},
      Named<PutTagBody>{"PutTagBody"}, Named<ShareBody>{"ShareBody"}, Named<PutDekBody>{"PutDekBody"},
      Named<DekResponse>{"DekResponse"}, Named<CreatePageBody>{"CreatePageBody"},
      Named<ReconcileTitleBody>{"ReconcileTitleBody"}, Named<UpdateNameBody>{"UpdateNameBody"},
      Named<CreateInviteBody>{"CreateInviteBody"}, Named<RegisterPubkeyBody>{"RegisterPubkeyBody"},
      Named<RelatedQuery>{"RelatedQuery"}, Named<EnableBody>{"EnableBody"}, Named<UpsertBody>{"UpsertBody"},
      // Notes, boards and journal.
      Named<NotesQuery>{"NotesQuery"}, Named<ReorderItem>{"ReorderItem"}, Named<RenameBody>{"RenameBody"},
      Named<NoteMetadata>{"NoteMetadata"}, Named<PatchNoteBody>{"PatchNoteBody"},
      Named<BoardResponse>{"BoardResponse"}, Named<CreateNoteBody>{"CreateNoteBody"},
      Named<PatchTitleBody>{"PatchTitleBody"}, Named<PutBekBody>{"PutBekBody"},
      Named<PatchBoardBody>{"PatchBoardBody"}, Named<CreateBoardBody>{"CreateBoardBody"},
      Named<OpenJournalBody>{"OpenJournalBody"}, Named<ShareBoardBody>{"ShareBoardBody"},
      Named<JournalNoteResponse>{"JournalNoteResponse"}, Named<PatchSchemaVersionBody>{"PatchSchemaVersionBody"},
      // Blocks, links, devices and errors.
      Named<BlockDto>{"BlockDto"}, Named<LinkInput>{"LinkInput"}, Named<PutLinksBody>{"PutLinksBody"},
      Named<MoveBlockBody>{"MoveBlockBody"}, Named<PatchBlockBody>{"PatchBlockBody"},
      Named<CreateBlockBody>{"CreateBlockBody"}, Named<ApiErrorResponse>{"ApiErrorResponse"},
      Named<RegisterDeviceBody>{"RegisterDeviceBody"}, Named<CreateCommentBody>{"CreateCommentBody"},
      Named<RegisterIdentityBody>{"RegisterIdentityBody"}, Named<SetBlockPermissionBody>{"SetBlockPermissionBody"});
  std::apply(
      [](const auto&... r) {
        (check_reader_agrees_with_catalogue<typename std::decay_t<decltype(r)>::type>(r.name), ...);
      },
      readable);
}

TEST(CatalogueReaders, ErrorCodes) {
  const std::pair<const char*, ApiErrorCode> known[] = {
      {"unauthorized", ApiErrorCode::unauthorized},
      {"forbidden", ApiErrorCode::forbidden},
      {"not_found", ApiErrorCode::not_found},
      {"bad_request", ApiErrorCode::bad_request},
      {"conflict", ApiErrorCode::conflict},
      {"validation_failed", ApiErrorCode::validation_failed},
      {"rate_limited", ApiErrorCode::rate_limited},
      {"internal", ApiErrorCode::internal},
  };
  for (const auto& [text, code] : known) {
    auto r = read_api_error_code("\"" + std::string(text) + "\"");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, code);
    EXPECT_EQ(to_json_value(*r), json::Value(text));
  }
  EXPECT_EQ(expected_text<ApiErrorCode>(), "enum ApiErrorCode");
  EXPECT_EQ(describe_expected_record("ApiErrorCode"), "enum ApiErrorCode");

  struct Case {
    const char* body;
    const char* message;
  } failures[] = {
      {R"("Conflict")",
       "unknown variant `Conflict`, expected one of `unauthorized`, `forbidden`, `not_found`, `bad_request`, "
       "`conflict`, `validation_failed`, `rate_limited`, `internal`"},
      {R"("")",
       "unknown variant ``, expected one of `unauthorized`, `forbidden`, `not_found`, `bad_request`, "
       "`conflict`, `validation_failed`, `rate_limited`, `internal`"},
      {"5", "invalid type: integer `5`, expected enum ApiErrorCode"},
      {"null", "invalid type: null, expected enum ApiErrorCode"},
      {"[]", "invalid type: sequence, expected enum ApiErrorCode"},
      {R"("internal" x)", "trailing characters"},
  };
  for (const auto& c : failures) {
    auto r = read_api_error_code(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
}

TEST(CatalogueReaders, ErrorReply) {
  auto r = read_api_error_response(
      R"({"code":"not_found","message":"no such note","protocol_version":"3","details":{"id":["bad",1]}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, ApiErrorCode::not_found);
  EXPECT_EQ(r->message, "no such note");
  EXPECT_EQ(r->protocol_version, "3");
  ASSERT_TRUE(r->details);
  EXPECT_EQ(json::to_compact(*r->details), R"({"id":["bad",1]})");

  for (const char* no_details : {R"({"code":"internal","message":"m","protocol_version":"1"})",
                                 R"({"code":"internal","message":"m","protocol_version":"1","details":null})"}) {
    auto e = read_api_error_response(no_details);
    ASSERT_TRUE(e) << no_details;
    EXPECT_FALSE(e->details) << no_details;
  }
  auto scalar_details =
      read_api_error_response(R"({"code":"internal","message":"m","protocol_version":"1","details":false})");
  ASSERT_TRUE(scalar_details);
  EXPECT_EQ(scalar_details->details, json::Value(false));

  auto unknown = read_api_error_response(R"({"code":"teapot","message":"m","protocol_version":"1"})");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message, StartsWith("unknown variant `teapot`, expected one of `unauthorized`, "));
}

TEST(CatalogueReaders, UuidMembers) {
  struct Case {
    const char* body;
    const char* message;  // null: reads
  } cases[] = {
      {R"({"title":"t","note_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", nullptr},
      {R"({"title":"t","note_id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", nullptr},
      {R"({"title":"t","note_id":"67e5504410b1426f9247bb680e5fe0c8"})", nullptr},
      {R"({"title":"t","note_id":"abc"})",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {R"({"title":"t","note_id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"title":"t","note_id":null})", "invalid type: null, expected a formatted UUID string"},
  };
  for (const auto& c : cases) {
    auto r = read_reconcile_title_body(c.body);
    if (!c.message) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->note_id.to_string(), kUuidText);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.message);
    }
  }

  auto none = read_move_block_body(R"({"new_parent_id":null,"new_position":3})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->new_parent_id);
  EXPECT_EQ(none->new_position, 3.0);
  auto some = read_create_page_body(R"({"title_b64":"dA==","plaintext_title_lc":"t","note_id":")" +
                                    std::string(kUuidText) + "\"}");
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->note_id);
  EXPECT_EQ(some->note_id->to_string(), kUuidText);
  EXPECT_FALSE(some->blob_key);
}

TEST(CatalogueReaders, OptionalMembersAndLists) {
  auto patch = read_patch_block_body("{}");
  ASSERT_TRUE(patch);
  EXPECT_EQ(*patch, PatchBlockBody{});
  auto collapsed = read_patch_block_body(R"({"collapsed":false})");
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(collapsed->collapsed, std::optional<bool>(false));

  auto top_k = read_related_query(R"({"top_k":-1})");
  ASSERT_FALSE(top_k);
  EXPECT_THAT(top_k.error().message, StartsWith("invalid value: integer `-1`, expected "));
  auto big = read_related_query(R"({"top_k":18446744073709551615})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->top_k, std::optional<std::uint64_t>(18446744073709551615u));

  auto links = read_put_links_body(
      R"({"links":[{"target_kind":"note","target_id":"n1","link_kind":"ref"},["block","b2","embed"]]})");
  ASSERT_TRUE(links) << links.error().text();
  EXPECT_EQ(links->links, (std::vector<LinkInput>{{"note", "n1", "ref"}, {"block", "b2", "embed"}}));
  EXPECT_TRUE(read_put_links_body(R"({"links":[]})"));

  struct Case {
    const char* body;
    const char* message;
  } failures[] = {
      {R"({"links":{}})", "invalid type: map, expected a sequence"},
      {R"({"links":null})", "invalid type: null, expected a sequence"},
      {R"({"links":["x"]})", "invalid type: string \"x\", expected struct LinkInput"},
      {R"({"links":[{"target_kind":"a","target_id":"b"}]})", "missing field `link_kind`"},
      {R"({"links":[],"links":[]})", "duplicate field `links`"},
  };
  for (const auto& c : failures) {
    auto r = read_put_links_body(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
}

TEST(CatalogueReaders, WrittenBodiesReadBack) {
  CreateBlockBody body;
  body.block_type = "text";
  body.content_b64 = "aGk=";
  auto block = read_create_block_body(write_create_block_body(body));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_FALSE(block->parent_id);
  EXPECT_FALSE(block->position);
  EXPECT_EQ(block->block_type, "text");
  EXPECT_EQ(block->content_b64, "aGk=");
  EXPECT_FALSE(block->metadata_b64);

  auto journal = read_open_journal_body(write_open_journal_body(OpenJournalBody{"2026-12-16"}));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->date, "2026-12-16");

  auto query = read_notes_query(R"({"board_id":")" + std::string(kUuidText) + "\"}");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->board_id.to_string(), kUuidText);
}

TEST(CatalogueReaders, MessagesCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {read_create_note_body("{}").error().text(), "missing field `note_type` at line 1 column 2"},
      {read_enable_body("{\n  \"enabled\": 1\n}").error().text(),
       "invalid type: integer `1`, expected a boolean at line 2 column 14"},
      {read_share_board_body("").error().text(), "EOF while parsing a value at line 1 column 0"},
      {read_reorder_item(R"({"note_id":")" + std::string(kUuidText) + R"(","position":2147483648})").error().text(),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 71"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace qel::protocol::catalogue
