// Writing answers: each loop gathers the answers it finishes in a turn and
// writes them together when the turn ends; a very large result is written
// in pieces as it is made.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <asio/post.hpp>

#include "session.hpp"

namespace qel::stdio::detail {

namespace {

// Room for results made ahead of the output, shared by the answers being
// made: an answer made whole within its share waits for the output with its
// text only, and is then written at the pipe's pace while others are made;
// a larger one takes the output once its share is full and writes the rest
// as it is made.
constexpr std::size_t kAheadShare = std::size_t{8} << 20;

std::size_t take_room(std::atomic<std::size_t>& room, std::size_t want) {
  std::size_t have = room.load();
  std::size_t got = 0;
  do {
    got = std::min(have, want);
  } while (!room.compare_exchange_weak(have, have - got));
  return got;
}

// Keeps what the producer writes while it fits the answer's share; past it,
// takes the output and sends a piece whenever one has gathered.
class PipeSink final : public rpc::ResultSink {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  PipeSink(Session& s, Loop& loop, std::size_t ahead) : s_(s), loop_(loop), ahead_(ahead) {}

  bool flush() override {
    if (!ok_) return false;
    if (!open_) {
      if (buffer_.size() <= ahead_) return true;
      open();
    }
    if (buffer_.size() < kPiece) return true;
    return send();
  }

  bool is_open() const { return open_; }

  // The output is this answer's until end_stream; answers this loop
  // finished before go first.
  void open() {
    open_ = true;
    if (!loop_.outbox.empty()) {
      const std::size_t n = loop_.outbox.size();
      s_.out->write(loop_.outbox);
      s_.unwritten.fetch_sub(n);
    }
    s_.out->begin_stream();
  }

  bool send() {
    ok_ = ok_ && s_.out->stream_piece(buffer_);
    if (buffer_.capacity() > 2 * kPiece) {
      // What was made ahead is out: back to a piece's room.
      std::string().swap(buffer_);
      buffer_.reserve(kPiece + (kPiece >> 2));
    }
    buffer_.clear();
    return ok_;
  }

 private:
  Session& s_;
  Loop& loop_;
  std::size_t ahead_;
  bool open_ = false;
  bool ok_ = true;
};

}  // namespace

void Session::answer(Loop& loop, LineParts parts) {
  unwritten.fetch_add(1);
  loop.outbox.push_back(std::move(parts));
  if (loop.flush_posted) return;
  loop.flush_posted = true;
  asio::post(*loop.io, [self = shared_from_this(), &loop] { self->flush(loop); });
}

void Session::flush(Loop& loop) {
  loop.flush_posted = false;
  const std::size_t n = loop.outbox.size();
  out->write(loop.outbox);
  if (unwritten.fetch_sub(n) == n) cv.notify_all();
}

void Session::stream_answer(Loop& loop, std::string_view id_text, std::function<void(rpc::ResultSink&)> produce,
                            std::size_t expected_size) {
  unwritten.fetch_add(1);
  const std::size_t ahead = expected_size <= kAheadShare ? take_room(ahead_room, kAheadShare) : 0;
  {
    PipeSink sink(*this, loop, ahead);
    // Room for what may be made ahead at once: it is never copied as it
    // grows.
    sink.buffer().reserve(ahead + PipeSink::kPiece + (PipeSink::kPiece >> 2));
    sink.buffer().append(rpc::result_head(id_text));
    bool made = true;
    try {
      produce(sink);
    } catch (...) {
      log_escaped("result writer", std::current_exception());
      made = false;
    }
    // What the result was made from is not needed while it is written.
    produce = nullptr;
    if (!made && !sink.is_open()) {
      // Nothing of it is out: it is answered as the failure it is.
      ahead_room.fetch_add(ahead);
      unwritten.fetch_sub(1);
      answer(loop, LineParts{rpc::error_line(id_text, internal_error()), {}});
      return;
    }
    // Half a line may be out already: it cannot be taken back, and a line
    // cut short would leave the client reading the next as its rest.
    sink.buffer().append("}\n");
    if (!sink.is_open()) sink.open();
    sink.send();
  }
  out->end_stream();
  ahead_room.fetch_add(ahead);
  if (unwritten.fetch_sub(1) == 1) cv.notify_all();
}

}  // namespace qel::stdio::detail
