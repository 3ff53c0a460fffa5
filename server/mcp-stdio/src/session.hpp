// The session behind serve(): the loops it runs requests on, its input and
// its output, and the counts that back-pressure and the end of serving read.
// Its parts live apart: handshake.cpp (before the session runs), reader.cpp
// (the input and back-pressure), schedule.cpp (which loop runs a line, and
// the request task), answers.cpp (writing answers), serve.cpp (start and
// end).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "input.hpp"
#include "io.hpp"
#include "mcp_rpc/handler.hpp"
#include "mcp_rpc/message.hpp"
#include "qel/protocol/error.hpp"

namespace qel::stdio::detail {

// Lines longer than this are not read on the input's loop while it is idle:
// reading them as JSON takes time that the input should not wait for.
inline constexpr std::size_t kInlineLine = 16 << 10;
// Lines longer than this are read where they were received, whatever runs
// them: their text takes the room that the line's growth freed in this
// thread's heap, instead of as much again in another's.
inline constexpr std::size_t kLargeLine = 1 << 20;
// Requests handed to loops that have not started yet; the reader stays at
// most this far ahead, so that the answers waiting to be written are a true
// measure of what the client has not taken.
inline constexpr std::size_t kMaxNotStarted = 64;

struct Loop {
  asio::io_context* io = nullptr;
  // Requests handed to it and not finished (written by the input's loop
  // and by its own thread).
  std::atomic<std::size_t> load{0};
  // Touched by its own thread only: the answers finished in this turn of
  // the loop, written together when the turn ends.
  std::vector<LineParts> outbox;
  bool flush_posted = false;
};

// A line on its way to its request task: its text, or what reading it gave
// where it was received.
class Line {
 public:
  explicit Line(std::string text) : text_(std::move(text)) {}

  // Reads the text as a message, unless it was read already, and lets the
  // text's memory go (a large string of the message may keep its buffer).
  const std::expected<rpc::Message, rpc::Unusable>& read();
  // What reading gave, for the request task to consume.
  std::expected<rpc::Message, rpc::Unusable> take() {
    read();
    return std::move(*read_);
  }

 private:
  std::string text_;
  std::optional<std::expected<rpc::Message, rpc::Unusable>> read_;
};

struct Session : std::enable_shared_from_this<Session> {
  std::shared_ptr<rpc::Handler> handler;
  std::shared_ptr<rpc::Peer> peer = std::make_shared<rpc::Peer>();
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<OutputPipe> out;
  std::unique_ptr<Input> input;
  // While the reader waits for room: what resumes it (on the input's loop).
  std::move_only_function<void()> resume_reader;

  std::atomic<std::size_t> in_flight{0};  // requests read and not finished
  std::atomic<std::size_t> not_started{0};
  std::atomic<std::size_t> unwritten{0};  // answers in outboxes
  // Bytes that results being made may hold ahead of the output.
  std::atomic<std::size_t> ahead_room{std::size_t{16} << 20};
  std::atomic<bool> reader_waiting{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool input_done = false;
  bool output_failed = false;

  Loop& home() { return *loops.front(); }

  // serve.cpp
  void notify(const rpc::Notification& n);
  void output_failure();
  void input_ended();

  // reader.cpp: back-pressure. Room means the output is not too far behind
  // and the loops have started nearly all they were handed.
  bool has_room() const;
  // From any thread: lets the reader go on if it waits for room.
  void wake_reader();
  // On the input's loop: false once serving is over.
  asio::awaitable<bool> wait_for_room();
  // On the request's loop, as its task starts.
  void task_started();

  // schedule.cpp
  // On the input's loop: one line read.
  void dispatch(std::string line);
  // The least busy loop other than the input's (when there are others).
  Loop& pick();
  void spawn(Loop& loop, Line line);
  void task_done(Loop& loop);

  // answers.cpp, each on `loop`'s thread.
  // The answer goes out when the loop's turn ends, with every other answer
  // finished meanwhile.
  void answer(Loop& loop, LineParts parts);
  // A result written as it is made, holding the output for itself
  // meanwhile.
  // It is made ahead of the output, within a share of `ahead_room`, so
  // that the output is held for the pipe's pace rather than the maker's.
  void stream_answer(Loop& loop, std::string_view id_text, std::function<void(rpc::ResultSink&)> produce,
                     std::size_t expected_size);
  void flush(Loop& loop);
};

// reader.cpp: the input's loop reads lines as they arrive, while the output
// has room, starting with what the handshake read beyond its own lines.
asio::awaitable<void> read_input(std::shared_ptr<Session> s, LineBuffer buffer);

// handshake.cpp: initialize and notifications/initialized, read and
// answered on the calling thread before the loops take over.
std::expected<void, Error> handshake(Session& s, LineReader& reader, int out_fd,
                                     const std::function<std::expected<void, Error>()>& after_initialize);

rpc::RpcError internal_error();
// What a handler threw, for the log: it becomes an internal error (or, for a
// notification, nothing), but it is a fault that must not pass unseen.
void log_escaped(const char* where, const std::exception_ptr& e);

}  // namespace qel::stdio::detail
