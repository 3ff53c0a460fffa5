// Which loop reads and runs a line, and the request task that takes it from
// its message to its answer.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "session.hpp"

namespace qel::stdio::detail {

using rpc::Message;

const std::expected<Message, rpc::Unusable>& Line::read() {
  if (!read_) {
    // Given up: a large string of the line takes its buffer.
    read_ = rpc::read_message(std::move(text_));
    std::string().swap(text_);
  }
  return *read_;
}

namespace {

asio::awaitable<void> run_request(std::shared_ptr<Session> s, Loop* loop, Line line) {
  s->task_started();
  auto read = line.take();
  if (!read) {
    s->answer(*loop, LineParts{rpc::error_line(read.error().id_text, read.error().error), {}});
    co_return;
  }
  Message& msg = *read;
  switch (msg.kind) {
    case Message::Kind::Response: co_return;
    case Message::Kind::Notification:
      s->notify(rpc::Notification{std::move(msg.method), std::move(msg.params)});
      co_return;
    case Message::Kind::Request: break;
  }
  rpc::Reply reply;
  try {
    // The awaitable is made in a statement of its own: g++ 12 destroys a
    // braced temporary made inside a co_await expression twice.
    auto answer = s->handler->handle_request(rpc::Request{std::move(msg.method), std::move(msg.params)},
                                             rpc::RequestContext{s->peer, false});
    reply = co_await std::move(answer);
  } catch (...) {
    log_escaped("request handler", std::current_exception());
    reply = std::unexpected(internal_error());
  }
  if (reply && reply->stream) {
    s->stream_answer(*loop, msg.id_text, std::move(reply->stream), reply->expected_size);
    co_return;
  }
  s->answer(*loop, rpc::reply_parts(msg.id_text, std::move(reply)));
}

}  // namespace

Loop& Session::pick() {
  Loop* best = loops.size() > 1 ? loops[1].get() : loops[0].get();
  for (std::size_t i = 2; i < loops.size(); ++i) {
    if (loops[i]->load.load(std::memory_order_relaxed) < best->load.load(std::memory_order_relaxed)) {
      best = loops[i].get();
    }
  }
  return *best;
}

void Session::spawn(Loop& loop, Line line) {
  loop.load.fetch_add(1);
  in_flight.fetch_add(1);
  not_started.fetch_add(1);
  asio::co_spawn(*loop.io, run_request(shared_from_this(), &loop, std::move(line)),
                 [self = shared_from_this(), &loop](const std::exception_ptr& e) {
                   if (e) log_escaped("request task", e);
                   self->task_done(loop);
                 });
}

void Session::task_done(Loop& loop) {
  loop.load.fetch_sub(1);
  if (in_flight.fetch_sub(1) == 1) cv.notify_all();
}

// A line is read as JSON here, on the input's loop, when it is very large
// (see kLargeLine), or when it is short and this loop is idle: then a
// request that may run on the input's loop stays, which saves waking
// another thread. Any other line is read by the loop that runs it. A line
// read here that cannot be used is answered here.
void Session::dispatch(std::string text) {
  Loop& here = home();
  const bool large = text.size() > kLargeLine;
  const bool inline_here = loops.size() > 1 && here.load.load() == 0 && text.size() <= kInlineLine;
  Line line(std::move(text));
  if (!large && !inline_here) {
    spawn(pick(), std::move(line));
    return;
  }
  const auto& read = line.read();
  const bool stays = !read || (inline_here && (read->kind != Message::Kind::Request ||
                                               handler->may_run_on_input_loop(read->method, read->params)));
  spawn(stays ? here : pick(), std::move(line));
}

}  // namespace qel::stdio::detail
