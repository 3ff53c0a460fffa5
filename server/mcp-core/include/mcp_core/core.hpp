// The tool server's core types: who calls, the error kinds, the data
// operations it reaches through, and the server value itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "mcp_core/fetched.hpp"
#include "qel/protocol/error.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::core {

struct Caller {
  Uuid subject;
  Uuid identity_id;
  std::set<std::string, std::less<>> scopes;
};

// True when the caller holds `scope` itself, "*" or "mcp:*".
bool has_scope(const Caller& caller, std::string_view scope);

class CoreError {
 public:
  enum class Kind { Unauthorized, MissingScope, NotFound, InvalidArgument, Other };

  static CoreError unauthorized(const char* text) { return CoreError(Kind::Unauthorized, std::string(text)); }
  static CoreError missing_scope(const char* scope) { return CoreError(Kind::MissingScope, std::string(scope)); }
  static CoreError not_found(std::string text) { return CoreError(Kind::NotFound, std::move(text)); }
  static CoreError invalid_argument(std::string text) { return CoreError(Kind::InvalidArgument, std::move(text)); }
  static CoreError other(Error error) { return CoreError(std::move(error)); }

  Kind kind() const { return kind_; }
  // The payload text for the first four kinds.
  const std::string& payload() const { return payload_; }
  // The wrapped error for Other.
  const Error& wrapped() const { return wrapped_; }

 private:
  CoreError(Kind k, std::string payload) : kind_(k), payload_(std::move(payload)) {}
  explicit CoreError(Error e) : kind_(Kind::Other), wrapped_(std::move(e)) {}

  Kind kind_;
  std::string payload_;
  Error wrapped_;
};

// "unauthorized: ", "missing scope: ", "not found: ", "invalid argument: "
// followed by the payload; for Other the wrapped error's own message only.
std::string error_text(const CoreError& e);
// The wrapped error's cause for Other; none otherwise.
std::shared_ptr<const Error> error_source(const CoreError& e);

template <class T>
using Result = std::expected<T, CoreError>;
template <class T>
using Op = asio::awaitable<Result<T>>;
// A record operation: its answer may be the checked text of the reply.
template <class T>
using RecordOp = Op<Fetched<T>>;

// Raw bytes (audio), held as a string's bytes so that they pass to and from
// the HTTP bodies without a copy; a type of their own so that tools can tell
// them from text.
struct Bytes : std::string {
  using std::string::string;
  Bytes() = default;
  explicit Bytes(std::string&& bytes) noexcept : std::string(std::move(bytes)) {}
};
using UtcTime = std::chrono::system_clock::time_point;

// The data operations that the tool table and the resources call. Each is
// started by calling it and awaited once; it may complete on any thread. The
// Caller is borrowed for the duration; other arguments are taken over.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual RecordOp<std::vector<protocol::NoteMetadata>> list_notes(const Caller&, protocol::NotesQuery) = 0;
  virtual Op<void> delete_note(const Caller&, Uuid note) = 0;
  virtual RecordOp<protocol::LinkStatusResponse> link_status(const Caller&, std::string code) = 0;
  virtual RecordOp<std::vector<protocol::BlockDto>> list_blocks(const Caller&, Uuid note) = 0;
  virtual RecordOp<std::vector<protocol::BoardResponse>> list_boards(const Caller&) = 0;
  virtual Op<void> upload_audio(const Caller&, Uuid note, Bytes audio) = 0;
  virtual RecordOp<protocol::BlockDto> append_block(const Caller&, Uuid note, protocol::CreateBlockBody body) = 0;
  virtual Op<void> delete_board(const Caller&, Uuid board) = 0;
  virtual RecordOp<std::vector<protocol::JournalNoteResponse>> list_journal(const Caller&, UtcTime since) = 0;
  virtual Op<Bytes> download_audio(const Caller&, Uuid note) = 0;
  virtual RecordOp<protocol::JournalNoteResponse> open_today_journal(const Caller&) = 0;
  virtual RecordOp<std::vector<protocol::SuggestionHit>> search(const Caller&, std::string query,
                                                                std::size_t limit) = 0;
  virtual RecordOp<protocol::DekResponse> get_dek(const Caller&, Uuid note) = 0;
  virtual RecordOp<protocol::NoteMetadata> get_note(const Caller&, Uuid note) = 0;
  virtual RecordOp<protocol::BoardResponse> get_board(const Caller&, Uuid board) = 0;
  virtual RecordOp<protocol::LinkInfoResponse> link_info(const Caller&, std::string code) = 0;
  virtual RecordOp<protocol::InitLinkResponse> link_init(const Caller&) = 0;
};

// Every operation fails with Other, "not implemented: " and the operation's
// name: a Backend that serves only some operations (a test or benchmark
// fake) derives from it and overrides just those.
class UnimplementedBackend : public Backend {
 public:
  RecordOp<std::vector<protocol::NoteMetadata>> list_notes(const Caller&, protocol::NotesQuery) override;
  Op<void> delete_note(const Caller&, Uuid note) override;
  RecordOp<protocol::LinkStatusResponse> link_status(const Caller&, std::string code) override;
  RecordOp<std::vector<protocol::BlockDto>> list_blocks(const Caller&, Uuid note) override;
  RecordOp<std::vector<protocol::BoardResponse>> list_boards(const Caller&) override;
  Op<void> upload_audio(const Caller&, Uuid note, Bytes audio) override;
  RecordOp<protocol::BlockDto> append_block(const Caller&, Uuid note, protocol::CreateBlockBody body) override;
  Op<void> delete_board(const Caller&, Uuid board) override;
  RecordOp<std::vector<protocol::JournalNoteResponse>> list_journal(const Caller&, UtcTime since) override;
  Op<Bytes> download_audio(const Caller&, Uuid note) override;
  RecordOp<protocol::JournalNoteResponse> open_today_journal(const Caller&) override;
  RecordOp<std::vector<protocol::SuggestionHit>> search(const Caller&, std::string query, std::size_t limit) override;
  RecordOp<protocol::DekResponse> get_dek(const Caller&, Uuid note) override;
  RecordOp<protocol::NoteMetadata> get_note(const Caller&, Uuid note) override;
  RecordOp<protocol::BoardResponse> get_board(const Caller&, Uuid board) override;
  RecordOp<protocol::LinkInfoResponse> link_info(const Caller&, std::string code) override;
  RecordOp<protocol::InitLinkResponse> link_init(const Caller&) override;
};

// Built once at start-up and only read afterwards, by any number of threads.
class ToolServer {
 public:
  using CallerSource = std::function<Caller()>;

  // The caller source owns `caller` and hands out a deep copy on every call.
  static std::shared_ptr<const ToolServer> create(std::shared_ptr<Backend> backend, Caller caller);

  ToolServer(std::shared_ptr<Backend> backend, std::shared_ptr<const CallerSource> caller_source)
      : backend_(std::move(backend)), caller_source_(std::move(caller_source)) {}

  Backend& backend() const { return *backend_; }
  Caller caller() const { return (*caller_source_)(); }

 private:
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<const CallerSource> caller_source_;
};

}  // namespace qel::core
