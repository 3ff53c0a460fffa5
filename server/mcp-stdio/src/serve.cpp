#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <functional>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "input.hpp"
#include "io.hpp"
#include "mcp_stdio/serve.hpp"
#include "mcp_rpc/message.hpp"

namespace qel::stdio {

using rpc::Handler;
using rpc::kInternalError;
using rpc::Notification;
using rpc::Peer;
using rpc::RawJson;
using rpc::Reply;
using rpc::Request;
using rpc::RequestContext;
using rpc::ResultSink;
using rpc::RpcError;

namespace {

using detail::LineParts;
using rpc::Message;

RpcError internal_error() { return RpcError{kInternalError, "internal error"}; }

// What a handler threw, for the log: it becomes an internal error (or, for a
// notification, nothing), but it is a fault that must not pass unseen.
void log_escaped(const char* where, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    spdlog::error("{}: {}", where, x.what());
  } catch (...) {
    spdlog::error("{}: an exception that is no std::exception", where);
  }
}

// Lines longer than this are not read on the input's loop while it is idle:
// reading them as JSON takes time that the input should not wait for.
constexpr std::size_t kInlineLine = 16 << 10;
constexpr std::size_t kLargeLine = 1 << 20;
// Requests handed to loops that have not started yet; the reader stays at
// most this far ahead, so that the answers waiting to be written are a true
// measure of what the client has not taken.
constexpr std::size_t kMaxNotStarted = 64;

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

struct Session : std::enable_shared_from_this<Session> {
  std::shared_ptr<Handler> handler;
  std::shared_ptr<Peer> peer = std::make_shared<Peer>();
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<detail::OutputPipe> out;
  std::unique_ptr<detail::Input> input;
  // While the reader waits for room: what resumes it (on the input's loop).
  std::move_only_function<void()> resume_reader;

  std::atomic<std::size_t> in_flight{0};  // requests read and not finished
  std::atomic<std::size_t> not_started{0};
  std::atomic<std::size_t> unwritten{0};  // answers in outboxes
  std::atomic<bool> reader_waiting{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool input_done = false;
  bool output_failed = false;

  Loop& home() { return *loops.front(); }

  void notify(const Notification& n) {
    try {
      handler->handle_notification(n);
    } catch (...) {
      // A notification has no answer to carry the failure.
      log_escaped("notification handler", std::current_exception());
    }
  }

  bool has_room() const { return out->has_room() && not_started.load() <= kMaxNotStarted; }

  // From any thread: lets the reader go on if it waits for room.
  void wake_reader() {
    if (!reader_waiting.load() || !reader_waiting.exchange(false)) return;
    asio::post(*home().io, [self = shared_from_this()] {
      if (auto resume = std::exchange(self->resume_reader, nullptr)) resume();
    });
  }

  // On the input's loop: false once serving is over.
  asio::awaitable<bool> wait_for_room() {
    for (;;) {
      if (out->failed()) co_return false;
      if (has_room()) co_return true;
      reader_waiting.store(true);
      // Room may have come while the flag was not yet up; a wake that
      // comes anyway only makes the loop look again.
      if (has_room() || out->failed()) {
        reader_waiting.store(false);
        continue;
      }
      out->note_held_back();
      // A handler kept until a wake runs it (no timer: on Windows a timer
      // gives the loop a thread of its own).
      auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler) { resume_reader = [h = std::move(handler)]() mutable { std::move(h)(); }; },
          asio::use_awaitable);
      co_await std::move(wait);
    }
  }

  void task_started() {
    if (not_started.fetch_sub(1) - 1 <= kMaxNotStarted / 2) wake_reader();
  }

  void task_done(Loop& loop) {
    loop.load.fetch_sub(1);
    if (in_flight.fetch_sub(1) == 1) cv.notify_all();
  }

