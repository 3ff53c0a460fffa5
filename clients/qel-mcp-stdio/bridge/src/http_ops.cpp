// The Backend operations as REST calls. Each ignores the Caller: the bearer
// token fixed at start-up identifies the user.
#include <chrono>
#include <new>
#include <optional>

#include "qel_bridge/bridge.hpp"
#include "qel_http/form.hpp"

namespace qel::bridge {

namespace {

using core::CoreError;
using core::Op;
using namespace qel::protocol;

// Turns each Backend operation into a single HTTP request through exchange, with paths built under
// /notes, /boards, /link/by-code and /journal from ids, codes and times. Operations that return a
// record go through fetch, which sends an optional JSON body, asks exchange for a Record reply and
// runs the given reader on the body text. Operations with nothing to read ask for NoReply and
// return an empty success. download_audio asks for Raw and returns the body unchanged. search
// never sends anything and always fails.
std::string note_path(const Uuid& note, std::string_view tail = {}) {
  std::string out = "/notes/";
  note.append_to(out);
  out.append(tail);
  return out;
}

// Builds "/boards/<id>" from the text that Uuid::append_to writes, in the same way note_path
// builds note paths.
std::string board_path(const Uuid& board) {
  std::string out = "/boards/";
  board.append_to(out);
  return out;
}

// An empty code, "." or ".." would not stay a segment of its own: URL
// parsing drops or resolves it, and the request would reach another path.
std::expected<std::string, CoreError> link_code_path(std::string_view code) {
  // Only these three exact strings are refused, before any request is sent; a code such as "..."
  // is sent as it is.
  if (code.empty() || code == "." || code == "..") {
    return std::unexpected(CoreError::invalid_argument("invalid device-linking code"));
  }
  // Escaping keeps characters such as '/', '?', '#' and '%' inside the one segment, so "a/b c"
  // becomes "/link/by-code/a%2Fb%20c".
  return "/link/by-code/" + encode_path_segment(code);
}

// The reader's own text is kept only as the cause, so every malformed body gives the same outer
// message.
CoreError decoding_error(const json::ReadError& e) {
  return CoreError::other(Error("error decoding response body", Error(e.text())));
}

}  // namespace

// Shared by every operation that reads a record; Reader returns an expected value whose error is a
// json::ReadError.
template <class T, class Reader>
Op<T> Bridge::fetch(std::string method, std::string path, std::optional<std::string> body, Reader read,
                    std::string query) const {
  std::optional<std::string> content_type;
  // A content type is set only when a body is given, so GETs and the body-less POST of link_init
  // send none.
  if (body) content_type = "application/json";
  auto response = co_await exchange(std::move(method), std::move(path), std::move(query), std::move(body),
                                    std::move(content_type), ReplyKind::Record);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // The optional lets the reader's result be built inside the try block and used after it;
  // decltype names the reader's own return type.
  std::optional<decltype(read(std::string_view()))> parsed;
  try {
    parsed.emplace(read(std::string_view(response->body)));
  } catch (const std::bad_alloc&) {
    // A reply too large for its records fails its own call only.
    co_return std::unexpected(CoreError::other(Error("error decoding response body", Error("out of memory"))));
  }
  // The reader returned an error, for example a missing field or trailing text after the JSON
  // value.
  if (!*parsed) co_return std::unexpected(decoding_error(parsed->error()));
  // Unwraps both the optional and the expected, and moves the record out.
  co_return std::move(**parsed);
}

Op<std::vector<NoteMetadata>> Bridge::list_notes(const core::Caller&, NotesQuery query) {
  std::string query_text;
  // The board id is sent as a form pair in the query, for example
  // "board_id=00112233-4455-6677-8899-aabbccddeeff".
  http::append_form_pair(query_text, "board_id", query.board_id.to_string());
  auto op =
      fetch<std::vector<NoteMetadata>>("GET", "/notes", std::nullopt, read_note_metadata_list, std::move(query_text));
  co_return co_await std::move(op);
}

Op<void> Bridge::delete_note(const core::Caller&, Uuid note) {
  // An empty query, no body and no content type; with NoReply any body in the reply is not read.
  auto op = exchange("DELETE", note_path(note), std::string(), std::nullopt, std::nullopt, ReplyKind::NoReply);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // Success carries no value; only a failure from the exchange is passed on.
  co_return core::Result<void>{};
}

Op<LinkStatusResponse> Bridge::link_status(const core::Caller&, std::string code) {
  auto path = link_code_path(code);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto op = fetch<LinkStatusResponse>("GET", std::move(*path), std::nullopt, read_link_status_response);
  co_return co_await std::move(op);
}

Op<std::vector<BlockDto>> Bridge::list_blocks(const core::Caller&, Uuid note) {
  auto op = fetch<std::vector<BlockDto>>("GET", note_path(note, "/blocks"), std::nullopt, read_block_dto_list);
  co_return co_await std::move(op);
}

Op<std::vector<BoardResponse>> Bridge::list_boards(const core::Caller&) {
  auto op = fetch<std::vector<BoardResponse>>("GET", "/boards", std::nullopt, read_board_response_list);
  co_return co_await std::move(op);
}

Op<void> Bridge::upload_audio(const core::Caller&, Uuid note, core::Bytes audio) {
  // The bytes become the body as they are: no copy of a large upload.
  std::string body = std::move(static_cast<std::string&>(audio));
  // An empty Bytes still sends an empty PUT body, and no content type is sent either way.
  auto op = exchange("PUT", note_path(note, "/blob"), std::string(), std::move(body), std::nullopt, ReplyKind::NoReply);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return core::Result<void>{};
}

Op<BlockDto> Bridge::append_block(const core::Caller&, Uuid note, CreateBlockBody body) {
  // The block is written as JSON, with absent optional fields sent as null, and fetch adds the
  // application/json content type.
  auto op = fetch<BlockDto>("POST", note_path(note, "/blocks"), write_create_block_body(body), read_block_dto);
  co_return co_await std::move(op);
}

Op<void> Bridge::delete_board(const core::Caller&, Uuid board) {
  auto op = exchange("DELETE", board_path(board), std::string(), std::nullopt, std::nullopt, ReplyKind::NoReply);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return core::Result<void>{};
}

Op<std::vector<JournalNoteResponse>> Bridge::list_journal(const core::Caller&, core::UtcTime since) {
  std::string query_text;
  // since_text gives UTC with the shortest exact fraction, and form encoding escapes ':' and '+',
  // so 07:08:09.500 becomes "since=2026-03-04T07%3A08%3A09.500%2B00%3A00".
  http::append_form_pair(query_text, "since", since_text(since));
  auto op = fetch<std::vector<JournalNoteResponse>>("GET", "/journal", std::nullopt, read_journal_note_response_list,
                                                    std::move(query_text));
  co_return co_await std::move(op);
}

Op<core::Bytes> Bridge::download_audio(const core::Caller&, Uuid note) {
  // Raw skips the record reader, so any body, including an empty one, is a success value.
  auto op = exchange("GET", note_path(note, "/blob"), std::string(), std::nullopt, std::nullopt, ReplyKind::Raw);
  auto r = co_await std::move(op);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // The body is the bytes: taken over, not copied.
  co_return core::Bytes(std::move(r->body));
}

Op<JournalNoteResponse> Bridge::open_today_journal(const core::Caller&) {
  // The date is taken when the operation runs, not when it is created.
  OpenJournalBody body{utc_date_text(std::chrono::system_clock::now())};
  // The date is formatted as the UTC calendar day, such as "2026-01-02", and posted as
  // {"date":...}.
  auto op = fetch<JournalNoteResponse>("POST", "/journal", write_open_journal_body(body), read_journal_note_response);
  co_return co_await std::move(op);
}

Op<std::vector<SuggestionHit>> Bridge::search(const core::Caller&, std::string, std::size_t) {
  // Both arguments are ignored and nothing is sent; the error is an invalid argument that carries
  // the fixed kSearchUnavailable text.
  co_return std::unexpected(CoreError::invalid_argument(std::string(kSearchUnavailable)));
}

Op<DekResponse> Bridge::get_dek(const core::Caller&, Uuid note) {
  auto op = fetch<DekResponse>("GET", note_path(note, "/dek"), std::nullopt, read_dek_response);
  co_return co_await std::move(op);
}

Op<NoteMetadata> Bridge::get_note(const core::Caller&, Uuid note) {
  auto op = fetch<NoteMetadata>("GET", note_path(note), std::nullopt, read_note_metadata);
  co_return co_await std::move(op);
}

Op<BoardResponse> Bridge::get_board(const core::Caller&, Uuid board) {
  auto op = fetch<BoardResponse>("GET", board_path(board), std::nullopt, read_board_response);
  co_return co_await std::move(op);
}

Op<LinkInfoResponse> Bridge::link_info(const core::Caller&, std::string code) {
  auto path = link_code_path(code);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The same code check as link_status; a refused code never reaches fetch.
  auto op = fetch<LinkInfoResponse>("GET", std::move(*path), std::nullopt, read_link_info_response);
  co_return co_await std::move(op);
}

Op<InitLinkResponse> Bridge::link_init(const core::Caller&) {
  // No body is passed, so fetch sets no content type for this POST.
  auto op = fetch<InitLinkResponse>("POST", "/link/init", std::nullopt, read_init_link_response);
  co_return co_await std::move(op);
}

}  // namespace qel::bridge
