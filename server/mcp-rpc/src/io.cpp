#include "io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qel::rpc::detail {
namespace {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

WakePipe::WakePipe() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void WakePipe::wake() {
  if (fds_[1] < 0) return;
  char c = 1;
  while (::write(fds_[1], &c, 1) < 0 && errno == EINTR) {
  }
}

bool LineReader::take_line(std::string& line, std::size_t end, std::size_t next_start) {
  if (end > start_ && buf_[end - 1] == '\r') --end;
  std::string_view view(buf_.data() + start_, end - start_);
  bool is_blank = blank(view);
  if (!is_blank) {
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
  start_ = scanned_ = next_start;
  return !is_blank;
}

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    if (woken_) return Status::Woken;
    const char* base = buf_.data();
    const void* nl = scanned_ < buf_.size()
                         ? std::memchr(base + scanned_, '\n', buf_.size() - scanned_)
                         : nullptr;
    if (nl != nullptr) {
      std::size_t at = static_cast<const char*>(nl) - base;
      if (take_line(line, at, at + 1)) return Status::Line;
      continue;
    }
    scanned_ = buf_.size();
    if (end_) {
      if (start_ < buf_.size() && take_line(line, buf_.size(), buf_.size())) return Status::Line;
      return Status::End;
    }
    // Drop consumed bytes once they are the larger part, so that moving the
    // rest costs no more than reading it did.
    if (start_ > 0 && start_ * 2 >= buf_.size()) {
      buf_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    if (!fill()) {
      if (woken_) return Status::Woken;
    }
  }
}

bool LineReader::fill() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  nfds_t count = wake_fd_ >= 0 ? 2 : 1;
  for (;;) {
    int r = ::poll(fds, count, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      end_ = true;
      return false;
    }
    if (count == 2 && fds[1].revents != 0) {
      woken_ = true;
      return false;
    }
    if (fds[0].revents != 0) break;
  }
  // Read straight into the spare room of the buffer, which grows
  // geometrically; nothing is cleared first.
  const std::size_t old = buf_.size();
  const std::size_t chunk = std::max<std::size_t>(64u << 10, buf_.capacity() - old);
  ssize_t n = -1;
  int err = 0;
  buf_.resize_and_overwrite(old + chunk, [&](char* data, std::size_t) {
    do {
      n = ::read(fd_, data + old, chunk);
    } while (n < 0 && errno == EINTR);
    err = errno;
    return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
  });
  if (n > 0) return true;
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return true;
  end_ = true;  // end of input, or input that can no longer be read
  return false;
}

namespace {

std::optional<std::string> write_loop(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return os_error_text(errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_all(int fd, std::string_view data) {
  // A closed output reports EPIPE instead of ending the process with SIGPIPE:
  // the signal is blocked for this thread during the write, and one it
  // raised is taken off again before the mask is restored.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  auto result = write_loop(fd, data);
  if (result && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

Writer::Writer(int fd, std::function<void()> on_failure, Options options) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->on_failure = std::move(on_failure);
  state_->options = std::move(options);
  std::thread(run, state_).detach();
}

Writer::~Writer() {
  if (!finished_) finish(Clock::now());
}

void Writer::post(std::string head, std::string rest) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || state_->failed.load()) return;
    // The writer waits only on an empty queue, so only the first line
    // needs to wake it.
    wake = state_->queue.empty();
    state_->pending += head.size() + rest.size();
    state_->queue.push_back(State::Line{std::move(head), std::move(rest)});
  }
  if (wake) state_->cv.notify_one();
}

void Writer::wait_for_room() {
  std::unique_lock lock(state_->mutex);
  if (state_->pending <= state_->options.max_queued) return;
  state_->room.wait(lock, [&] {
    return state_->pending <= state_->options.max_queued / 2 || state_->failed.load() || state_->closing ||
           state_->done;
  });
}

void Writer::finish(Clock::time_point deadline) {
  finished_ = true;
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->cv.notify_all();
  state_->room.notify_all();
  state_->cv.wait_until(lock, deadline, [&] { return state_->done; });
  // Past the deadline the thread keeps the state alive by itself; nothing
  // waits for it any more.
}

namespace {

// Writes the pieces whole with as few system calls as the output allows;
// the error text on failure. SIGPIPE must be blocked on the calling thread.
std::optional<std::string> write_pieces(int fd, std::vector<iovec>& pieces) {
  std::size_t at = 0;
  while (at < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - at, IOV_MAX));
    ssize_t n = ::writev(fd, pieces.data() + at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return os_error_text(errno);
    }
    auto left = static_cast<std::size_t>(n);
    while (at < pieces.size() && left >= pieces[at].iov_len) {
      left -= pieces[at].iov_len;
      ++at;
    }
    if (left != 0) {
      pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    }
  }
  return std::nullopt;
}

}  // namespace

void Writer::run(std::shared_ptr<State> s) {
  // This thread only writes the output: a closed output must report EPIPE
  // here instead of ending the process.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  std::deque<State::Line> batch;
  std::vector<iovec> pieces;
  for (;;) {
    {
      std::unique_lock lock(s->mutex);
      s->cv.wait(lock, [&] { return !s->queue.empty() || s->closing; });
      if (s->queue.empty()) break;
      batch.swap(s->queue);
    }
    pieces.clear();
    std::size_t bytes = 0;
    for (State::Line& line : batch) {
      for (std::string* part : {&line.head, &line.rest}) {
        if (!part->empty()) pieces.push_back(iovec{part->data(), part->size()});
        bytes += part->size();
      }
    }
    if (write_pieces(s->fd, pieces)) {
      s->failed.store(true);
      if (s->on_failure) s->on_failure();
      std::lock_guard lock(s->mutex);
      s->queue.clear();
      s->done = true;
      s->cv.notify_all();
      s->room.notify_all();
      return;
    }
    batch.clear();
    bool release = false;
    {
      std::lock_guard lock(s->mutex);
      s->pending -= bytes;
      s->written_since_release += bytes;
      if (s->pending <= s->options.max_queued / 2) s->room.notify_all();
      if (s->queue.empty() && s->written_since_release >= s->options.release_after) {
        s->written_since_release = 0;
        release = static_cast<bool>(s->options.release_memory);
      }
    }
    // The burst is over: what it freed can go back to the system.
    if (release) s->options.release_memory();
  }
  std::lock_guard lock(s->mutex);
  s->done = true;
  s->cv.notify_all();
  s->room.notify_all();
}

}  // namespace qel::rpc::detail
