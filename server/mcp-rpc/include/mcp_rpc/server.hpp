// An MCP server over a pair of byte streams: JSON-RPC 2.0, one message a
// line. This layer frames and reads messages, performs the initialize
// handshake, runs each request as a coroutine of its own on one of the
// event loops and writes each answer as one whole line. What requests mean
// is the Handler's business.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mcp_rpc/loops.hpp"
#include "qel/protocol/error.hpp"
#include "qel/protocol/json.hpp"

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
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  std::string& buffer() { return buffer_; }
  // False once the output has failed: the producer stops then.
  virtual bool flush() = 0;

 protected:
  std::string buffer_;
};

// A result already written as compact JSON, so that the handler decides the
// order of members (a json::Value would sort them).
struct RawJson {
  std::string text;
  // Set for a result too large to hold whole (`text` is then empty): it
  // writes the result into the sink, and the answer goes to the output as
  // it is made, with no other line in between.
  std::function<void(ResultSink&)> stream = {};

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
  virtual bool light(std::string_view method, const std::optional<json::Value>& params) const {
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

struct ServeOptions {
  // How long answers of requests still in flight are waited for once the
  // input has ended.
  std::chrono::milliseconds drain_timeout{5000};
  // Once answers of more than this many bytes wait to be written, no more
  // input is read until they are down to half of it: a client that does not
  // read its answers is held back by the pipe, not by the server's memory.
  std::size_t max_pending_output = std::size_t{4} << 20;
  // Runs on the writer's thread when the output goes idle after a burst of
  // many bytes, to hand the memory the burst freed back to the system.
  std::function<void()> release_memory;
  // Runs on the calling thread as soon as the initialize answer is written,
  // while the client reads it: for work that the answer need not wait for.
  // Its error ends serving before any other request is read, as a failed
  // handshake does.
  std::function<std::expected<void, Error>()> after_initialize;
};

// Serves `handler` over the two descriptors (standard input and output for a
// stdio server) until the input ends or fails, or the output can no longer
// be written. The handshake runs on the calling thread; then the first loop
// reads the input and every request runs on one loop from its start to its
// answer. This call blocks the calling thread, which must not be one of the
// loops'.
//
// Fails only when the handshake fails, with the messages "connection closed:
// initialize request", "expect initialized request, but received: ...",
// "expect initialized notification, but received: ...", "unexpected
// initialize result: ...", "initialize failed: ..." and "Send message error
// ..., when sending ...", and with the error of `after_initialize`. Once the
// handshake has succeeded the end of serving
// is a success whatever ended it. The descriptors are neither closed nor
// changed to non-blocking mode.
std::expected<void, Error> serve(Loops& loops, std::shared_ptr<Handler> handler, int in_fd, int out_fd,
                                 ServeOptions options = {});

}  // namespace qel::rpc
