// Blocking line framing on a descriptor, and the one writer of answer lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qel::rpc::detail {

// A pipe whose read end wakes a blocked reader.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int read_fd() const { return fds_[0]; }
  void wake();

 private:
  int fds_[2] = {-1, -1};
};

// Splits the input into lines: a trailing CR is dropped, blank lines are
// skipped, a last line without a line feed still counts. Each byte is
// scanned once, so a line of any length costs time linear in its size.
class LineReader {
 public:
  enum class Status { Line, End, Woken };

  LineReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  Status next(std::string& line);

 private:
  bool fill();  // false at the end of the input or when woken
  bool take_line(std::string& line, std::size_t end, std::size_t next_start);

  int fd_;
  int wake_fd_;
  std::string buf_;
  std::size_t start_ = 0;    // first byte of the current line
  std::size_t scanned_ = 0;  // bytes from start_ up to here hold no line feed
  bool end_ = false;
  bool woken_ = false;
};

// Writes `data` whole; the error text on failure.
std::optional<std::string> write_all(int fd, std::string_view data);

// Answer lines from any thread, written one after the other by a thread of
// its own so that a slow reader of the output never holds up a request.
class Writer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Bytes of queued answers above which `wait_for_room` blocks, until the
    // queue is down to half of it.
    std::size_t max_queued = 4 << 20;
    // Runs on the writer thread when the queue has emptied after at least
    // this many bytes were written since the last run.
    std::size_t release_after = 32 << 20;
    std::function<void()> release_memory;
  };

  // `on_failure` runs once, on the writer thread, when the output fails.
  Writer(int fd, std::function<void()> on_failure, Options options);
  Writer(int fd, std::function<void()> on_failure) : Writer(fd, std::move(on_failure), Options{}) {}
  ~Writer();

  // One answer line, `head` then `rest`: the two are written together, and
  // lines queued meanwhile go out in the same system call.
  void post(std::string head, std::string rest = {});
  bool failed() const { return state_->failed.load(); }
  // Blocks while more than `max_queued` bytes wait to be written, until they
  // are down to half of it or the output has failed or closed.
  void wait_for_room();
  // Stops taking lines, writes those queued until `deadline` and ends the
  // thread; a thread still blocked in a write at the deadline is left to
  // finish on its own, and later lines are dropped.
  void finish(Clock::time_point deadline);

 private:
  struct State {
    int fd;
    std::function<void()> on_failure;
    std::mutex mutex;
    std::condition_variable cv;
    struct Line {
      std::string head;
      std::string rest;
    };
    std::deque<Line> queue;
    Options options;
    std::condition_variable room;
    // Bytes posted and not yet written, queued or in the batch being written.
    std::size_t pending = 0;
    std::size_t written_since_release = 0;
    bool closing = false;
    bool done = false;
    std::atomic<bool> failed{false};
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  bool finished_ = false;
};

}  // namespace qel::rpc::detail
