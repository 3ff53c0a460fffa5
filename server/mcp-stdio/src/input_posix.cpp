#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "input.hpp"
#include "io.hpp"

namespace qel::stdio::detail {
namespace {

// Woken by the loop's reactor when bytes are there, then one plain read:
// no thread hop between the input and the request it carries.
class ReactorInput final : public Input {
 public:
  ReactorInput(asio::posix::stream_descriptor d, int fd) : d_(std::move(d)), fd_(fd) {}

  asio::awaitable<std::ptrdiff_t> read(char* data, std::size_t n) override {
    if (cancelled_) co_return -1;
    // Each wait re-arms the reactor's edge (Asio modifies the registration
    // for it), so bytes that came while no one waited wake it at once.
    asio::error_code ec;
    co_await d_.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (cancelled_) co_return -1;
    auto got = read_some(fd_, data, n);
    co_return got ? static_cast<std::ptrdiff_t>(*got) : -1;
  }

  void cancel() override {
    cancelled_ = true;
    asio::error_code ec;
    d_.cancel(ec);
  }

 private:
  asio::posix::stream_descriptor d_;  // owns a duplicate of the input
  int fd_;
  bool cancelled_ = false;
};

// A thread blocks in read and hands each chunk to the loop. It reads into
// a buffer of its own: a cancelled read leaves it blocked, and it must not
// write where the reader has moved on from.
class ThreadInput final : public Input {
 public:
  ThreadInput(asio::io_context& loop, int fd) : state_(std::make_shared<State>()) {
    state_->loop = &loop;
    state_->fd = fd;
    std::thread([s = state_] { run(s); }).detach();
  }
  ~ThreadInput() override {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->handler = nullptr;
    state_->cv.notify_all();
  }

  asio::awaitable<std::ptrdiff_t> read(char* data, std::size_t n) override {
    if (cancelled_) co_return -1;
    auto s = state_;
    // Made in a statement of its own: g++ 12 destroys the temporaries of a
    // co_await expression twice, the lambda's reference to the state among
    // them.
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
    }
    if (h) h(-1);
  }

 private:
  struct State {
    asio::io_context* loop = nullptr;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t want = 0;
    bool stop = false;
    std::move_only_function<void(std::ptrdiff_t)> handler;
    std::vector<char> buf;
  };

  static void run(std::shared_ptr<State> s) {
    for (;;) {
      std::size_t n;
      {
        std::unique_lock lock(s->mutex);
        s->cv.wait(lock, [&] { return s->stop || (s->handler && s->want > 0); });
        if (s->stop) return;
        n = s->want;
        s->want = 0;
      }
      std::vector<char> buf(n);
      auto got = read_some(s->fd, buf.data(), n);
      const std::ptrdiff_t r = got ? static_cast<std::ptrdiff_t>(*got) : -1;
      std::lock_guard lock(s->mutex);
      if (s->stop) return;
      if (!s->handler) continue;  // cancelled meanwhile: the bytes are no one's
      s->buf = std::move(buf);
      asio::post(*s->loop, [h = std::move(s->handler), r]() mutable { h(r); });
      s->handler = nullptr;
      if (r <= 0) return;
    }
  }

  std::shared_ptr<State> state_;
  bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<Input> Input::open(asio::io_context& loop, int fd) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup >= 0) {
    asio::posix::stream_descriptor d(loop);
    asio::error_code ec;
    d.assign(dup, ec);
    if (!ec) return std::make_unique<ReactorInput>(std::move(d), fd);
    ::close(dup);
  }
  return std::make_unique<ThreadInput>(loop, fd);
}

}  // namespace qel::stdio::detail
