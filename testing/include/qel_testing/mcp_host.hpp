// The real qel-mcp for end-to-end tests: a home of its own to start it in,
// and MCP spoken to it over the pipes of a Process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/process.hpp"
#include "qel_testing/program.hpp"

namespace qel::testing {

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
// Whoever starts the program depends on the qel-mcp target, so that it is
// built.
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

  // Starts the program under test with `args` in this environment.
  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extra_env = {},
                                 const Limits& limits = {}) const;

 private:
  TempDir dir_;
  HostOptions options_;
  std::filesystem::path user_config_dir_;
  std::filesystem::path qel_dir_;
  std::filesystem::path work_dir_;
};

// A finished run: exit status and both outputs.
struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs qel-mcp with standard input closed at once.
Outcome run_to_end(const Host& host, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env = {}, const Limits& limits = {});

// ---- MCP over the pipes -------------------------------------------------------

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members);

// Sends a request and returns its answer as a JSON value (lines without an
// "id" in between are skipped); none on time-out or end of output.
std::optional<json::Value> request(Process& p, std::int64_t id, const std::string& method, const json::Value& params);

// A tools/call request line with that id, tool and arguments.
std::string tool_call_line(std::int64_t id, std::string_view tool, const json::Value& arguments);

// Writes `lines` (requests with distinct integer ids) all at once from a
// thread of its own, so that both pipes may fill, and reads answers until
// there is one per line or none comes in `quiet`. The answers by id; a line
// that is no JSON object with an integer id is kept under -1.
std::map<std::int64_t, json::Value> burst(Process& p, const std::vector<std::string>& lines,
                                          std::chrono::milliseconds quiet = std::chrono::seconds(30));

// The initialize request and the initialized notification; the initialize
// answer.
std::optional<json::Value> handshake(Process& p);

// The member of an object, or null for a missing member or a non-object.
const json::Value* member(const json::Value& v, std::string_view key);

// The one text item and the error flag of a tools/call answer.
struct ToolText {
  std::string text;
  bool is_error = false;
};
// None unless the answer is a result with exactly one text item and a
// boolean isError.
std::optional<ToolText> tool_text(const json::Value& answer);
std::optional<ToolText> tool_text(const std::optional<json::Value>& answer);

}  // namespace qel::testing
