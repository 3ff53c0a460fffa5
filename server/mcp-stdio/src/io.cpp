/*
 * Splits incoming bytes into lines, and writes outgoing lines to one descriptor shared by several
 * threads. LineBuffer keeps the current line in buf_ from start_ on, and moves it into page pieces
 * once an unended line reaches kLongLine. Bytes enter through prepare then commit (fill does
 * both), and lines leave through next, or through finish once the input ends. LineReader drives
 * that buffer with blocking reads. In OutputPipe, a thread that finds no writer writes in drain,
 * while other callers append to handed_ under the mutex; waiting_ and paused_ decide has_room, and
 * a write error, through fail, stops all further output.
 */
#include "io.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel::stdio::detail {
namespace {

// Only spaces and tabs count, so an empty view is blank too; callers have already cut off a
// trailing CR.
bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

// ---- Lines ---------------------------------------------------------------------

void LineBuffer::make_room() {
  // Drop consumed bytes once they are the larger part, so that moving the
  // rest costs no more than reading it did.
  if (start_ > 0 && start_ * 2 >= buf_.size()) {
    // E.g. with 100 bytes and start_ at 60, the 60 consumed bytes go and scanned_ drops by 60, so
    // it still marks the same byte.
    buf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
}

void LineBuffer::begin_long_line() {
  // The first piece holds at least the whole partial line, even past kPiece; the swap then frees
  // the string's memory rather than just clearing it.
  Pages first(std::max(kPiece, buf_.size() - start_));
  first.used = buf_.size() - start_;
  std::memcpy(first.data, buf_.data() + start_, first.used);
  pieces_.push_back(std::move(first));
  std::string().swap(buf_);
  start_ = scanned_ = 0;
}

void LineBuffer::end_long_line(std::size_t end) {
  Pages& last = pieces_.back();
  // What follows the line feed starts the buffer again.
  buf_.assign(last.data + std::min(end + 1, last.used), last.data + last.used);
  start_ = scanned_ = 0;
  // The line feed itself is left out of the line.
  last.used = end;
  std::size_t size = 0;
  for (const Pages& p : pieces_) size += p.used;
  // The CR is looked for in the last piece that holds bytes, since the line feed may have been the
  // first byte of a fresh piece, which is then empty.
  const bool cr = size > 0 && [&] {
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it)
      if (it->used > 0) return it->data[it->used - 1] == '\r';
    return false;
  }();
  if (cr) --size;
  std::string line;
  // Not the size the callback is given: g++ 12's library passes the
  // capacity it grew to instead.
  line.resize_and_overwrite(size, [&](char* out, std::size_t) {
    const std::size_t n = size;
    std::size_t at = 0;
    for (Pages& p : pieces_) {
      // Capping by n leaves out the CR, the last byte gathered.
      const std::size_t take = std::min(p.used, n - at);
      std::memcpy(out + at, p.data, take);
      at += take;
      p = Pages();  // back to the system as soon as it is copied
    }
    return n;
  });
  pieces_.clear();
  if (!blank(line)) ready_ = std::move(line);
}

std::span<char> LineBuffer::prepare() {
  if (!pieces_.empty()) {
    // A full last piece gets a fresh kPiece behind it; the line stays in pieces until commit finds
    // its line feed.
    if (pieces_.back().used == pieces_.back().size) pieces_.emplace_back(kPiece);
    Pages& last = pieces_.back();
    return std::span<char>(last.data + last.used, last.size - last.used);
  }
  make_room();
  // Only a line that next has scanned to its end without a line feed moves to pieces.
  if (buf_.size() - start_ >= kLongLine && scanned_ == buf_.size()) {
    begin_long_line();
    return prepare();
  }
  const std::size_t old = buf_.size();
  // At least 64 KiB, or all spare capacity when that is more, so the string reallocates only once
  // its capacity is used up.
  const std::size_t chunk = std::max<std::size_t>(64u << 10, buf_.capacity() - old);
  buf_.resize_and_overwrite(old + chunk, [&](char*, std::size_t) { return old + chunk; });
  prepared_ = old;
  return std::span<char>(buf_.data() + old, chunk);
}

void LineBuffer::commit(std::size_t n) {
  if (pieces_.empty()) {
    buf_.resize(prepared_ + n);
    return;
  }
  Pages& last = pieces_.back();
  // Only the new bytes are searched, so each byte of a long line is scanned once.
  const void* nl = std::memchr(last.data + last.used, '\n', n);
  last.used += n;
  if (nl != nullptr) end_long_line(static_cast<std::size_t>(static_cast<const char*>(nl) - last.data));
}

bool LineBuffer::take_line(std::string& line, std::size_t end, std::size_t next_start) {
  // The check on start_ keeps an empty line from reaching before start_.
  if (end > start_ && buf_[end - 1] == '\r') --end;
  std::string_view view(buf_.data() + start_, end - start_);
  bool is_blank = blank(view);
  if (!is_blank) {
    // That is, the line feed is the last byte held: buf_ "abc\r\n" gives end 3 and next_start 5,
    // and "abc" is handed over.
    if (start_ == 0 && next_start == buf_.size()) {
      // The line is the whole buffer: hand it over without a copy.
      buf_.resize(end);
      line = std::move(buf_);
      buf_ = std::string();
      start_ = scanned_ = 0;
      return true;
    }
    line.assign(view);
  }
  // A blank line is stepped over, and false makes next look again.
  start_ = scanned_ = next_start;
  return !is_blank;
}

bool LineBuffer::next(std::string& line) {
  if (ready_) {
    line = std::move(*ready_);
    ready_.reset();
    return true;
  }
  // While a long line is under way, buf_ is empty and commit looks for the line feed.
  if (!pieces_.empty()) return false;
  for (;;) {
    const char* base = buf_.data();
    const void* nl = scanned_ < buf_.size() ? std::memchr(base + scanned_, '\n', buf_.size() - scanned_) : nullptr;
    if (nl == nullptr) {
      scanned_ = buf_.size();
      return false;
    }
    std::size_t at = static_cast<const char*>(nl) - base;
    if (take_line(line, at, at + 1)) return true;
  }
}

bool LineBuffer::finish(std::string& line) {
  if (next(line)) return true;
  if (!pieces_.empty()) {
    // The input ended inside a long line: it is the last line.
    const std::size_t end = pieces_.back().used;
    pieces_.back().used = end;
    // With end equal to used, nothing follows the line, so buf_ is assigned empty.
    end_long_line(end);
    buf_.clear();
    return next(line);
  }
  // next has scanned all of buf_, so what is left from start_ on holds no line feed.
  return start_ < buf_.size() && take_line(line, buf_.size(), buf_.size());
}

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    if (buf_.next(line)) return Status::Line;
    if (end_) return buf_.finish(line) ? Status::Line : Status::End;
    std::ptrdiff_t got = buf_.fill([&](char* data, std::size_t n) -> std::ptrdiff_t {
      auto r = read_some(fd_, data, n);
      return r ? static_cast<std::ptrdiff_t>(*r) : -1;
    });
    if (got <= 0) end_ = true;  // end of input, or input that can no longer be read
  }
}

