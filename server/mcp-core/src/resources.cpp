#include "mcp_core/resources.hpp"

#include <array>
#include <utility>

#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"

namespace qel::core {
namespace {

constexpr std::string_view kJsonMime = "application/json";
constexpr std::string_view kNotePrefix = "qel://note/";
constexpr std::string_view kBoardPrefix = "qel://board/";
constexpr std::string_view kSearchPrefix = "qel://search?q=";
// Passed as the limit of every search URI's query.
constexpr std::size_t kSearchLimit = 20;

// The order here is the order resource_templates returns and resources_list_json writes.
constexpr std::array<ResourceDescriptor, 3> kResources{{
    {"qel://note/{id}", "note", "A qel note rendered as JSON metadata", kJsonMime},
    {"qel://board/{id}", "board", "A qel board with its metadata", kJsonMime},
    {"qel://search?q={query}", "search", "Search qel notes \u2014 returns suggestion hits as JSON", kJsonMime},
}};

// An empty string with room reserved, so that a small record's writes need not regrow it from
// nothing.
std::string rendered() {
  std::string out;
  out.reserve(128);
  return out;
}

}  // namespace

std::vector<ResourceDescriptor> resource_templates() { return {kResources.begin(), kResources.end()}; }

std::string resources_list_json() {
  std::string out = R"({"resources":[)";
  bool first = true;
  for (const ResourceDescriptor& r : resource_templates()) {
    // A comma goes before every descriptor but the first.
    if (!first) out.push_back(',');
    first = false;
    out.append(R"({"uri":)");
    json::write_string(out, r.uri);
    out.append(R"(,"name":)");
    json::write_string(out, r.name);
    out.append(R"(,"description":)");
    json::write_string(out, r.description);
    out.append(R"(,"mimeType":)");
    json::write_string(out, r.mime_type);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

std::string resource_contents_json(const ResourceContents& contents) {
  std::string out;
  // The 64 covers the fixed keys; escaping may still grow the string past this.
  out.reserve(contents.text.size() + contents.uri.size() + 64);
  out.append(R"({"contents":[{"uri":)");
  json::write_string(out, contents.uri);
  out.append(R"(,"mimeType":)");
  json::write_string(out, kJsonMime);
  out.append(R"(,"text":)");
  json::write_string(out, contents.text);
  out.append("}]}");
  return out;
}

Result<Uuid> parse_uuid_arg(std::string_view text) {
  auto id = parse_uuid(text);
  if (!id) return std::unexpected(CoreError::invalid_argument("invalid UUID: " + std::string(text)));
  return *id;
}

asio::awaitable<Result<ResourceContents>> resolve_resource(const ToolServer& server, std::string uri) {
  // One deep copy, kept in the coroutine frame because each Backend call borrows it until its
  // awaited operation completes.
  const Caller caller = server.caller();
  Backend& backend = server.backend();
  std::string_view u = uri;

  if (u.starts_with(kNotePrefix)) {
    // The scope is checked before the id, so a caller without it gets MissingScope even for a
    // malformed id.
    if (!has_scope(caller, "notes:read")) co_return std::unexpected(CoreError::missing_scope("notes:read"));
    auto id = parse_uuid_arg(u.substr(kNotePrefix.size()));
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The operation is made in a statement of its own and then awaited, the form the coroutine
    // repro shows destroys its temporaries once under g++ 12.
    auto note_op = backend.get_note(caller, *id);
    auto note = co_await std::move(note_op);
    if (!note) co_return std::unexpected(std::move(note.error()));
    std::string text = rendered();
    // value() reads the record from the checked text when the backend answered text.
    protocol::write_note_metadata_pretty(text, note->value());
    co_return ResourceContents{std::move(uri), std::move(text)};
  }
  if (u.starts_with(kBoardPrefix)) {
    if (!has_scope(caller, "boards:read")) co_return std::unexpected(CoreError::missing_scope("boards:read"));
    auto id = parse_uuid_arg(u.substr(kBoardPrefix.size()));
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto board_op = backend.get_board(caller, *id);
    auto board = co_await std::move(board_op);
    if (!board) co_return std::unexpected(std::move(board.error()));
    std::string text = rendered();
    protocol::write_board_response_pretty(text, board->value());
    co_return ResourceContents{std::move(uri), std::move(text)};
  }
  if (u.starts_with(kSearchPrefix)) {
    if (!has_scope(caller, "notes:read")) co_return std::unexpected(CoreError::missing_scope("notes:read"));
    // Everything after "q=" is passed as it stands, an empty text included.
    auto hits_op = backend.search(caller, std::string(u.substr(kSearchPrefix.size())), kSearchLimit);
    auto hits = co_await std::move(hits_op);
    if (!hits) co_return std::unexpected(std::move(hits.error()));
    const std::vector<protocol::SuggestionHit>& list = hits->value();
    std::string text = rendered();
    // Two hits render as "[\n  {...},\n  {...}\n]", each hit written at depth 1 after two spaces.
    if (list.empty()) {
      text.append("[]");
    } else {
      text.append("[\n");
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text.append(",\n");
        text.append("  ");
        protocol::write_suggestion_hit_pretty(text, list[i], 1);
      }
      text.append("\n]");
    }
    co_return ResourceContents{std::move(uri), std::move(text)};
  }
  // Reached only when no prefix matched; a known prefix with a bad id fails earlier with
  // InvalidArgument.
  co_return std::unexpected(CoreError::not_found("unknown resource URI: " + uri));
}

}  // namespace qel::core
