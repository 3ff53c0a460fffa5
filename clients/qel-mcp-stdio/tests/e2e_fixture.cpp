/*
 * Support code for end-to-end tests that run the built MCP program as a child process. Program is
 * resolved once from the environment or the build, and a global gtest environment skips every test
 * when the program cannot run; a Windows build runs under wine with a prepared prefix. RestServer
 * is an in-process cpp-httplib server that answers through registered routes and records each
 * request. Process forks the program with pipes on its three standard streams. Host lays out a
 * temporary home, configuration and working folder and builds the child's environment. The MCP
 * helpers send JSON-RPC lines and wait for the matching reply, and the token helpers build
 * JWT-shaped strings.
 */
#include "e2e_fixture.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

namespace qel::host::e2e {

// ---- Program -----------------------------------------------------------------

namespace {

// An unset variable and an empty one both fall back to the default.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? std::string(v) : std::move(fallback);
}

// Works out the program path and whether it needs a launcher, and sets unavailable to a reason
// when something is missing. The checks run in order (binary, then launcher, then a readied wine
// prefix) and stop at the first failure.
Program find_program() {
  Program p;
  p.path = env_or("QEL_E2E_PROGRAM", QEL_MCP_BINARY);
  p.windows = p.path.ends_with(".exe");
  p.launcher = env_or("QEL_E2E_LAUNCHER", p.windows ? "/usr/bin/wine" : "");
  // HTTP tests run for every build except a Windows one, where QEL_E2E_WINDOWS_HTTP decides.
  p.http = !p.windows || QEL_E2E_WINDOWS_HTTP;
  if (!std::filesystem::exists(p.path)) {
    p.unavailable = p.path + " is not built";
  } else if (!p.launcher.empty() && !std::filesystem::exists(p.launcher)) {
    p.unavailable = p.launcher + " is not installed";
  } else if (p.windows) {
    // The prefix's user registry names the application-data folder by the
    // variable that each test sets.
    p.wineprefix = env_or("QEL_E2E_WINEPREFIX", "");
    const std::string user_registry =
        p.wineprefix.empty() ? std::string() : test::read_file(std::filesystem::path(p.wineprefix) / "user.reg");
    // The prefix counts as readied only when user.reg mentions the %QEL_TEST_APPDATA% placeholder;
    // an unset prefix reads as an empty registry and fails this check.
    if (user_registry.find("%QEL_TEST_APPDATA%") == std::string::npos) {
      p.unavailable = "no wine prefix readied for the run (scripts/test-windows.sh makes one)";
    }
  }
  return p;
}

// Every test skips when the program cannot run here. A skip in the global
// set-up runs no test but reports them passed: the mark in the message is
// what ctest reads a skip from.
class ProgramAvailable : public ::testing::Environment {
 public:
  void SetUp() override {
    // program() is called here first, so the check runs before any test.
    if (!program().unavailable.empty()) GTEST_SKIP() << "[  SKIPPED ] " << program().unavailable;
  }
};

// Registering at static initialisation puts the environment in place before RUN_ALL_TESTS, and
// gtest takes ownership of the object.
[[maybe_unused]] const auto* const kProgramAvailable =
    ::testing::AddGlobalTestEnvironment(new ProgramAvailable);

}  // namespace

// A function-local static is initialised once, even when first reached from several threads, and
// every caller shares it.
const Program& program() {
  static const Program p = find_program();
  return p;
}