  // On `loop`'s thread: the answer goes out when the loop's turn ends,
  // with every other answer finished meanwhile.
  void answer(Loop& loop, LineParts parts) {
    unwritten.fetch_add(1);
    loop.outbox.push_back(std::move(parts));
    if (loop.flush_posted) return;
    loop.flush_posted = true;
    asio::post(*loop.io, [self = shared_from_this(), &loop] { self->flush(loop); });
  }

  // On `loop`'s thread: a result written as it is made, holding the
  // output for itself meanwhile.
  void stream_answer(Loop& loop, std::string_view id_text, const std::function<void(ResultSink&)>& produce);

  void flush(Loop& loop) {
    loop.flush_posted = false;
    const std::size_t n = loop.outbox.size();
    out->write(loop.outbox);
    if (unwritten.fetch_sub(n) == n) cv.notify_all();
  }

  void output_failure() {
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

  void input_ended() {
    {
      std::lock_guard lock(mutex);
      input_done = true;
    }
    cv.notify_all();
  }

  // The least busy loop other than the input's (when there are others).
  Loop& pick() {
    Loop* best = loops.size() > 1 ? loops[1].get() : loops[0].get();
    for (std::size_t i = 2; i < loops.size(); ++i) {
      if (loops[i]->load.load(std::memory_order_relaxed) < best->load.load(std::memory_order_relaxed)) {
        best = loops[i].get();
      }
    }
    return *best;
  }

  // On the input's loop: one line read.
  void dispatch(std::string line);
  void spawn(Loop& loop, std::string line, std::optional<Message> parsed);
};

asio::awaitable<void> run_request(std::shared_ptr<Session> s, Loop* loop, std::string line,
                                  std::optional<Message> parsed) {
  s->task_started();
  if (!parsed) {
    auto msg = rpc::read_message(line);
    std::string().swap(line);
    if (!msg) {
      s->answer(*loop, LineParts{rpc::error_line(msg.error().id_text, msg.error().error), {}});
      co_return;
    }
    parsed = std::move(*msg);
  }
  Message& msg = *parsed;
  switch (msg.kind) {
    case Message::Kind::Response:
      co_return;
    case Message::Kind::Notification:
      s->notify(Notification{std::move(msg.method), std::move(msg.params)});
      co_return;
    case Message::Kind::Request:
      break;
  }
  Reply reply;
  try {
    // The awaitable is made in a statement of its own: g++ 12 destroys a
    // braced temporary made inside a co_await expression twice.
    auto answer = s->handler->handle_request(Request{std::move(msg.method), std::move(msg.params)},
                                             RequestContext{s->peer, false});
    reply = co_await std::move(answer);
  } catch (...) {
    log_escaped("request handler", std::current_exception());
    reply = std::unexpected(internal_error());
  }
  if (reply && reply->stream) {
    s->stream_answer(*loop, msg.id_text, reply->stream);
    co_return;
  }
  s->answer(*loop, rpc::reply_parts(msg.id_text, std::move(reply)));
}

// Sends what the producer wrote once a piece has gathered, and the last
// part when the producer is done.
class PipeSink final : public ResultSink {
 public:
  explicit PipeSink(detail::OutputPipe& out) : out_(out) {}
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  bool flush() override {
    if (!ok_) return false;
    if (buffer_.size() < kPiece) return true;
    return send();
  }
  bool send() {
    ok_ = ok_ && out_.stream_piece(buffer_);
    buffer_.clear();
    return ok_;
  }

