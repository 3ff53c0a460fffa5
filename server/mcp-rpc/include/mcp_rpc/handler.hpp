// JSON-RPC 2.0 as the MCP server speaks it: error codes, answers, and the
// Handler that gives the messages their meaning. Nothing here reads or
// writes a stream: the stdio layer (mcp_stdio) serves a Handler.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "qel/protocol/error.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/text_out.hpp"

namespace qel::rpc {

// JSON-RPC 2.0 error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// An error answer; it is written with code and message and no data.
struct RpcError {
  int code = kInternalError;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// Where a result too large to hold whole is written: the producer appends
// to `buffer()` and calls `flush()` now and then, which sends the buffer to
// the output once it holds a piece or more.
using ResultSink = protocol::TextOut;

// A result already written as compact JSON, so that the handler decides the
// order of members (a json::Value would sort them).
struct RawJson {
  std::string text;
  // Set for a result too large to hold whole (`text` is then empty): it
  // writes the result into the sink, and the answer goes to the output as
  // it is made, with no other line in between.
  std::function<void(ResultSink&)> stream = {};
  // About how long the streamed result will be, where known: one too long
  // to be made ahead of the output is not tried.
  std::size_t expected_size = 0;

  friend bool operator==(const RawJson& a, const RawJson& b) {
    return a.text == b.text && static_cast<bool>(a.stream) == static_cast<bool>(b.stream);
  }
};
RawJson raw(const json::Value& value);

using Reply = std::expected<RawJson, RpcError>;

struct Request {
  std::string method;
  std::optional<json::Value> params;  // absent when the message has none
};

struct Notification {
  std::string method;
  std::optional<json::Value> params;
};

// What is known of the client on this connection.
class Peer {
 public:
  // Keeps `params` (the client's initialize parameters) unless some are kept
  // already; true when they were kept by this call.
  bool record_client_params(json::Value params);
  std::optional<json::Value> client_params() const;

 private:
  mutable std::mutex mutex_;
  std::optional<json::Value> client_params_;
};

struct RequestContext {
  std::shared_ptr<Peer> peer;
  // True for the initialize request of the handshake (the first one).
  bool handshake = false;
};

// The meaning of the messages. Called from the loops' threads, several
// requests at once.
class Handler {
 public:
  virtual ~Handler() = default;

  // True for a request whose answer is small and quick to make: it may run
  // on the loop that reads the input while that loop has nothing else to
  // do, which saves waking another thread. Anything else runs elsewhere,
  // so that reading never waits for a large answer.
  virtual bool may_run_on_input_loop(std::string_view method, const std::optional<json::Value>& params) const {
    (void)method;
    (void)params;
    return false;
  }

  // Every request, initialize and ping included (a ping that comes before
  // initialize is answered by this layer). Exceptions are answered as
  // internal errors but should not happen.
  virtual asio::awaitable<Reply> handle_request(Request request, RequestContext context) = 0;
  // Every notification, notifications/initialized included. Must not block.
  virtual void handle_notification(const Notification& notification) = 0;
};

}  // namespace qel::rpc
