// The handshake, before the loops take over: initialize and then
// notifications/initialized, read with blocking reads and answered with
// blocking writes on the calling thread. A ping may come before initialize;
// unreadable lines are answered and passed over.
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "session.hpp"

namespace qel::stdio::detail {

namespace {

using rpc::Message;

// Runs `op` to its end on the calling thread, with no thread of its own.
rpc::Reply run_here(asio::awaitable<rpc::Reply> op) {
  asio::io_context io(1);
  rpc::Reply reply = std::unexpected(internal_error());
  asio::co_spawn(io, std::move(op), [&](const std::exception_ptr& e, rpc::Reply r) {
    if (e) {
      log_escaped("initialize handler", e);
      return;
    }
    reply = std::move(r);
  });
  io.run();
  return reply;
}

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// The handshake's side of the connection: lines in, whole lines out.
class Conversation {
 public:
  Conversation(LineReader& reader, int out_fd) : reader_(reader), out_fd_(out_fd) {}

  // The next usable message, once the unreadable lines before it are
  // answered; none at the end of the input (`closed` is then the error) or
  // when an answer cannot be written.
  std::expected<Message, Error> next(const char* closed) {
    std::string line;
    for (;;) {
      if (reader_.next(line) != LineReader::Status::Line) return fail(closed);
      auto msg = rpc::read_message(line);
      if (msg) return std::move(*msg);
      if (auto sent = send(rpc::error_line(msg.error().id_text, msg.error().error), "sending error response"); !sent) {
        return std::unexpected(std::move(sent).error());
      }
    }
  }

  std::expected<void, Error> send(const std::string& line, const char* when) {
    if (auto err = write_all(out_fd_, line)) return fail("Send message error " + *err + ", when " + when);
    return {};
  }

 private:
  LineReader& reader_;
  int out_fd_;
};

}  // namespace

std::expected<void, Error> handshake(Session& s, LineReader& reader, int out_fd,
                                     const std::function<std::expected<void, Error>()>& after_initialize) {
  Conversation c(reader, out_fd);
  for (;;) {
    auto msg = c.next("connection closed: initialize request");
    if (!msg) return std::unexpected(std::move(msg).error());
    if (msg->kind == Message::Kind::Request && msg->method == "ping") {
      if (auto sent = c.send(rpc::result_line(msg->id_text, rpc::RawJson{"{}"}), "sending pre-init ping response");
          !sent) {
        return sent;
      }
      continue;
    }
    if (msg->kind != Message::Kind::Request || msg->method != "initialize") {
      return fail("expect initialized request, but received: " + rpc::describe(*msg));
    }

    rpc::Reply reply =
        run_here(s.handler->handle_request(rpc::Request{msg->method, msg->params}, rpc::RequestContext{s.peer, true}));
    if (!reply) {
      if (auto sent = c.send(rpc::error_line(msg->id_text, reply.error()), "sending error response"); !sent) {
        return sent;
      }
      return fail("initialize failed: " + reply.error().message);
    }
    auto parsed = json::parse(reply->text);
    if (!parsed || !parsed->is_object()) return fail("unexpected initialize result: " + reply->text);
    if (auto sent = c.send(rpc::result_line(msg->id_text, *reply), "sending initialize response"); !sent) {
      return sent;
    }
    if (after_initialize) {
      if (auto ready = after_initialize(); !ready) return ready;
    }
    break;
  }

  auto msg = c.next("connection closed: initialized notification");
  if (!msg) return std::unexpected(std::move(msg).error());
  if (msg->kind == Message::Kind::Notification && msg->method == "notifications/initialized") {
    s.notify(rpc::Notification{std::move(msg->method), std::move(msg->params)});
    return {};
  }
  return fail("expect initialized notification, but received: " + rpc::describe(*msg));
}

}  // namespace qel::stdio::detail