// Returns the OS message text that the program's error reports are expected to end with, for each
// failure and each platform.
std::string os_error_text(OsFailure failure) {
  // Wine's texts: the Windows program's tests run under wine.
  switch (failure) {
    case OsFailure::NoSuchFile:
      return program().windows ? "File not found. (os error 2)" : "No such file or directory (os error 2)";
    case OsFailure::IsAFolder:
      return program().windows ? "Access denied. (os error 5)" : "Is a directory (os error 21)";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

// Maps a Linux path into wine's Z: drive: /tmp/a/../b becomes Z:\tmp\b, made absolute against the
// current folder first.
std::string wine_path(const std::filesystem::path& path) {
  std::string out = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// ---- RestServer --------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // Headers are stored with lower-case names, so name must be passed in lower case.
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Binds to a port chosen by the OS before listening, so url() is known at once. Listening runs on
// its own thread, and the constructor waits until it is running so the first request is not
// refused.
RestServer::RestServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  // Up to 16 handler threads, so requests that the program sends concurrently are answered in
  // parallel and each records under mutex_.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    // The path as sent, percent-escapes included.
    rec.path = req.target.substr(0, req.target.find('?'));
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // Headers that cpp-httplib adds itself.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace(lower(k), v);
    }
    rec.body = req.body;
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      // Routes are searched newest first, so a later route for the same method and path overrides
      // an earlier one.
      for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->method == rec.method && glob_match(it->pattern, rec.path)) {
          responder = it->responder;
          break;
        }
      }
    }
    // A request that matches no route gets 404 with an empty body.
    Reply reply{404, "", "text/plain"};
    if (responder) reply = responder(rec);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
    {
      std::lock_guard lock(mutex_);
      // The request is recorded only after its reply is built, so a responder never sees its own
      // request in requests(); notify_all then wakes wait_for_requests.
      requests_.push_back(std::move(rec));
    }
    cv_.notify_all();
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

// stop() makes listen_after_bind return, after which the thread can be joined.
RestServer::~RestServer() {
  server_->stop();
  thread_.join();
}

std::string RestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool glob_match(std::string_view pattern, std::string_view text) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (std::size_t i = star; i <= text.size(); ++i) {
    if (glob_match(rest, text.substr(i))) return true;
  }
  return false;
}

// Routes are appended under the same mutex that the handler holds while searching them, so routes
// may be added while requests arrive.
void RestServer::route(std::string method, std::string pattern, Responder responder) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(pattern), std::move(responder)});
}

// The reply is copied into the lambda, so each matching request gets the same status and body.
void RestServer::route(std::string method, std::string pattern, Reply reply) {
  route(std::move(method), std::move(pattern), [reply](const RecordedRequest&) { return reply; });
}

// Returns a copy taken under the lock, so a caller can read it while further requests arrive.
std::vector<RecordedRequest> RestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Blocks until at least n requests have been recorded since construction, not since the call, or
// until the timeout passes; the result tells which happened.
bool RestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// ---- Process -----------------------------------------------------------------

namespace {

// O_CLOEXEC keeps the pipe ends out of the exec'd program. The dup2 copies on 0–2 in the child do
// not inherit the flag, so those three stay open.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
}

}  // namespace

// args[0] goes to execve as the path, with no PATH lookup, and env replaces the whole environment.
// A failed chdir in the child exits with 126 and a failed exec with 127.
Process::Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const Limits& limits, const std::filesystem::path& cwd) {
  // A child that has gone makes writes to its input fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  // All argv and envp storage is built before fork, so the child only points into memory it
  // already has.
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
    // An ignored SIGPIPE would survive exec, so the child restores the default before running the
    // program.
    std::signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (limits.stack) {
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
  // The parent keeps the write end of stdin and the read ends of stdout and stderr; the other ends
  // were closed above so that EOF can be seen.
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // stderr is drained on a thread so a chatty child never blocks on a full pipe; the text gathers
  // under err_mutex_ for stderr_text.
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

// Closing stdin first lets a program that exits at end of input finish on its own. Otherwise it
// gets five seconds, then SIGKILL and another five-second wait.
Process::~Process() {
  close_stdin();
  if (!status_) {
    if (!wait(5s)) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }
  if (err_thread_.joinable()) err_thread_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Loops over partial writes and EINTR. It returns false once stdin has been closed or a write
// fails, for example with EPIPE after the child has gone, since SIGPIPE is ignored.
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

// Closing is idempotent, because the descriptor is set to -1.
void Process::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

// Setting out_eof_ makes later read_line calls return only lines that are already buffered.
void Process::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  out_eof_ = true;
}

void Process::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

// Returns the next complete line without its newline, keeping partial data across calls. It
// returns nothing on timeout, poll failure or end of output; a final fragment with no newline
// stays in out_buf_.
std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_eof_ || out_fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_fd_, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On end of output the loop runs once more, so a newline already buffered is still returned
    // before giving up.
    if (n <= 0) {
      out_eof_ = true;
      continue;
    }
    out_buf_.append(buf, static_cast<std::size_t>(n));
  }
}

