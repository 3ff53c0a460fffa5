/*
 * Starts a child program with pipes on its three standard streams. A test can write its input,
 * read its output line by line with time-outs, collect its error output and reap it. A background
 * thread drains stderr into a mutex-guarded string, so the child never blocks on that stream,
 * while stdout is read on demand into a buffer. The exit status is cached once waitpid has reaped
 * the child. The destructor closes input, waits, kills the child after five seconds and waits
 * again.
 */
#include "qel_testing/process.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qel::testing {

namespace {

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps the pipe ends from passing into the program through execve; the copies dup2
  // places at 0, 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const Limits& limits)
    : Process(
          [&] {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          env, limits, {}) {}

Process::Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const Limits& limits, const std::filesystem::path& cwd) {
  // A child that has gone makes writes to its input fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  // The argument and environment arrays are built before fork, so the child does no allocation
  // between fork and execve.
  std::vector<std::string> argv_s = args;
  const std::string program = argv_s.at(0);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Ignored signals stay ignored across execve, so the child gets the default SIGPIPE back.
    std::signal(SIGPIPE, SIG_DFL);
    // Exit code 126 marks a failed chdir and 127 a failed execve, the codes shells use for these
    // cases.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (limits.stack) {
      // Soft and hard limits are both set to the value, so the child cannot raise them again.
      const rlimit r{*limits.stack, *limits.stack};
      ::setrlimit(RLIMIT_STACK, &r);
    }
    if (limits.address_space) {
      const rlimit r{*limits.address_space, *limits.address_space};
      ::setrlimit(RLIMIT_AS, &r);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // The thread stops at end of file on stderr or at a read error; wait joins it after reaping.
  err_thread_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(err_mutex_);
      err_text_.append(buf, static_cast<std::size_t>(n));
    }
  });
}

Process::~Process() {
  close_stdin();
  // A child that does not exit after its input closes gets five seconds, then SIGKILL.
  if (!status_) {
    if (!wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  if (err_thread_.joinable()) err_thread_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Process::write_raw(const std::string& bytes) {
  if (in_fd_ < 0) return false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(in_fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Process::write_line(const std::string& line) { return write_raw(line + "\n"); }

void Process::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void Process::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  out_eof_ = true;
}

void Process::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each byte is looked at once, however long the line.
    if (const auto nl = out_buf_.find('\n', out_scanned_); nl != std::string::npos) {
      std::string line = out_buf_.substr(out_start_, nl - out_start_);
      out_start_ = out_scanned_ = nl + 1;
      // Consumed bytes are dropped only once they are more than half the buffer, which keeps
      // erasing cheap overall. For example, with a 100-byte buffer and a newline at 59, out_start_
      // is 60, 120 > 100, and the first 60 bytes go.
      if (out_start_ * 2 > out_buf_.size()) {
        out_buf_.erase(0, out_start_);
        out_start_ = out_scanned_ = 0;
      }
      return line;
    }
    // The whole buffer has now been searched without finding a newline, so the next search starts
    // at its end.
    out_scanned_ = out_buf_.size();
    // At end of output, a last line with no newline stays in the buffer, where read_all_stdout
    // picks it up.
    if (out_eof_ || out_fd_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole call, not each poll.
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_fd_, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[1 << 16];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file, and a read error is treated the same. The next pass then returns
    // nullopt, because every complete line has already been taken.
    if (n <= 0) {
      out_eof_ = true;
      continue;
    }
    out_buf_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Process::read_all_stdout(std::chrono::milliseconds timeout) {
  std::string all;
  while (auto line = read_line(timeout)) all += *line + "\n";
  // The loop stops at end of output or at the first silence longer than timeout; the unterminated
  // tail is then appended.
  all += out_buf_.substr(out_start_);
  out_buf_.clear();
  out_start_ = out_scanned_ = 0;
  return all;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL gives
      // 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // After this join, stderr_text holds all the error output that was read up to end of file.
      if (err_thread_.joinable()) err_thread_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // waitpid has no time-out of its own, so it is polled every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Process::stderr_text() const {
  std::lock_guard lock(err_mutex_);
  return err_text_;
}

long Process::peak_rss_kb() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // VmHWM is the peak resident size in kB. The result is 0 when that line or the /proc entry is
    // missing, for example once the child has been reaped.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace qel::testing
