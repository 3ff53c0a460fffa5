// A child process on pipes (POSIX): standard input written by the test,
// standard output read line by line, standard error collected.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::testing {

// Resource limits set in the child before it runs the program.
struct Limits {
  std::optional<std::uint64_t> address_space;  // bytes
  std::optional<std::uint64_t> stack;          // bytes; also each new thread's stack
};

class Process {
 public:
  // Starts `program` with `args` (after its name) and exactly `env`, with
  // standard input, output and error on pipes. Standard error is collected in
  // the background.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const Limits& limits = {});
  // Starts `argv` (the program first) with exactly `env`, in `cwd` (unless
  // empty).
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const Limits& limits = {}, const std::filesystem::path& cwd = {});
  // Closes standard input and waits for the end; kills the child after 5 s.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }

  // Writes `line` and a line feed; false once standard input is closed.
  bool write_line(const std::string& line);
  bool write_raw(const std::string& bytes);
  void close_stdin();
  // Stops reading standard output: the child's next write fails.
  void close_stdout();
  void signal(int sig);

  // The next line of standard output without its line feed, or none when
  // the output ends or nothing arrives in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The rest of standard output until it ends.
  std::string read_all_stdout(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The exit status (128 + signal for a signal), or none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything written to standard error so far (all of it after wait()).
  std::string stderr_text() const;

  // Peak resident memory (VmHWM) in kB while the process runs, 0 if unknown.
  long peak_rss_kb() const;

 private:
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buf_;
  std::size_t out_start_ = 0;    // where the next line begins
  std::size_t out_scanned_ = 0;  // out_buf_ holds no line feed before this
  bool out_eof_ = false;
  std::optional<int> status_;
  std::thread err_thread_;
  mutable std::mutex err_mutex_;
  std::string err_text_;
};

}  // namespace qel::testing