// Each read_line gets the full timeout afresh, so the total time can exceed it. Leftover bytes
// with no trailing newline are appended at the end.
std::string Process::read_all_stdout(std::chrono::milliseconds timeout) {
  std::string all;
  while (auto line = read_line(timeout)) all += *line + "\n";
  all += out_buf_;
  out_buf_.clear();
  return all;
}

// Polls waitpid every millisecond until the deadline and caches the status. An exit gives its exit
// code, and a signal gives 128 plus its number, so SIGKILL gives 137.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Joining here means stderr_text holds everything the stderr reader received by the time a
      // status is returned.
      if (err_thread_.joinable()) err_thread_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

std::string Process::stderr_text() const {
  std::lock_guard lock(err_mutex_);
  return err_text_;
}

// Reads VmHWM, the peak resident set in kB, from /proc. It returns 0 when that file cannot be
// read, as after the child has been reaped.
long Process::peak_rss_kb() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs a command under wine with the prepared prefix and a minimal environment, discards its
// output, and returns its status, or nothing if it outlives the timeout.
std::optional<int> run_in_wine(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{program().launcher.empty() ? std::string("/usr/bin/wine") : program().launcher};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv, {{"WINEPREFIX", program().wineprefix}, {"WINEDEBUG", "-all"}, {"LANG", "C.UTF-8"},
                   {"PATH", "/usr/bin:/bin"}});
  p.close_stdin();
  p.read_all_stdout(timeout);
  return p.wait(timeout);
}

// ---- Host --------------------------------------------------------------------

Host::Host(HostOptions options)
    : options_(std::move(options)),
      user_config_dir_(dir_.path() / options_.config_folder),
      qel_dir_(user_config_dir_ / "qel"),
      work_dir_(dir_.path() / "work") {
  // Creates the qel folder inside the named configuration folder, an empty home and the working
  // folder, all under the fixture's temporary folder.
  std::filesystem::create_directories(qel_dir_);
  std::filesystem::create_directories(dir_.path() / "home");
  std::filesystem::create_directories(work_dir_);
}

// Gives the path text that the program's reports are expected to show for a file. Without a
// configuration folder this is the relative qel-prefixed name; for a Windows build it is the wine
// drive path.
std::string Host::shown(const std::string& name) const {
  if (!options_.config_folder_known) {
    // The working folder's names, relative as the program uses them.
    if (name == "config.toml") return "qel.toml";
    if (name == "tokens.json") return "qel-tokens.json";
    if (name == "token") return "qel-token";
  }
  return program().windows ? wine_path(file(name)) : file(name).string();
}

void Host::write_config(const std::string& toml) { test::write_file(file("config.toml"), toml); }
void Host::write_raw_token(const std::string& text) { test::write_file(file("token"), text); }
void Host::write_tokens_json(const std::string& json) { test::write_file(file("tokens.json"), json); }

