// The catalogue records' readers on their own cases; every readable record
// held to its catalogue entry is in catalogue_readers_*_test.cpp.
#include <gmock/gmock.h>

#include "catalogue_reader_check.hpp"

namespace qel::protocol::catalogue::test {
namespace {

using ::testing::StartsWith;

// Every error code must read from its wire string and write back to that same string.
TEST(CatalogueReaders, ErrorCodes) {
  const std::pair<const char*, ApiErrorCode> known[] = {
      {"unauthorized", ApiErrorCode::unauthorized}, {"forbidden", ApiErrorCode::forbidden},
      {"not_found", ApiErrorCode::not_found},       {"bad_request", ApiErrorCode::bad_request},
      {"conflict", ApiErrorCode::conflict},         {"validation_failed", ApiErrorCode::validation_failed},
      {"rate_limited", ApiErrorCode::rate_limited}, {"internal", ApiErrorCode::internal},
  };
  for (const auto& [text, code] : known) {
    auto r = read_json<ApiErrorCode>(std::string("\"").append(text).append("\""));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, code);
    // Writing gives a JSON string value equal to the text it was read from.
    EXPECT_EQ(to_json_value(*r), json::Value(text));
  }
  EXPECT_EQ(expected_text<ApiErrorCode>(), "enum ApiErrorCode");

  // Variant matching is case sensitive and exact: "Conflict" and the empty string both fail with
  // the full list of accepted variants.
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
    auto r = read_json<ApiErrorCode>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
}

// details holds arbitrary JSON and is kept as given.
TEST(CatalogueReaders, ErrorReply) {
  auto r = read_json<ApiErrorResponse>(
      R"({"code":"not_found","message":"no such note","protocol_version":"3","details":{"id":["bad",1]}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, ApiErrorCode::not_found);
  EXPECT_EQ(r->message, "no such note");
  EXPECT_EQ(r->protocol_version, "3");
  ASSERT_TRUE(r->details);
  EXPECT_EQ(json::to_compact(*r->details), R"({"id":["bad",1]})");

  // An absent details member and an explicit null both leave details empty.
  for (const char* no_details : {R"({"code":"internal","message":"m","protocol_version":"1"})",
                                 R"({"code":"internal","message":"m","protocol_version":"1","details":null})"}) {
    auto e = read_json<ApiErrorResponse>(no_details);
    ASSERT_TRUE(e) << no_details;
    EXPECT_FALSE(e->details) << no_details;
  }
  auto scalar_details =
      read_json<ApiErrorResponse>(R"({"code":"internal","message":"m","protocol_version":"1","details":false})");
  ASSERT_TRUE(scalar_details);
  // A false details value is kept as a present value, not treated as missing.
  EXPECT_EQ(scalar_details->details, json::Value(false));

  auto unknown = read_json<ApiErrorResponse>(R"({"code":"teapot","message":"m","protocol_version":"1"})");
  ASSERT_FALSE(unknown);
  // An unknown code fails the whole response with the nested enum's message.
  EXPECT_THAT(unknown.error().message, StartsWith("unknown variant `teapot`, expected one of `unauthorized`, "));
}

// Uppercase, braced and hyphenless UUID texts all read, and each writes back as kUuidText.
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
    auto r = read_json<ReconcileTitleBody>(c.body);
    if (!c.message) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->note_id.to_string(), kUuidText);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.message);
    }
  }

  // A null optional UUID reads as empty, and the integer 3 reads into a floating-point position.
  auto none = read_json<MoveBlockBody>(R"({"new_parent_id":null,"new_position":3})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->new_parent_id);
  EXPECT_EQ(none->new_position, 3.0);
  auto some = read_json<CreatePageBody>(R"({"title_b64":"dA==","plaintext_title_lc":"t","note_id":")" +
                                        std::string(kUuidText) + "\"}");
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->note_id);
  EXPECT_EQ(some->note_id->to_string(), kUuidText);
  // A member left out of the body stays empty.
  EXPECT_FALSE(some->blob_key);
}

TEST(CatalogueReaders, OptionalMembersAndLists) {
  // An empty object reads to a value equal to the default-constructed body.
  auto patch = read_json<PatchBlockBody>("{}");
  ASSERT_TRUE(patch);
  EXPECT_EQ(*patch, PatchBlockBody{});
  auto collapsed = read_json<PatchBlockBody>(R"({"collapsed":false})");
  ASSERT_TRUE(collapsed);
  // An explicit false is kept as an engaged optional, distinct from absent.
  EXPECT_EQ(collapsed->collapsed, std::optional<bool>(false));

  auto top_k = read_json<RelatedQuery>(R"({"top_k":-1})");
  ASSERT_FALSE(top_k);
  // A negative top_k is out of range for the unsigned member.
  EXPECT_THAT(top_k.error().message, StartsWith("invalid value: integer `-1`, expected "));
  auto big = read_json<RelatedQuery>(R"({"top_k":18446744073709551615})");
  ASSERT_TRUE(big);
  // The largest uint64 value, 18446744073709551615, reads without loss.
  EXPECT_EQ(big->top_k, std::optional<std::uint64_t>(18446744073709551615u));

  auto links = read_json<PutLinksBody>(
      R"({"links":[{"target_kind":"note","target_id":"n1","link_kind":"ref"},["block","b2","embed"]]})");
  ASSERT_TRUE(links) << links.error().text();
  EXPECT_EQ(links->links, (std::vector<LinkInput>{{"note", "n1", "ref"}, {"block", "b2", "embed"}}));
  EXPECT_TRUE(read_json<PutLinksBody>(R"({"links":[]})"));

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
    auto r = read_json<PutLinksBody>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
}

TEST(CatalogueReaders, WrittenBodiesReadBack) {
  CreateBlockBody body;
  body.block_type = "text";
  body.content_b64 = "aGk=";
  // Unset optional members written by the body writer read back empty.
  auto block = read_json<CreateBlockBody>(write_create_block_body(body));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_FALSE(block->parent_id);
  EXPECT_FALSE(block->position);
  EXPECT_EQ(block->block_type, "text");
  EXPECT_EQ(block->content_b64, "aGk=");
  EXPECT_FALSE(block->metadata_b64);

  auto journal = read_json<OpenJournalBody>(write_open_journal_body(OpenJournalBody{"2026-12-16"}));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->date, "2026-12-16");

  auto query = read_json<NotesQuery>(R"({"board_id":")" + std::string(kUuidText) + "\"}");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->board_id.to_string(), kUuidText);
}

// text() adds the position to the message, pointing at the last character reached.
TEST(CatalogueReaders, MessagesCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {read_json<CreateNoteBody>("{}").error().text(), "missing field `note_type` at line 1 column 2"},
      {read_json<EnableBody>("{\n  \"enabled\": 1\n}").error().text(),
       "invalid type: integer `1`, expected a boolean at line 2 column 14"},
      {read_json<ShareBoardBody>("").error().text(), "EOF while parsing a value at line 1 column 0"},
      {read_json<ReorderItem>(R"({"note_id":")" + std::string(kUuidText) + R"(","position":2147483648})")
           .error()
           .text(),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 71"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace qel::protocol::catalogue::test
