// Line framing, and the one output that every loop writes its answers to.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp_rpc/message.hpp"

namespace qel::stdio::detail {

using rpc::LineParts;

// Memory straight from the system, handed back to it when freed: what a
// long line was gathered in costs nothing once it is given up (memory that
// malloc frees stays with the process).
struct Pages {
  Pages() = default;
  explicit Pages(std::size_t size);  // throws std::bad_alloc
  Pages(Pages&& other) noexcept { swap(other); }
  Pages& operator=(Pages&& other) noexcept {
    Pages(std::move(other)).swap(*this);
    return *this;
  }
  ~Pages();
  void swap(Pages& other) noexcept {
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(used, other.used);
  }

  char* data = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};

// Splits bytes into lines as they arrive: a trailing CR is dropped, blank
// lines are skipped, a last line without a line feed still counts (finish).
// Each byte is scanned once, so a line of any length costs time linear in
// its size. A line that outgrows kLongLine is gathered in pieces of pages
// and copied once into its own string when it ends, each piece given back
// as it is copied: the line then costs about its size once, where a buffer
// that doubles would leave the memory of every size it grew through.
class LineBuffer {
 public:
  static constexpr std::size_t kLongLine = std::size_t{1} << 20;
  static constexpr std::size_t kPiece = std::size_t{4} << 20;

  // Reads once into the spare room; nothing is cleared first. `read(data,
  // n)` gives the count read, 0 at the end of the input or -1 on failure,
  // and so does fill.
  template <class Read>
  std::ptrdiff_t fill(Read&& read) {
    const std::span<char> room = prepare();
    const std::ptrdiff_t got = read(room.data(), room.size());
    commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
  }
  // The next whole line, if one has arrived.
  bool next(std::string& line);
  // The input has ended: the rest, if not blank, is the last line.
  bool finish(std::string& line);
  bool empty() const { return start_ == buf_.size() && pieces_.empty() && !ready_; }

  // The same in two steps, for reads that complete later: spare room at the
  // end of the buffer (its bytes undefined), then how much of it arrived.
  std::span<char> prepare();
  void commit(std::size_t n);

 private:
  bool take_line(std::string& line, std::size_t end, std::size_t next_start);
  void make_room();
  // Moves the line begun in the buffer into pieces.
  void begin_long_line();
  // The gathered pieces, up to `end` bytes of the last one, as one line; the
  // rest of the last piece goes back to the buffer.
  void end_long_line(std::size_t end);

  std::string buf_;
  std::size_t start_ = 0;             // first byte of the current line
  std::size_t scanned_ = 0;           // bytes from start_ up to here hold no line feed
  std::size_t prepared_ = 0;          // where prepare()'s room begins
  std::vector<Pages> pieces_;         // a long line so far; none: none is under way
  std::optional<std::string> ready_;  // a long line that has ended, not yet taken
};

// Blocking line reads from a descriptor, for the handshake (and tests).
class LineReader {
 public:
  enum class Status { Line, End };

  explicit LineReader(int fd) : fd_(fd) {}
  Status next(std::string& line);
  // What has been read beyond the lines returned so far.
  LineBuffer take_buffer() { return std::move(buf_); }

 private:
  int fd_;
  LineBuffer buf_;
  bool end_ = false;
};

// Reads up to `n` bytes, blocking until some arrive: the count, 0 at the end
// of the input, or none when the input can no longer be read.
std::optional<std::size_t> read_some(int fd, char* data, std::size_t n);

// Writes `data` whole; the error text on failure. A closed output is an
// error (EPIPE), never a signal that ends the process.
std::optional<std::string> write_all(int fd, std::string_view data);
// The same for several pieces, written in order with as few system calls as
// the output allows.
std::optional<std::string> write_gather(int fd, std::span<const std::string_view> pieces);

// Asks for a large output buffer where the output is a pipe and the system
// allows it: large answers then cross in fewer, larger writes.
void enlarge_output_buffer(int fd);

// The output, shared by every loop. Whoever has lines writes them at once,
// unless another thread is writing: then they are handed to that writer,
// which writes them before it lets go. So a loop never waits for another's
// write, lines never interleave, and the output is written by at most one
// thread at a time.
class OutputPipe {
 public:
  struct Options {
    // Bytes waiting to be written (handed over, or being written) above
    // which `has_room` says no, until they are down to half of it.
    std::size_t max_waiting = std::size_t{4} << 20;
    // Runs (outside the lock, on the writing thread) when the output has
    // gone idle after at least this many bytes since the last run; serving
    // makes it a request that a timer carries out (serve.cpp).
    std::size_t release_after = std::size_t{32} << 20;
    std::function<void()> release_memory;
    // Runs once, outside the lock, when a write fails.
    std::function<void()> on_failure;
    // Runs, outside the lock, when has_room() turns true again.
    std::function<void()> on_room;
  };

  OutputPipe(int fd, Options options) : fd_(fd), options_(std::move(options)) {}

  // Writes the lines (or hands them over); they are gone from `lines`.
  void write(std::vector<LineParts>& lines);

  // Exclusive use for one long line written in pieces: waits until no one
  // else writes, then every `write` of other threads is handed over until
  // `end_stream`, which writes what was handed over meanwhile.
  void begin_stream();
  // One piece of the streamed line; false once the output has failed.
  bool stream_piece(std::string_view piece);
  void end_stream();

  // No more writes: later lines are dropped (a write in progress goes on).
  void close();
  bool failed() const;
  // False while too many bytes wait to be written.
  bool has_room() const;
  // The input stopped for room: once the output drains, what the burst
  // freed goes back to the system.
  void note_held_back();
  // True when nothing waits and no one writes.
  bool idle() const;

 private:
  // Writes `batch` and then whatever was handed over meanwhile; called with
  // writing_ set and the lock released.
  void drain(std::vector<LineParts>& batch, std::unique_lock<std::mutex>& lock);
  void fail(std::unique_lock<std::mutex>& lock, const std::string& why);

  int fd_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable idle_cv_;
  bool writing_ = false;
  bool failed_ = false;
  bool paused_ = false;  // has_room() said no and on_room has not run since
  std::vector<LineParts> handed_;
  std::size_t waiting_ = 0;  // bytes handed over or in the batch being written
  std::size_t since_release_ = 0;
  bool held_back_ = false;  // the input waited for room since the last release
  static constexpr std::size_t kBurst = std::size_t{8} << 20;
};

}  // namespace qel::stdio::detail
