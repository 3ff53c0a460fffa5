// A serving of the stdio layer over two pipes. Header-only: include it only
// where mcp_rpc is linked.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "mcp_stdio/serve.hpp"
#include "qel/protocol/json.hpp"
#include "qel_testing/gate.hpp"

namespace qel::testing {

// ---- Pipes as descriptors, as serve() takes them -----------------------------
// (the C runtime's descriptors on Windows, in binary mode)

struct Pipe {
  int read = -1;
  int write = -1;
};

#if defined(_WIN32)
inline Pipe make_pipe() {
  int fds[2];
  if (::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) std::abort();
  return Pipe{fds[0], fds[1]};
}
inline void close_fd(int fd) { ::_close(fd); }
// The count written, or -1 once the reader has gone.
inline long write_fd(int fd, const char* data, std::size_t n) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 30)));
}
// The count read, 0 at the end, or -1.
inline long read_fd(int fd, char* data, std::size_t n) {
  return ::_read(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 30)));
}
// Whether a read would return now (bytes, or the end), waiting up to
// `timeout` for it: pipes cannot be polled, so this peeks.
inline bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
inline void ignore_sigpipe() {}
#else
inline Pipe make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  return Pipe{fds[0], fds[1]};
}
inline void close_fd(int fd) { ::close(fd); }
inline long write_fd(int fd, const char* data, std::size_t n) {
  for (;;) {
    const ssize_t got = ::write(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}
inline long read_fd(int fd, char* data, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}
inline bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}
inline void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }
#endif

// The text of a failed write to a pipe whose reader has gone, in the words
// of the platform.
inline bool is_closed_pipe_error(std::string_view text) {
#if defined(_WIN32)
  // ERROR_NO_DATA; the description is the system's own.
  constexpr std::string_view code = " (os error 232)";
  return text.size() > code.size() && text.ends_with(code) && text.find("Unknown") == std::string_view::npos;
#else
  return text == "Broken pipe (os error 32)";
#endif
}

// serve() on a thread of its own, its input and output on pipes that the
// test holds the other ends of.
class PipeSession {
 public:
  explicit PipeSession(std::shared_ptr<rpc::Handler> handler, stdio::ServeOptions options = {}, unsigned loops = 4)
      : loops_(std::move(*runtime::Loops::start(loops))) {
    ignore_sigpipe();
    const Pipe in = make_pipe(), out = make_pipe();
    in_write_ = in.write;
    out_read_ = out.read;
    thread_ = std::thread([this, handler = std::move(handler), options, in_read = in.read, out_write = out.write] {
      result_ = stdio::serve(*loops_, handler, in_read, out_write, options);
      close_fd(in_read);
      close_fd(out_write);
      std::lock_guard lock(done_mutex_);
      done_flag_ = true;
    });
  }

  ~PipeSession() {
    finish();
    if (out_read_ >= 0) close_fd(out_read_);
    loops_.reset();
  }

  runtime::Loops& loops() { return *loops_; }

  void send(std::string_view bytes) {
    while (!bytes.empty() && in_write_ >= 0) {
      const long n = write_fd(in_write_, bytes.data(), bytes.size());
      if (n < 0) return;  // the server stopped reading
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send_line(std::string_view line) {
    std::string s(line);
    s.push_back('\n');
    send(s);
  }

  // The next output line without its line feed; none at the end of the
  // output or after 20 s without one.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      if (out_read_ < 0) return std::nullopt;
      if (!wait_readable(out_read_, std::chrono::seconds(20))) return std::nullopt;
      char chunk[65536];
      const long n = read_fd(out_read_, chunk, sizeof chunk);
      if (n <= 0) {
        close_fd(out_read_);
        out_read_ = -1;
        if (buffer_.empty()) return std::nullopt;
        buffer_.push_back('\n');  // so that a line without an end shows up
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next output line read as JSON (null when none or unreadable).
  json::Value read_message() {
    auto line = read_line();
    if (!line) return nullptr;
    auto v = json::parse(*line);
    return v ? std::move(*v) : json::Value(nullptr);
  }

  void close_input() {
    if (in_write_ >= 0) close_fd(in_write_);
    in_write_ = -1;
  }
  // The client stops reading: writes to the output fail from now on.
  void close_output() {
    if (out_read_ >= 0) close_fd(out_read_);
    out_read_ = -1;
  }

  // Closes the input and waits for serve() to return.
  std::expected<void, Error> finish() {
    close_input();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Whether serve() has returned, waiting up to 20 s for it.
  bool ended() {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  // Every remaining output line, up to the end of the output.
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    while (auto l = read_line()) lines.push_back(std::move(*l));
    return lines;
  }

 private:
  bool done() {
    std::lock_guard lock(done_mutex_);
    return done_flag_ || !thread_.joinable();
  }

  std::unique_ptr<runtime::Loops> loops_;
  int in_write_ = -1;
  int out_read_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::expected<void, Error> result_;
  std::mutex done_mutex_;
  bool done_flag_ = false;
  std::thread thread_;
};

}  // namespace qel::testing
