// A serving of the stdio layer over two pipes. Header-only: include it only
// where mcp_rpc is linked.
#pragma once

#include <chrono>
#include <csignal>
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


#include <poll.h>
#include <unistd.h>

#include "mcp_rpc/server.hpp"
#include "qel/protocol/json.hpp"
#include "qel_testing/gate.hpp"

namespace qel::testing {

// serve() on a thread of its own, its input and output on pipes that the
// test holds the other ends of.
class PipeSession {
 public:
  explicit PipeSession(std::shared_ptr<rpc::Handler> handler, rpc::ServeOptions options = {},
                       unsigned loops = 4)
      : loops_(std::move(*rpc::Loops::start(loops))) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    in_write_ = in[1];
    out_read_ = out[0];
    thread_ = std::thread([this, handler = std::move(handler), options, in_read = in[0], out_write = out[1]] {
      result_ = rpc::serve(*loops_, handler, in_read, out_write, options);
      ::close(in_read);
      ::close(out_write);
      std::lock_guard lock(done_mutex_);
      done_flag_ = true;
    });
  }

  ~PipeSession() {
    finish();
    if (out_read_ >= 0) ::close(out_read_);
    loops_.reset();
  }

  rpc::Loops& loops() { return *loops_; }

  void send(std::string_view bytes) {
    while (!bytes.empty() && in_write_ >= 0) {
      ssize_t n = ::write(in_write_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the server stopped reading
      }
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
      pollfd p{out_read_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(out_read_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(out_read_);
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
    if (in_write_ >= 0) ::close(in_write_);
    in_write_ = -1;
  }
  // The client stops reading: writes to the output fail from now on.
  void close_output() {
    if (out_read_ >= 0) ::close(out_read_);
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

  std::unique_ptr<rpc::Loops> loops_;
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
