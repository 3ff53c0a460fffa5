// The input read by a thread of its own, for inputs the loop's reactor
// cannot wait on: the thread blocks in the platform's read (read_some) and
// hands each chunk to the loop.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "input.hpp"
#include "io.hpp"

namespace qel::stdio::detail {
namespace {

// The reader thread reads into a buffer of its own: a cancelled read may
// still complete, and must not write where the reader has moved on from.
class ThreadInput final : public Input {
 public:
  ThreadInput(asio::io_context& loop, int fd) : state_(std::make_shared<State>()) {
    state_->loop = &loop;
    state_->fd = fd;
    try {
      // The thread holds the state for as long as it runs.
      std::thread([s = state_] { run(*s); }).detach();
    } catch (const std::system_error&) {
      state_->failed = true;
    }
  }
  ~ThreadInput() override {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->handler = nullptr;
    state_->cv.notify_all();
    // Out of a read in progress, where the platform can end one, so that
    // the thread ends now rather than at the next input.
    state_->thread.cancel_read();
  }

  asio::awaitable<std::ptrdiff_t> read(char* data, std::size_t n) override {
    if (cancelled_ || state_->failed) co_return -1;
    auto s = state_;
    // Made in a statement of its own: g++ 12 destroys a capturing lambda
    // built inside a co_await expression twice.
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::ptrdiff_t)>(
        [s, n](auto handler) {
          std::lock_guard lock(s->mutex);
          s->want = n;
          s->handler = [h = std::move(handler)](std::ptrdiff_t r) mutable { std::move(h)(r); };
          s->cv.notify_all();
        },
        asio::use_awaitable);
    auto got = co_await std::move(op);
    if (got > 0) std::memcpy(data, state_->buf.data(), static_cast<std::size_t>(got));
    co_return cancelled_ ? -1 : got;
  }

  void cancel() override {
    cancelled_ = true;
    std::move_only_function<void(std::ptrdiff_t)> h;
    {
      std::lock_guard lock(state_->mutex);
      h = std::move(state_->handler);
      state_->handler = nullptr;
      // A read blocked now ends where the platform can end it; one that
      // starts later finds the handler gone once it returns.
      state_->thread.cancel_read();
    }
    if (h) h(-1);
  }

 private:
  struct State {
    asio::io_context* loop = nullptr;
    int fd = -1;
    bool failed = false;  // no thread could be started
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t want = 0;
    bool stop = false;
    std::move_only_function<void(std::ptrdiff_t)> handler;
    std::vector<char> buf;  // the chunk read, until the loop has copied it
    ReadingThread thread;   // the reader thread, while it runs
  };

  static void run(State& s) {
    {
      std::lock_guard lock(s.mutex);
      s.thread = ReadingThread::current();
    }
    read_loop(s);
    std::lock_guard lock(s.mutex);
    std::exchange(s.thread, ReadingThread()).close();
  }

  static void read_loop(State& s) {
    for (;;) {
      std::size_t n;
      {
        std::unique_lock lock(s.mutex);
        s.cv.wait(lock, [&] { return s.stop || (s.handler && s.want > 0); });
        if (s.stop) return;
        n = s.want;
        s.want = 0;
      }
      // The loop has copied out the last chunk before it asks for the next
      // one: the buffer is the thread's again.
      if (s.buf.size() < n) s.buf.resize(n);
      auto got = read_some(s.fd, s.buf.data(), n);
      const std::ptrdiff_t r = got ? static_cast<std::ptrdiff_t>(*got) : -1;
      std::lock_guard lock(s.mutex);
      if (s.stop) return;
      if (!s.handler) {
        // Cancelled meanwhile: the bytes are no one's, and a cancelled read
        // leaves nothing more to read for.
        if (r <= 0) return;
        continue;
      }
      asio::post(*s.loop, [h = std::move(s.handler), r]() mutable { h(r); });
      s.handler = nullptr;
      if (r <= 0) return;
    }
  }

  std::shared_ptr<State> state_;
  bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<Input> open_thread_input(asio::io_context& loop, int fd) {
  return std::make_unique<ThreadInput>(loop, fd);
}

}  // namespace qel::stdio::detail
