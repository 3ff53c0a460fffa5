/*
 * Runs one connection: the handshake on the calling thread with direct writes, then a read loop
 * that spawns one coroutine per line onto the executor while a Writer thread sends the answers.
 * Session is the state these sides share, with its counters guarded by one mutex. Before each
 * spawn the reader waits on the writer's queued bytes and on tasks not yet started. A writer
 * failure sets output_failed and wakes the reader through the pipe. Once reading stops, answers in
 * flight are waited for up to the drain timeout.
 */
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <spdlog/spdlog.h>

#include "io.hpp"
#include "mcp_rpc/server.hpp"
#include "message.hpp"

namespace qel::rpc {

bool Peer::record_client_params(json::Value params) {
  std::lock_guard lock(mutex_);
  if (client_params_) return false;
  client_params_ = std::move(params);
  return true;
}

std::optional<json::Value> Peer::client_params() const {
  std::lock_guard lock(mutex_);
  return client_params_;
}

namespace {

using detail::LineReader;
using detail::Message;

RpcError internal_error() { return RpcError{kInternalError, "internal error"}; }

// What a handler threw, for the log: it becomes an internal error (or, for a
// notification, nothing), but it is a fault that must not pass unseen.
void log_escaped(const char* where, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    spdlog::error("{}: {}", where, x.what());
  } catch (...) {
    spdlog::error("{}: an exception that is no std::exception", where);
  }
}

// Shared by the reading thread, every request task and the writer's failure callback; each task
// and its completion handler hold a shared_ptr to it.
struct Session {
  asio::any_io_executor executor;
  std::shared_ptr<Handler> handler;
  std::shared_ptr<Peer> peer = std::make_shared<Peer>();
  detail::WakePipe wake;
  std::unique_ptr<detail::Writer> writer;

  std::mutex mutex;
  std::condition_variable cv;
  std::size_t in_flight = 0;
  // Requests handed to the executor that it has not started yet. The reader
  // stays at most a few of them ahead, so that the answers waiting to be
  // written are a true measure of what the client has not taken.
  std::size_t not_started = 0;
  static constexpr std::size_t kMaxNotStarted = 64;
  bool output_failed = false;

  void notify(const Notification& n) {
    try {
      handler->handle_notification(n);
    } catch (...) {
      // A notification has no answer to carry the failure.
      log_escaped("notification handler", std::current_exception());
    }
  }

  void task_started() {
    std::lock_guard lock(mutex);
    // Notifies only when the count reaches exactly half the limit, the point wait_for_executor
    // waits for; it drops one at a time, so that point is never skipped. Example: the reader stops
    // at 65 unstarted and resumes at 32.
    if (--not_started == kMaxNotStarted / 2) cv.notify_all();
  }

  // Blocks while the executor lags too far behind the reader.
  void wait_for_executor() {
    std::unique_lock lock(mutex);
    if (not_started <= kMaxNotStarted) return;
    cv.wait(lock, [&] { return not_started <= kMaxNotStarted / 2 || output_failed; });
  }