// ---- The output ----------------------------------------------------------------

void OutputPipe::write(std::vector<LineParts>& lines) {
  if (lines.empty()) return;
  std::unique_lock lock(mutex_);
  if (failed_) {
    lines.clear();
    return;
  }
  std::size_t bytes = 0;
  for (const LineParts& l : lines) bytes += l.size();
  // Bytes count as waiting from the moment they arrive, so has_room sees them before they are
  // written.
  waiting_ += bytes;
  if (writing_) {
    for (LineParts& l : lines) handed_.push_back(std::move(l));
    lines.clear();
    // Only lines handed over can set paused_; a writer's own batch is counted but never pauses.
    if (waiting_ > options_.max_waiting) paused_ = true;
    return;
  }
  writing_ = true;
  std::vector<LineParts> batch;
  batch.swap(lines);
  drain(batch, lock);
}

void OutputPipe::drain(std::vector<LineParts>& batch, std::unique_lock<std::mutex>& lock) {
  std::vector<std::string_view> pieces;
  for (;;) {
    lock.unlock();
    pieces.clear();
    std::size_t bytes = 0;
    for (LineParts& line : batch) {
      for (std::string* part : {&line.head, &line.body}) {
        if (!part->empty()) pieces.push_back(*part);
        bytes += part->size();
      }
    }
    // The write runs unlocked, so other threads can hand over lines meanwhile.
    std::optional<std::string> error = write_gather(fd_, pieces);
    batch.clear();
    lock.lock();
    if (error) return fail(lock, *error);
    waiting_ -= bytes;
    since_release_ += bytes;
    const bool done = handed_.empty();
    if (done)
      writing_ = false;
    else
      batch.swap(handed_);
    // With max_waiting at 4 MiB, paused_ is set above 4 MiB and cleared at 2 MiB or less.
    const bool room = paused_ && waiting_ <= options_.max_waiting / 2;
    if (room) paused_ = false;
    // After a burst that held the client back, once it has drained; else
    // after every release_after bytes.
    const bool release = done && options_.release_memory &&
                         (since_release_ >= options_.release_after || (held_back_ && since_release_ >= kBurst));
    if (release) {
      since_release_ = 0;
      held_back_ = false;
    }
    if (done) idle_cv_.notify_all();
    if (room || release) {
      // The callbacks run unlocked, so they may call back into this pipe without a deadlock.
      lock.unlock();
      if (room && options_.on_room) options_.on_room();
      // The burst is over: what it freed can go back to the system.
      if (release) options_.release_memory();
      lock.lock();
    }
    if (done) return;
  }
}