 private:
  detail::OutputPipe& out_;
  bool ok_ = true;
};

void Session::stream_answer(Loop& loop, std::string_view id_text, const std::function<void(ResultSink&)>& produce) {
  unwritten.fetch_add(1);
  // Answers this loop finished before go first.
  if (!loop.outbox.empty()) {
    const std::size_t n = loop.outbox.size();
    out->write(loop.outbox);
    unwritten.fetch_sub(n);
  }
  out->begin_stream();
  {
    PipeSink sink(*out);
    sink.buffer().reserve(PipeSink::kPiece + (PipeSink::kPiece >> 2));
    sink.buffer().append(rpc::result_head(id_text));
    try {
      produce(sink);
    } catch (...) {
      // Half a line is out already: the line cannot be taken back, and a
      // line cut short would leave the client reading the next as its rest.
      log_escaped("result writer", std::current_exception());
    }
    sink.buffer().append("}\n");
    sink.send();
  }
  out->end_stream();
  if (unwritten.fetch_sub(1) == 1) cv.notify_all();
}

void Session::spawn(Loop& loop, std::string line, std::optional<Message> parsed) {
  loop.load.fetch_add(1);
  in_flight.fetch_add(1);
  not_started.fetch_add(1);
  asio::co_spawn(*loop.io, run_request(shared_from_this(), &loop, std::move(line), std::move(parsed)),
                 [self = shared_from_this(), &loop](const std::exception_ptr& e) {
                   if (e) log_escaped("request task", e);
                   self->task_done(loop);
                 });
}

void Session::dispatch(std::string line) {
  Loop& here = home();
  if (line.size() > kLargeLine) {
    // Read where it was received: its text takes the room that the line's
    // growth freed in this thread's heap, instead of as much again in
    // another's.
    auto msg = rpc::read_message(line);
    std::string().swap(line);
    if (!msg) {
      answer(here, LineParts{rpc::error_line(msg.error().id_text, msg.error().error), {}});
      return;
    }
    spawn(pick(), std::string(), std::move(*msg));
    return;
  }
  if (loops.size() == 1 || here.load.load() != 0 || line.size() > kInlineLine) {
    spawn(pick(), std::move(line), std::nullopt);
    return;
  }
  // Idle: read it here, and keep it here when its answer is small.
  auto msg = rpc::read_message(line);
  if (!msg) {
    answer(here, LineParts{rpc::error_line(msg.error().id_text, msg.error().error), {}});
    return;
  }
  const bool light = msg->kind != Message::Kind::Request || handler->may_run_on_input_loop(msg->method, msg->params);
  spawn(light ? here : pick(), std::string(), std::move(*msg));
}

// The input's loop: lines as they arrive, while the output has room.
asio::awaitable<void> read_input(std::shared_ptr<Session> s, detail::LineBuffer buffer) {
  std::string line;
  for (;;) {
    while (buffer.next(line)) {
      s->dispatch(std::move(line));
      line = std::string();
    }
    auto room = s->wait_for_room();
    if (!co_await std::move(room)) break;
    auto space = buffer.prepare();
    auto read = s->input->read(space.data(), space.size());
    const std::ptrdiff_t got = co_await std::move(read);
    buffer.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got <= 0) {
      // End of input, or input that can no longer be read.
      while (buffer.finish(line)) {
        s->dispatch(std::move(line));
        line = std::string();
      }
      break;
    }
  }
  s->input_ended();
}

// Runs `op` to its end on the calling thread, with no thread of its own.
Reply run_here(asio::awaitable<Reply> op) {
  asio::io_context io(1);
  Reply reply = std::unexpected(internal_error());
  asio::co_spawn(io, std::move(op), [&](const std::exception_ptr& e, Reply r) {
    if (e) {
      log_escaped("initialize handler", e);
      return;
    }
    reply = std::move(r);
  });
  io.run();
  return reply;
}

