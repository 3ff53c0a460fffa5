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

#include "mcp_rpc/handler.hpp"
#include "qel/protocol/error.hpp"
#include "qel_runtime/loops.hpp"

namespace qel::stdio {

struct ServeOptions {
  // How long answers of requests still in flight are waited for once the
  // input has ended.
  std::chrono::milliseconds drain_timeout{5000};
  // Once answers of more than this many bytes wait to be written, no more
  // input is read until they are down to half of it: a client that does not
  // read its answers is held back by the pipe, not by the server's memory.
  std::size_t max_pending_output = std::size_t{4} << 20;
  // Runs on the input's loop soon after the output goes idle after a burst
  // of many bytes (at most every quarter of a second), to hand the memory
  // the burst freed back to the system.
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
std::expected<void, Error> serve(runtime::Loops& loops, std::shared_ptr<rpc::Handler> handler, int in_fd, int out_fd,
                                 ServeOptions options = {});

}  // namespace qel::stdio
