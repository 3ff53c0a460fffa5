// Writing answers: each loop gathers the answers it finishes in a turn and
// writes them together when the turn ends; a very large result is written
// in pieces as it is made.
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

// Sends what the producer wrote once a piece has gathered, and the last
// part when the producer is done.
class PipeSink final : public rpc::ResultSink {
 public:
  explicit PipeSink(OutputPipe& out) : out_(out) {}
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
  OutputPipe& out_;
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

void Session::stream_answer(Loop& loop, std::string_view id_text,
                            const std::function<void(rpc::ResultSink&)>& produce) {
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

}  // namespace qel::stdio::detail