std::expected<void, Error> handshake(Session& s, detail::LineReader& reader, int out_fd,
                                     const std::function<std::expected<void, Error>()>& after_initialize) {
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
    if (reader.next(line) != detail::LineReader::Status::Line) return fail("connection closed: initialize request");
    auto msg = rpc::read_message(line);
    if (!msg) {
      if (!send(rpc::error_line(msg.error().id_text, msg.error().error), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    if (msg->kind == Message::Kind::Request && msg->method == "ping") {
      if (!send(rpc::result_line(msg->id_text, RawJson{"{}"}), "sending pre-init ping response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    if (msg->kind != Message::Kind::Request || msg->method != "initialize") {
      return fail("expect initialized request, but received: " + rpc::describe(*msg));
    }

    Reply reply = run_here(s.handler->handle_request(Request{msg->method, msg->params}, RequestContext{s.peer, true}));
    if (!reply) {
      if (!send(rpc::error_line(msg->id_text, reply.error()), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      return fail("initialize failed: " + reply.error().message);
    }
    auto parsed = json::parse(reply->text);
    if (!parsed || !parsed->is_object()) return fail("unexpected initialize result: " + reply->text);
    if (!send(rpc::result_line(msg->id_text, *reply), "sending initialize response")) {
      return std::unexpected(*send_failure);
    }
    if (after_initialize) {
      if (auto ready = after_initialize(); !ready) return std::unexpected(std::move(ready).error());
    }
    break;
  }

  for (;;) {
    if (reader.next(line) != detail::LineReader::Status::Line) {
      return fail("connection closed: initialized notification");
    }
    auto msg = rpc::read_message(line);
    if (!msg) {
      if (!send(rpc::error_line(msg.error().id_text, msg.error().error), "sending error response")) {
        return std::unexpected(*send_failure);
      }
      continue;
    }
    if (msg->kind == Message::Kind::Notification && msg->method == "notifications/initialized") {
      s.notify(Notification{std::move(msg->method), std::move(msg->params)});
      return {};
    }
    return fail("expect initialized notification, but received: " + rpc::describe(*msg));
  }
}

}  // namespace

std::expected<void, Error> serve(runtime::Loops& loops, std::shared_ptr<Handler> handler, int in_fd, int out_fd,
                                 ServeOptions options) {
  auto session = std::make_shared<Session>();
  session->handler = std::move(handler);
  detail::LineReader reader(in_fd);
  if (auto shaken = handshake(*session, reader, out_fd, options.after_initialize); !shaken) return shaken;

  for (std::size_t i = 0; i < loops.size(); ++i) {
    auto loop = std::make_unique<Loop>();
    loop->io = &loops[i];
    session->loops.push_back(std::move(loop));
  }
  detail::enlarge_output_buffer(out_fd);
  std::weak_ptr<Session> weak = session;
  detail::OutputPipe::Options out_options;
  out_options.max_waiting = options.max_pending_output;
  out_options.release_memory = std::move(options.release_memory);
  out_options.on_failure = [weak] {
    if (auto s = weak.lock()) s->output_failure();
  };
  out_options.on_room = [weak] {
    if (auto s = weak.lock()) s->wake_reader();
  };
  session->out = std::make_unique<detail::OutputPipe>(out_fd, std::move(out_options));
  session->input = detail::Input::open(*session->home().io, in_fd);
  asio::co_spawn(*session->home().io, read_input(session, reader.take_buffer()), [session](const std::exception_ptr& e) {
    if (e) {
      log_escaped("input reader", e);
      session->input_ended();
    }
  });

  // Until the input has ended (a failed output ends the reading too); then
  // answers of requests in flight are still written, but a hung request
  // must not keep the process.
  {
    std::unique_lock lock(session->mutex);
    session->cv.wait(lock, [&] { return session->input_done; });
  }
  const auto deadline = std::chrono::steady_clock::now() + options.drain_timeout;
  {
    std::unique_lock lock(session->mutex);
    while (!session->output_failed && (session->in_flight.load() != 0 || session->unwritten.load() != 0)) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      session->cv.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  while (!session->out->idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Whatever is still in flight past here is not written: the caller may
  // close the output once this returns.
  session->out->close();
  // The reader's objects belong to the first loop, which must not outlive
  // them; requests still in flight keep the session past this call.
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
  return {};
}

}  // namespace qel::stdio