void OutputPipe::fail(std::unique_lock<std::mutex>& lock, const std::string&) {
  failed_ = true;
  writing_ = false;
  handed_.clear();
  waiting_ = 0;
  idle_cv_.notify_all();
  lock.unlock();
  if (options_.on_failure) options_.on_failure();
  // on_room runs as well, so a reader waiting for room wakes and finds the failure.
  if (options_.on_room) options_.on_room();
  lock.lock();
}

void OutputPipe::begin_stream() {
  std::unique_lock lock(mutex_);
  // writing_ then makes every other thread hand its lines over until end_stream.
  idle_cv_.wait(lock, [&] { return !writing_ || failed_; });
  if (!failed_) writing_ = true;
}

bool OutputPipe::stream_piece(std::string_view piece) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
  }
  if (piece.empty()) return true;
  if (auto error = write_all(fd_, piece)) {
    std::unique_lock lock(mutex_);
    fail(lock, *error);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Streamed bytes skip waiting_, so they never pause the input, but they still count toward a
  // release.
  since_release_ += piece.size();
  return true;
}

void OutputPipe::end_stream() {
  std::unique_lock lock(mutex_);
  if (failed_) return;
  std::vector<LineParts> batch;
  // drain clears writing_ even when nothing was handed over, which ends the stream.
  batch.swap(handed_);
  drain(batch, lock);
}

void OutputPipe::close() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  handed_.clear();
}

bool OutputPipe::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void OutputPipe::note_held_back() {
  std::lock_guard lock(mutex_);
  held_back_ = true;
}

bool OutputPipe::has_room() const {
  std::lock_guard lock(mutex_);
  // A failed output reports room, so no one waits on it.
  return failed_ || !paused_;
}

bool OutputPipe::idle() const {
  std::lock_guard lock(mutex_);
  return failed_ || (!writing_ && handed_.empty());
}

}  // namespace qel::stdio::detail
