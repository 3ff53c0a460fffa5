// Test support: an in-memory Backend that records its calls, and the tool
// server served over pipes through the real stdio layer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp_core/core.hpp"
#include "mcp_core/server.hpp"
#include "qel_testing/pipe_session.hpp"

#include <spdlog/spdlog.h>

namespace qel::testing {

using core::Bytes;
using core::Caller;
using core::CoreError;
using core::Op;
using core::UtcTime;

// Joins with commas, deciding the separator from whether out is still empty rather than from the
// position. {"1","2","3"} gives "1,2,3" and an empty vector gives "". A leading empty part adds
// nothing, so the next part gets no comma: {"", "a"} gives "a".
inline std::string list_of(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Each override follows the same order: record the call, wait on the gate if hold is set, then
// fail with failure or answer with its canned field. So a call is recorded even when it is held or
// fails. Operations not overridden here keep the base class's behaviour.
class FakeBackend : public core::UnimplementedBackend {
 public:
  // What the operations answer.
  protocol::NoteMetadata note;
  // Answered by both list_blocks, as a one-element vector, and append_block.
  protocol::BlockDto block;
  // Returned by get_board, while list_boards returns the separate boards vector.
  protocol::BoardResponse board;
  // Answered by open_today_journal, and by list_journal as a one-element vector.
  protocol::JournalNoteResponse journal;
  protocol::DekResponse dek;
  protocol::InitLinkResponse link;
  protocol::LinkInfoResponse info;
  protocol::LinkStatusResponse status;
  std::vector<protocol::SuggestionHit> hits;
  std::vector<protocol::BoardResponse> boards;
  // Returned by download_audio as it stands.
  Bytes audio;
  // When set, every operation fails with it.
  std::optional<CoreError> failure;
  // When set, every operation waits for the gate first.
  std::atomic<bool> hold{false};
  // Awaited after recording by every override while hold is true. McpClient's destructor opens it
  // so that held calls can resume.
  Gate gate;

  // Returns a copy taken under the lock, so a test can read it while handlers on other threads are
  // still recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The since argument of the latest list_journal call, or empty if list_journal has not run.
  std::optional<UtcTime> since() const {
    std::lock_guard lock(mutex_);
    return since_;
  }

  // Only board_id is recorded, so two queries with the same board look alike in calls().
  Op<std::vector<protocol::NoteMetadata>> list_notes(const Caller&, protocol::NotesQuery q) override {
    record("list_notes " + q.board_id.to_string());
    // hold is read when the call reaches this line. Setting it later does not stop a call that has
    // already passed.
    if (hold) co_await gate.wait();
    // Checked after the gate, so a held call fails with whatever failure holds when it resumes.
    if (failure) co_return std::unexpected(*failure);
    co_return std::vector<protocol::NoteMetadata>{note};
  }
  Op<void> delete_note(const Caller&, Uuid id) override {
    record("delete_note " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return Result<void>{};
  }
  Op<protocol::LinkStatusResponse> link_status(const Caller&, std::string code) override {
    record("link_status " + code);
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return status;
  }
  Op<std::vector<protocol::BlockDto>> list_blocks(const Caller&, Uuid id) override {
    record("list_blocks " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return std::vector<protocol::BlockDto>{block};
  }
  Op<std::vector<protocol::BoardResponse>> list_boards(const Caller&) override {
    record("list_boards");
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return boards;
  }
  Op<void> upload_audio(const Caller&, Uuid id, Bytes bytes) override {
    std::vector<std::string> parts;
    // Each byte is rendered in decimal. For example, bytes {1,255} record as "upload_audio <id>
    // [1,255]".
    for (auto b : bytes) parts.push_back(std::to_string(b));
    record("upload_audio " + id.to_string() + " [" + list_of(parts) + "]");
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return Result<void>{};
  }
  Op<protocol::BlockDto> append_block(const Caller&, Uuid id, protocol::CreateBlockBody body) override {
    // Optional fields are recorded only as present or not. A body with type text, content aGk= and
    // a parent records "append_block <id> type=text content=aGk= parent".
    record("append_block " + id.to_string() + " type=" + body.block_type + " content=" + body.content_b64 +
           (body.parent_id ? " parent" : "") + (body.position ? " position" : "") +
           (body.metadata_b64 ? " metadata" : ""));
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return block;
  }
  Op<void> delete_board(const Caller&, Uuid id) override {
    record("delete_board " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return Result<void>{};
  }
  Op<std::vector<protocol::JournalNoteResponse>> list_journal(const Caller&, UtcTime since) override {
    {
      std::lock_guard lock(mutex_);
      since_ = since;
    }
    record("list_journal");
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return std::vector<protocol::JournalNoteResponse>{journal};
  }
  Op<Bytes> download_audio(const Caller&, Uuid id) override {
    record("download_audio " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return audio;
  }
  Op<protocol::JournalNoteResponse> open_today_journal(const Caller&) override {
    record("open_today_journal");
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return journal;
  }
  // The query is bracketed so that an empty or spaced query stays visible. An empty query with
  // limit 20 records "search [] 20".
  Op<std::vector<protocol::SuggestionHit>> search(const Caller&, std::string query, std::size_t limit) override {
    record("search [" + query + "] " + std::to_string(limit));
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return hits;
  }
  Op<protocol::DekResponse> get_dek(const Caller&, Uuid id) override {
    record("get_dek " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return dek;
  }
  Op<protocol::NoteMetadata> get_note(const Caller&, Uuid id) override {
    record("get_note " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return note;
  }
  Op<protocol::BoardResponse> get_board(const Caller&, Uuid id) override {
    record("get_board " + id.to_string());
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return board;
  }
  Op<protocol::LinkInfoResponse> link_info(const Caller&, std::string code) override {
    record("link_info " + code);
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return info;
  }
  Op<protocol::InitLinkResponse> link_init(const Caller&) override {
    record("link_init");
    if (hold) co_await gate.wait();
    if (failure) co_return std::unexpected(*failure);
    co_return link;
  }

 private:
  // Used by the void operations to co_return a success with no value.
  template <class T>
  using Result = core::Result<T>;

  // Entries are kept in the order in which calls took the lock, which for concurrent calls need
  // not be the order in which they started.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // Mutable so that the const readers calls() and since() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<UtcTime> since_;
};

// The eleven scopes, used as McpClient's default so that no tool is refused for want of a scope.
// std::less<> allows lookup by string_view without building a string.
inline std::set<std::string, std::less<>> all_scopes() {
  return {"notes:read",   "notes:write",   "boards:read", "boards:write", "tasks:read", "tasks:write",
          "journal:read", "journal:write", "audio:read",  "audio:write",  "link:manage"};
}

// The tool server over a FakeBackend, served through the stdio layer on
// pipes. Every output line is checked to be a JSON-RPC response.
class McpClient {
 public:
  // Shared by the test, which sets the canned answers, and by the ToolServer, which calls it.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  // Counts how many times the server asked for the caller. Each time, the lambda returns a copy of
  // caller_.
  std::atomic<int> caller_copies{0};

  explicit McpClient(std::set<std::string, std::less<>> scopes = all_scopes(), stdio::ServeOptions options = {}) {
    spdlog::set_level(spdlog::level::err);  // the informational lines would go to the test's stdout
    caller_.scopes = std::move(scopes);
    // Captures this, so caller_ is read at each request and the client must outlive the server and
    // session it owns.
    auto source = std::make_shared<const core::ToolServer::CallerSource>([this] {
      ++caller_copies;
      return caller_;
    });
    // Built in dependency order: the server over the backend and caller source, the handler over
    // the server, and the session over the handler.
    server_ = std::make_shared<const core::ToolServer>(backend, std::move(source));
    session_ = std::make_unique<PipeSession>(std::make_shared<core::McpHandler>(server_), options);
  }
  // Opens the gate before tearing the session down, so that any operation still awaiting it can
  // resume and finish.
  ~McpClient() {
    backend->gate.open();
    session_.reset();
  }

  PipeSession& session() { return *session_; }

  // initialize (asking for `version`) and initialized; the initialize answer line.
  std::string handshake(std::string_view version = "2025-06-18") {
    // The initialize request uses id 0. call() starts its ids at 1, so the two never clash.
    session_->send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
                        std::string(version) + R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
    // An absent answer line becomes "", which a test can compare like any other answer.
    std::string answer = line().value_or("");
    // Sent only after the initialize answer has been read. No line is read for it, since a
    // notification gets no answer.
    session_->send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return answer;
  }

  // Sends one request (params as JSON text, or none) and returns the
  // answer line with its envelope removed: `result:...` or `error:...`.
  std::string call(std::string_view method, std::optional<std::string_view> params = std::nullopt) {
    // Ids count up per client, so each answer can be matched by its exact id text.
    const std::string id = std::to_string(++next_id_);
    std::string request = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + std::string(method) + "\"";
    if (params) request += R"(,"params":)" + std::string(*params);
    session_->send_line(request + "}");
    auto answer = line();
    if (!answer) return "<no answer>";
    // The envelope must start with jsonrpc and then id, in this order, followed by the opening
    // quote of the next member. Any other order counts as a bad envelope.
    const std::string head = R"({"jsonrpc":"2.0","id":)" + id + ",\"";
    if (!answer->starts_with(head) || !answer->ends_with("}")) return "<bad envelope> " + *answer;
    // Keeps everything from that opening quote up to, but not including, the final brace. For id
    // 1, the answer {"jsonrpc":"2.0","id":1,"result":{}} has a 25-character head and gives
    // "result":{}.
    return answer->substr(head.size() - 1, answer->size() - head.size());
  }

  std::string tool(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
    // The name goes through the JSON writer, so quotes or control characters in it are escaped
    // rather than breaking the request.
    std::string params = R"({"name":)" + json::to_compact(json::Value(name));
    if (arguments) params += R"(,"arguments":)" + std::string(*arguments);
    return call("tools/call", params + "}");
  }

  // Every line read goes through here, including handshake answers, so stray_output covers the
  // whole session. A line is flagged but still returned.
  std::optional<std::string> line() {
    auto l = session_->read_line();
    if (l) {
      auto v = json::parse(*l);
      // A line passes only if it is an object with jsonrpc equal to "2.0" and exactly one of
      // result and error; the != acts as exclusive or. A line with both members, or a notification
      // from the server, is marked stray.
      bool ok = v && v->is_object() && v->as_object().find("jsonrpc") != nullptr &&
                *v->as_object().find("jsonrpc") == json::Value("2.0") &&
                (v->as_object().contains("result") != v->as_object().contains("error"));
      if (!ok) stray_output_ = true;
    }
    return l;
  }
  // Once set, the flag is never cleared for the client's lifetime.
  bool stray_output() const { return stray_output_; }

 private:
  Caller caller_;
  std::shared_ptr<const core::ToolServer> server_;
  std::unique_ptr<PipeSession> session_;
  int next_id_ = 0;
  bool stray_output_ = false;
};

}  // namespace qel::testing
