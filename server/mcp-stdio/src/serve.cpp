// serve(): the handshake, then the session on the loops until the input
// ends or the output fails, then what is still in flight, for a while.
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "mcp_stdio/serve.hpp"
#include "session.hpp"

namespace qel::stdio {

namespace detail {

rpc::RpcError internal_error() { return rpc::RpcError{rpc::kInternalError, "internal error"}; }

void log_escaped(const char* where, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    spdlog::error("{}: {}", where, x.what());
  } catch (...) {
    spdlog::error("{}: an exception that is no std::exception", where);
  }
}

void Session::notify(const rpc::Notification& n) {
  try {
    handler->handle_notification(n);
  } catch (...) {
    // A notification has no answer to carry the failure.
    log_escaped("notification handler", std::current_exception());
  }
}

void Session::output_failure() {
  {
    std::lock_guard lock(mutex);
    output_failed = true;
  }
  cv.notify_all();
  wake_reader();
  asio::post(*home().io, [self = shared_from_this()] {
    if (self->input) self->input->cancel();
  });
}

void Session::input_ended() {
  {
    std::lock_guard lock(mutex);
    input_done = true;
  }
  cv.notify_all();
}

}  // namespace detail

namespace {

using detail::Session;

// Hands freed memory back to the system on the input's loop, at most every
// quarter of a second: under a steady run of large answers, handing it back
// after every few would have the allocator fault it in again at once, and
// on the thread that writes. A request that comes too soon is kept for
// when the quarter has passed, so memory at rest still goes back.
class Releaser : public std::enable_shared_from_this<Releaser> {
 public:
  static constexpr std::chrono::milliseconds kEvery{250};

  Releaser(asio::io_context& io, std::function<void()> release) : timer_(io), release_(std::move(release)) {}

  // From any thread.
  void request() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->on_request(); });
  }

 private:
  void on_request() {
    if (armed_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= kEvery) {
      run(now);
      return;
    }
    armed_ = true;
    timer_.expires_at(last_ + kEvery);
    timer_.async_wait([self = shared_from_this()](const std::error_code& e) {
      self->armed_ = false;
      if (!e) self->run(std::chrono::steady_clock::now());
    });
  }
  void run(std::chrono::steady_clock::time_point now) {
    last_ = now;
    release_();
  }

  asio::steady_timer timer_;
  std::function<void()> release_;
  std::chrono::steady_clock::time_point last_{};
  bool armed_ = false;
};

// After the handshake: the loops, the output and the input, and the reader
// started on the first loop with what the handshake read beyond its lines.
void start(const std::shared_ptr<Session>& session, runtime::Loops& loops, detail::LineBuffer rest, int in_fd,
           int out_fd, ServeOptions& options) {
  for (std::size_t i = 0; i < loops.size(); ++i) {
    auto loop = std::make_unique<detail::Loop>();
    loop->io = &loops[i];
    session->loops.push_back(std::move(loop));
  }
  detail::enlarge_output_buffer(out_fd);
  std::weak_ptr<Session> weak = session;
  detail::OutputPipe::Options out_options;
  out_options.max_waiting = options.max_pending_output;
  if (options.release_memory) {
    auto releaser = std::make_shared<Releaser>(*session->home().io, std::move(options.release_memory));
    out_options.release_memory = [releaser] { releaser->request(); };
  }
  out_options.on_failure = [weak] {
    if (auto s = weak.lock()) s->output_failure();
  };
  out_options.on_room = [weak] {
    if (auto s = weak.lock()) s->wake_reader();
  };
  session->out = std::make_unique<detail::OutputPipe>(out_fd, std::move(out_options));
  session->input = detail::Input::open(*session->home().io, in_fd);
  asio::co_spawn(*session->home().io, detail::read_input(session, std::move(rest)),
                 [session](const std::exception_ptr& e) {
                   if (e) {
                     detail::log_escaped("input reader", e);
                     session->input_ended();
                   }
                 });
}

// Until the input has ended (a failed output ends the reading too); then
// answers of requests in flight are still written, but a hung request must
// not keep the process: the deadline is when waiting for them ends.
std::chrono::steady_clock::time_point wait_for_the_end(Session& session, std::chrono::milliseconds drain_timeout) {
  {
    std::unique_lock lock(session.mutex);
    session.cv.wait(lock, [&] { return session.input_done; });
  }
  const auto deadline = std::chrono::steady_clock::now() + drain_timeout;
  {
    std::unique_lock lock(session.mutex);
    while (!session.output_failed && (session.in_flight.load() != 0 || session.unwritten.load() != 0)) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      session.cv.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  while (!session.out->idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return deadline;
}

// The reader's objects belong to the first loop, which must not outlive
// them; requests still in flight keep the session past serve().
void release_input(const std::shared_ptr<Session>& session, std::chrono::steady_clock::time_point deadline) {
  struct Release {
    std::atomic<int> state{0};  // 1: released on the loop; 2: left behind
    std::promise<void> done;
  };
  auto release = std::make_shared<Release>();
  auto released = release->done.get_future();
  asio::post(*session->home().io, [session, release] {
    if (release->state.exchange(1) != 0) return;
    session->input.reset();
    session->resume_reader = nullptr;
    release->done.set_value();
  });
  if (released.wait_until(deadline + std::chrono::seconds(1)) != std::future_status::ready) {
    if (release->state.exchange(2) == 0) {
      // That loop is stuck in a write: leave them be rather than wait.
      (void)session->input.release();
    } else {
      released.wait();
    }
  }
}

}  // namespace

std::expected<void, Error> serve(runtime::Loops& loops, std::shared_ptr<rpc::Handler> handler, int in_fd, int out_fd,
                                 ServeOptions options) {
  auto session = std::make_shared<Session>();
  session->handler = std::move(handler);
  detail::LineReader reader(in_fd);
  if (auto shaken = detail::handshake(*session, reader, out_fd, options.after_initialize); !shaken) return shaken;
  start(session, loops, reader.take_buffer(), in_fd, out_fd, options);
  const auto deadline = wait_for_the_end(*session, options.drain_timeout);
  // Whatever is still in flight past here is not written: the caller may
  // close the output once this returns.
  session->out->close();
  release_input(session, deadline);
  return {};
}

}  // namespace qel::stdio