  void task_done() {
    std::lock_guard lock(mutex);
    if (--in_flight == 0) cv.notify_all();
  }
};

asio::awaitable<void> process_line(std::shared_ptr<Session> s, std::string line) {
  // Counted first, so not_started drops as soon as the executor picks the task up, before any
  // parsing or handler work.
  s->task_started();
  auto msg = detail::read_message(line);
  // Frees the line's buffer now instead of at the end of the coroutine, which may wait a long time
  // for its handler.
  std::string().swap(line);
  if (!msg) {
    s->writer->post(detail::error_line(msg.error().id_text, msg.error().error));
    co_return;
  }
  switch (msg->kind) {
    case Message::Kind::Response:
      co_return;
    case Message::Kind::Notification:
      s->notify(Notification{std::move(msg->method), std::move(msg->params)});
      co_return;
    case Message::Kind::Request:
      break;
  }
  Reply reply;
  try {
    // The awaitable is made in a statement of its own: g++ 12 destroys
    // by-value arguments made inside a co_await expression twice.
    auto answer = s->handler->handle_request(Request{std::move(msg->method), std::move(msg->params)},
                                             RequestContext{s->peer, false});
    reply = co_await std::move(answer);
  } catch (...) {
    log_escaped("request handler", std::current_exception());
    reply = std::unexpected(internal_error());
  }
  // Uses the id text kept from the request line, so a fractional id comes back as the client wrote
  // it.
  auto parts = detail::reply_parts(msg->id_text, std::move(reply));
  s->writer->post(std::move(parts.head), std::move(parts.body));
}

std::expected<void, Error> handshake(Session& s, LineReader& reader, int out_fd) {
  // The Writer does not exist yet, so answers are written directly on this thread; send keeps the
  // write error so that each caller can return it.
  std::optional<Error> send_failure;
  auto send = [&](const std::string& line, const char* when) {
    if (auto err = detail::write_all(out_fd, line)) {
      send_failure = Error("Send message error " + *err + ", when " + when);
      return false;
    }
    return true;
  };
  auto fail = [](std::string message) { return std::unexpected(Error(std::move(message))); };
  std::string line;

  for (;;) {
    if (reader.next(line) != LineReader::Status::Line) return fail("connection closed: initialize request");
    auto msg = detail::read_message(line);
    if (!msg) {
      if (!send(detail::error_line(msg.error().id_text, msg.error().error), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    // A ping before initialize is answered here with an empty result, without calling the handler.
    if (msg->kind == Message::Kind::Request && msg->method == "ping") {
      if (!send(detail::result_line(msg->id_text, RawJson{"{}"}), "sending pre-init ping response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    if (msg->kind != Message::Kind::Request || msg->method != "initialize") {
      return fail("expect initialized request, but received: " + detail::describe(*msg));
    }

    Reply reply;
    try {
      // The initialize handler runs on the executor while this thread blocks on the future; an
      // exception it throws comes back out of get and is answered as an internal error.
      auto answer = asio::co_spawn(
          s.executor,
          s.handler->handle_request(Request{msg->method, msg->params}, RequestContext{s.peer, true}),
          asio::use_future);
      reply = answer.get();
    } catch (...) {
      log_escaped("initialize handler", std::current_exception());
      reply = std::unexpected(internal_error());
    }
    if (!reply) {
      if (!send(detail::error_line(msg->id_text, reply.error()), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      // The error answer is sent before failing, so the client learns why the connection ends.
      return fail("initialize failed: " + reply.error().message);
    }
    auto parsed = json::parse(reply->text);
    // A result that is not a JSON object ends the handshake without any answer to initialize.
    if (!parsed || !parsed->is_object()) return fail("unexpected initialize result: " + reply->text);
    if (!send(detail::result_line(msg->id_text, *reply), "sending initialize response")) {
      return std::unexpected(*send_failure);
    }
    break;
  }

  for (;;) {
    if (reader.next(line) != LineReader::Status::Line) {
      return fail("connection closed: initialized notification");
    }
    auto msg = detail::read_message(line);
    // Malformed lines are answered and skipped as in the first loop; any other well-formed
    // message, a ping included, fails the handshake.
    if (!msg) {
      if (!send(detail::error_line(msg.error().id_text, msg.error().error), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    if (msg->kind == Message::Kind::Notification && msg->method == "notifications/initialized") {
      s.notify(Notification{std::move(msg->method), std::move(msg->params)});
      return {};
    }
    return fail("expect initialized notification, but received: " + detail::describe(*msg));
  }
}

}  // namespace

std::expected<void, Error> serve(asio::any_io_executor executor, std::shared_ptr<Handler> handler,
                                 int in_fd, int out_fd, ServeOptions options) {
  auto session = std::make_shared<Session>();
  session->executor = std::move(executor);
  session->handler = std::move(handler);
  // The wake pipe lets a writer failure interrupt a reader blocked in poll; without one, serving
  // is refused.
  if (!session->wake.ok()) return std::unexpected(Error("cannot create a wake-up pipe"));
  LineReader reader(in_fd, session->wake.read_fd());

  if (auto shaken = handshake(*session, reader, out_fd); !shaken) return shaken;

  // The session owns the writer, whose state holds this callback, so a strong pointer would keep
  // the session alive through itself; the detached writer thread may also outlive the session.
  std::weak_ptr<Session> weak = session;
  detail::Writer::Options writer_options;
  writer_options.max_queued = options.max_pending_output;
  writer_options.release_memory = std::move(options.release_memory);
  session->writer = std::make_unique<detail::Writer>(out_fd, [weak] {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(s->mutex);
        s->output_failed = true;
      }
      s->cv.notify_all();
      s->wake.wake();
    }
  }, std::move(writer_options));

  std::string line;
  // Ends at the end of the input or when the writer's failure callback wakes the reader.
  while (reader.next(line) == LineReader::Status::Line) {
    // Back-pressure: while the client does not take its answers, its
    // requests wait in the pipe.
    session->writer->wait_for_room();
    session->wait_for_executor();
    {
      // Counted before the spawn, so that task_started and task_done never find the counters at
      // zero.
      std::lock_guard lock(session->mutex);
      ++session->in_flight;
      ++session->not_started;
    }
    asio::co_spawn(session->executor, process_line(session, std::move(line)),
                   [session](std::exception_ptr e) {
                     if (e) log_escaped("request task", e);
                     session->task_done();
                   });
    line = std::string();
  }

  // The input has ended (or the output failed): answers of requests in
  // flight are still written, but a hung request must not keep the process.
  auto deadline = detail::Writer::Clock::now() + options.drain_timeout;
  {
    // One deadline serves both this wait and the writer's finish, so together they take no longer
    // than drain_timeout.
    std::unique_lock lock(session->mutex);
    session->cv.wait_until(lock, deadline,
                           [&] { return session->in_flight == 0 || session->output_failed; });
  }
  session->writer->finish(deadline);
  return {};
}

}  // namespace qel::rpc