// Starts from a bare environment holding HOME and a fixed PATH. On Linux a known folder is passed
// through XDG_CONFIG_HOME; when there is none, HOME is removed as well, so no configuration folder
// can be derived. extra is applied last and can override anything.
std::map<std::string, std::string> Host::env(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> e{
      {"HOME", (dir_.path() / "home").string()},
      {"PATH", "/usr/bin:/bin"},
  };
  if (program().windows) {
    e["WINEPREFIX"] = program().wineprefix;
    e["WINEDEBUG"] = "-all";
    // Wine passes the environment and the arguments on in the charset of the
    // Linux locale: UTF-8, so that they arrive as they were written.
    e["LANG"] = "C.UTF-8";
    if (const char* user = std::getenv("USER")) e["USER"] = user;
    // The prefix's roaming application-data folder is "%QEL_TEST_APPDATA%";
    // a missing folder makes the known-folder lookup fail.
    e["QEL_TEST_APPDATA"] = wine_path(options_.config_folder_known ? user_config_dir_ : dir_.path() / "missing");
  } else if (options_.config_folder_known) {
    e["XDG_CONFIG_HOME"] = user_config_dir_.string();
  } else {
    e.erase("HOME");
  }
  for (const auto& [k, v] : extra) e[k] = v;
  return e;
}

// The launcher, when set, comes first, so wine receives the program path as its first argument;
// the child runs in the working folder.
std::unique_ptr<Process> Host::start(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& extra_env,
                                     const Limits& limits) const {
  std::vector<std::string> argv;
  if (!program().launcher.empty()) argv.push_back(program().launcher);
  argv.push_back(program().path);
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, env(extra_env), limits, work_dir_);
}

// Closes stdin at once so the program sees end of input, then reads all output before collecting
// the status and stderr.
Outcome run_to_end(const Host& host, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env, const Limits& limits) {
  auto p = host.start(args, extra_env, limits);
  p->close_stdin();
  Outcome o;
  o.out = p->read_all_stdout();
  o.status = p->wait();
  o.err = p->stderr_text();
  return o;
}

// ---- MCP ---------------------------------------------------------------------

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  // A repeated key replaces the earlier value.
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// Writes one JSON-RPC request line, then reads lines until one is an object whose id equals id.
// Notifications, unparsable lines and replies to other ids are skipped. It returns nothing when
// the write fails, output ends or a read times out.
std::optional<json::Value> request(Process& p, std::int64_t id, const std::string& method,
                                   const json::Value& params) {
  const json::Value msg = object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  if (!p.write_line(json::to_compact(msg))) return std::nullopt;
  while (auto line = p.read_line()) {
    auto v = json::parse(*line);
    if (!v || !v->is_object()) continue;
    const json::Value* got = v->as_object().find("id");
    if (got == nullptr) continue;
    // Read back as unsigned when not negative.
    const bool same = (got->is_int() && got->as_int() == id) ||
                      (got->is_uint() && id >= 0 && got->as_uint() == static_cast<std::uint64_t>(id));
    if (same) return std::move(*v);
  }
  return std::nullopt;
}

std::optional<json::Value> handshake(Process& p) {
  // Sends initialize with id 0, and sends the initialized notification only when a reply came
  // back.
  auto answer = request(
      p, 0, "initialize",
      object({{"protocolVersion", "2025-11-25"},
              {"capabilities", json::Object{}},
              {"clientInfo", object({{"name", "e2e"}, {"version", "1.0"}})}}));
  if (!answer) return answer;
  p.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return answer;
}

// ---- Tokens ------------------------------------------------------------------

std::string base64url(std::string_view bytes) {
  // Base64url without padding: each 3 bytes give 4 characters, and a trailing 1 or 2 bytes give 2
  // or 3. Example: "M" (0x4D) gives v = 0x4D0000, whose indices 19 and 16 yield "TQ".
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The header and payload are encoded, and the signature text is appended exactly as given.
std::string jwt(const std::string& header_json, const std::string& payload_json,
                const std::string& signature) {
  return base64url(header_json) + "." + base64url(payload_json) + "." + signature;
}

// A token whose payload carries kSubject and kIdentity and an exp of 1 second after the epoch.
std::string good_token() {
  return jwt(R"({"alg":"HS256","typ":"JWT"})",
             std::string(R"({"sub":")") + kSubject + R"(","identity_id":")" + kIdentity +
                 R"(","exp":1})");
}

}  // namespace qel::host::e2e
