// The input on POSIX systems: through the loop's reactor where it can wait
// on the descriptor, else through a reader thread (input_thread.cpp).
#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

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

}  // namespace

// A blocked read() ends only with input or its end: a thread cannot be
// made to leave it without a signal, and signals belong to the program.
ReadingThread ReadingThread::current() { return ReadingThread(); }
void ReadingThread::cancel_read() const {}
void ReadingThread::close() {}

std::unique_ptr<Input> Input::open(asio::io_context& loop, int fd) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup >= 0) {
    asio::posix::stream_descriptor d(loop);
    asio::error_code ec;
    d.assign(dup, ec);
    if (!ec) return std::make_unique<ReactorInput>(std::move(d), fd);
    ::close(dup);
  }
  return open_thread_input(loop, fd);
}

}  // namespace qel::stdio::detail
