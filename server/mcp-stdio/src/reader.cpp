// The input's loop: lines as they arrive, while there is room for their
// answers. Once answers of more than the output's limit wait to be written,
// or the loops lag too far behind, reading stops until they are down to
// half; the client's pipe then holds its requests, and nothing is dropped.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "session.hpp"

namespace qel::stdio::detail {

bool Session::has_room() const { return out->has_room() && not_started.load() <= kMaxNotStarted; }

void Session::wake_reader() {
  if (!reader_waiting.load() || !reader_waiting.exchange(false)) return;
  asio::post(*home().io, [self = shared_from_this()] {
    if (auto resume = std::exchange(self->resume_reader, nullptr)) resume();
  });
}

asio::awaitable<bool> Session::wait_for_room() {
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

void Session::task_started() {
  if (not_started.fetch_sub(1) - 1 <= kMaxNotStarted / 2) wake_reader();
}

asio::awaitable<void> read_input(std::shared_ptr<Session> s, LineBuffer buffer) {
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

}  // namespace qel::stdio::detail
