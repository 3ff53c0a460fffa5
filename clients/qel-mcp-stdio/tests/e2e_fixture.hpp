// End-to-end fixture: the real qel-mcp binary on pipes, a configuration
// folder of its own, and a REST server on 127.0.0.1 that records what it
// receives. The binary is this build's own, or the Windows build's run
// under wine (see Program): the tests read the same either way, and what
// differs between the two (file names as the program shows them, the
// system's error texts) comes from here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/protocol/json.hpp"
#include "test_support.hpp"

namespace httplib {
class Server;
}

namespace qel::host::e2e {

using namespace std::chrono_literals;

// ---- The REST server ---------------------------------------------------------

struct RecordedRequest {
  std::string method;
  std::string path;    // as sent, without the query
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name, or none.
  std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class RestServer {
 public:
  using Responder = std::function<Reply(const RecordedRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 until destroyed. Requests that
  // no route matches are answered 404 with an empty body.
  RestServer();
  ~RestServer();
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;

  // The route for METHOD and a path (as sent, percent-escapes included) that
  // matches `pattern` whole, where "*" stands for any run of characters;
  // later routes win over earlier ones.
  void route(std::string method, std::string pattern, Responder responder);
  void route(std::string method, std::string pattern, Reply reply);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = 10s) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Responder responder;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

// True when `text` matches `pattern` whole; "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// ---- The program under test -----------------------------------------------------

// By default this build's qel-mcp. The environment can name another:
// QEL_E2E_PROGRAM the program (a Windows one for the tests labelled
// "windows"), QEL_E2E_LAUNCHER what runs it (wine for a .exe),
// QEL_E2E_WINEPREFIX the wine prefix of the run (scripts/test-windows.sh
// makes it, with its application-data folder taken from QEL_TEST_APPDATA,
// and starts one wine session for the whole run). Every test skips when the
// program cannot run here.
struct Program {
  std::string path;
  std::string launcher;  // empty: the program runs itself
  bool windows = false;
  std::string wineprefix;
  bool http = true;
  std::string unavailable;  // why it cannot run here; empty when it can
};
const Program& program();

// Runs a Windows program (a path, or one of wine's own: "reg", "cmd") in the
// run's wine prefix and session, standard input closed, for settings the
// program under test reads from the system (the registry, certificate
// stores); its exit status, or none when it did not end in time.
std::optional<int> run_in_wine(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Skips the test when the program under test has no HTTP transport.
#define QEL_E2E_REQUIRE_HTTP()                                                    \
  do {                                                                            \
    if (!::qel::host::e2e::program().http) GTEST_SKIP() << "no HTTP in this build"; \
  } while (0)

// The system's words for the failures the tests provoke, as the program
// under test reports them ("DESCRIPTION (os error N)").
enum class OsFailure {
  NoSuchFile,  // a file that is not there
  IsAFolder,   // a folder read as a file
};
std::string os_error_text(OsFailure failure);

// ---- The child process -------------------------------------------------------

// Resource limits set in the child before it runs the program.
struct Limits {
  std::optional<std::uint64_t> address_space;  // bytes
  std::optional<std::uint64_t> stack;          // bytes; also each new thread's stack
};

class Process {
 public:
  // Starts `argv` (the program first) with exactly `env`, in `cwd` (unless
  // empty), with standard input, output and error on pipes. Standard error
  // is collected in the background.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const Limits& limits = {}, const std::filesystem::path& cwd = {});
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
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // The rest of standard output until it ends.
  std::string read_all_stdout(std::chrono::milliseconds timeout = 10s);

  // The exit status (128 + signal for a signal), or none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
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
  bool out_eof_ = false;
  std::optional<int> status_;
  std::thread err_thread_;
  mutable std::mutex err_mutex_;
  std::string err_text_;
};

// ---- A configured qel-mcp ----------------------------------------------------

struct HostOptions {
  // The name of the user's configuration folder (the one holding "qel").
  std::string config_folder = "config";
  // False: the program cannot determine that folder (no XDG_CONFIG_HOME and
  // no HOME; on Windows, the known folder points at a missing folder), and
  // falls back to the names in its working folder.
  bool config_folder_known = true;
};

// A home of its own: the user's configuration folder is a temporary folder
// whose "qel" folder holds the files written with these helpers
// (XDG_CONFIG_HOME points there; on Windows the roaming application-data
// folder does); the program runs in a working folder of its own beside it.
class Host {
 public:
  explicit Host(HostOptions options = {});

  const std::filesystem::path& config_dir() const { return qel_dir_; }
  std::filesystem::path file(const std::string& name) const { return qel_dir_ / name; }
  // `file(name)` as the program names it in its messages.
  std::string shown(const std::string& name) const;
  const std::filesystem::path& work_dir() const { return work_dir_; }

  void write_config(const std::string& toml);
  void write_raw_token(const std::string& text);
  void write_tokens_json(const std::string& json);

  // The child's environment: the configuration folder's variable, HOME,
  // PATH (and what wine needs) and `extra`; no proxy variables, no
  // QEL_SERVER_URL unless given in `extra`.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const;

  // Starts qel-mcp with `args` in this environment.
  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extra_env = {},
                                 const Limits& limits = {}) const;

 private:
  test::TempDir dir_;
  HostOptions options_;
  std::filesystem::path user_config_dir_;
  std::filesystem::path qel_dir_;
  std::filesystem::path work_dir_;
};

// A path of the Linux side as a Windows program under wine names it (its
// drive Z: is the Linux root).
std::string wine_path(const std::filesystem::path& path);

// A finished run: exit status and both outputs.
struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};
// Runs qel-mcp with standard input closed at once.
Outcome run_to_end(const Host& host, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env = {},
                   const Limits& limits = {});

// ---- MCP over the pipes ------------------------------------------------------

// Sends a request and returns its answer as a JSON value (lines without an
// "id" in between are skipped); none on time-out or end of output.
std::optional<json::Value> request(Process& p, std::int64_t id, const std::string& method,
                                   const json::Value& params);
// The initialize request and the initialized notification; the initialize
// answer.
std::optional<json::Value> handshake(Process& p);

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members);

// ---- Access tokens -----------------------------------------------------------

std::string base64url(std::string_view bytes);
// "HEADER.PAYLOAD.SIGNATURE" of the two JSON texts.
std::string jwt(const std::string& header_json, const std::string& payload_json,
                const std::string& signature = "c2ln");
inline constexpr const char* kSubject = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
inline constexpr const char* kIdentity = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// An HS256 token whose claims name kSubject and kIdentity.
std::string good_token();

}  // namespace qel::host::e2e
