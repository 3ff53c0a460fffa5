// The Backend over the notes server's REST interface: each operation is at
// most one HTTP request, made with the bearer token fixed at start-up.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_core/core.hpp"
#include "qel/protocol/error.hpp"
#include "qel_http/http_client.hpp"

namespace qel::bridge {

// How a reply is read and its failure statuses mapped.
enum class ReplyKind {
  Record,   // 2xx body parsed as a record; 401, 404 and 422 have kinds of their own
  NoReply,  // 2xx body not read; 401 and 404 have kinds of their own
  Raw,      // 2xx body returned as bytes; every other status is Other
};

class Bridge final : public core::Backend {
 public:
  // Fails with "failed to parse header value" when the token holds a control
  // character other than tab. The server URL is kept as given.
  static std::expected<std::shared_ptr<Bridge>, Error> create(std::string server_url, const std::string& token,
                                                              std::shared_ptr<const http::HttpClient> client);
  // As above with a client of its own (default options); fails with
  // "builder error" when that cannot be built.
  static std::expected<std::shared_ptr<Bridge>, Error> create(std::string server_url, const std::string& token);
  // As above with a client of its own built with `options`.
  static std::expected<std::shared_ptr<Bridge>, Error> create(std::string server_url, const std::string& token,
                                                              http::HttpClientOptions options);

  const std::string& base_url() const { return base_url_; }

  core::Op<std::vector<protocol::NoteMetadata>> list_notes(const core::Caller&, protocol::NotesQuery) override;
  core::Op<void> delete_note(const core::Caller&, Uuid note) override;
  core::Op<protocol::LinkStatusResponse> link_status(const core::Caller&, std::string code) override;
  core::Op<std::vector<protocol::BlockDto>> list_blocks(const core::Caller&, Uuid note) override;
  core::Op<std::vector<protocol::BoardResponse>> list_boards(const core::Caller&) override;
  core::Op<void> upload_audio(const core::Caller&, Uuid note, core::Bytes audio) override;
  core::Op<protocol::BlockDto> append_block(const core::Caller&, Uuid note, protocol::CreateBlockBody body) override;
  core::Op<void> delete_board(const core::Caller&, Uuid board) override;
  core::Op<std::vector<protocol::JournalNoteResponse>> list_journal(const core::Caller&, core::UtcTime since) override;
  core::Op<core::Bytes> download_audio(const core::Caller&, Uuid note) override;
  core::Op<protocol::JournalNoteResponse> open_today_journal(const core::Caller&) override;
  core::Op<std::vector<protocol::SuggestionHit>> search(const core::Caller&, std::string query,
                                                        std::size_t limit) override;
  core::Op<protocol::DekResponse> get_dek(const core::Caller&, Uuid note) override;
  core::Op<protocol::NoteMetadata> get_note(const core::Caller&, Uuid note) override;
  core::Op<protocol::BoardResponse> get_board(const core::Caller&, Uuid board) override;
  core::Op<protocol::LinkInfoResponse> link_info(const core::Caller&, std::string code) override;
  core::Op<protocol::InitLinkResponse> link_init(const core::Caller&) override;

  Bridge(std::string base_url, std::string authorization, std::shared_ptr<const http::HttpClient> client);

 private:
  // Sends one request and judges its status: a 2xx response comes back (its
  // body read whole unless `kind` is NoReply), anything else a CoreError.
  // A non-empty `query` (already encoded) is appended with "?", or "&" when
  // the URL has a query already.
  core::Op<http::HttpResponse> exchange(std::string method, std::string path, std::string query,
                                        std::optional<std::string> body, std::optional<std::string> content_type,
                                        ReplyKind kind) const;
  // A record reply: the 2xx body read by `read`. A body is sent as JSON.
  template <class T, class Reader>
  core::Op<T> fetch(std::string method, std::string path, std::optional<std::string> body, Reader read,
                    std::string query = {}) const;

  std::string base_url_;
  // "Bearer " and the token; never logged nor shown.
  std::string authorization_;
  std::shared_ptr<const http::HttpClient> client_;
};

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);
// The reason phrase of a status code, or empty.
std::string_view reason_phrase(int status);
// The error for a non-2xx status under a reply kind; `body_text` is the
// decoded body (empty when it could not be read).
core::CoreError map_failure_status(ReplyKind kind, int status, std::string body_text);

// A device-linking code as one path segment: unreserved bytes stay, all
// others are percent-encoded in upper case.
std::string encode_path_segment(std::string_view text);
// The request URL: `base_url` without trailing "/" characters, then `path`.
std::string join_url(std::string_view base_url, std::string_view path);
// The `since` query value: UTC, "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or
// 9 digits only when not zero, then "+00:00".
std::string since_text(core::UtcTime t);
// The UTC date of `t` as "YYYY-MM-DD".
std::string utc_date_text(core::UtcTime t);

inline constexpr std::string_view kSearchUnavailable =
    "search: free-form text search requires a /search endpoint backed by kestrova; protocol change needed "
    "before this can be wired";

}  // namespace qel::bridge
