// End-to-end fixture: the real qel-mcp binary on pipes, a configuration
// folder of its own, and a REST server on 127.0.0.1 that records what it
// receives.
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

// ---- The child process -------------------------------------------------------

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

// A home of its own: XDG_CONFIG_HOME points into a temporary folder whose
// "qel" folder holds the files written with these helpers.
class Host {
 public:
  Host();

  const std::filesystem::path& config_dir() const { return qel_dir_; }
  std::filesystem::path file(const std::string& name) const { return qel_dir_ / name; }

  void write_config(const std::string& toml);
  void write_raw_token(const std::string& text);
  void write_tokens_json(const std::string& json);

  // The child's environment: XDG_CONFIG_HOME, HOME, PATH and `extra`; no
  // proxy variables, no QEL_SERVER_URL unless given in `extra`.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const;

  // Starts qel-mcp with `args` in this environment.
  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extra_env = {},
                                 const Limits& limits = {}) const;

 private:
  test::TempDir dir_;
  std::filesystem::path qel_dir_;
};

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
