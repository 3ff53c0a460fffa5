/*
 * Runs the program under test as a child process inside a folder sandbox and a controlled
 * environment, and speaks JSON-RPC lines to it over its standard streams. Host owns a TempDir
 * holding a config folder, a home and a working folder. env builds the child's environment, and
 * for a Windows build that includes a wine prefix with the config folder passed by variable. start
 * launches the child in the working folder. request, burst and handshake write lines and match
 * replies by id, while member and tool_text pick a tool call's text and error flag out of a reply.
 */
#include "qel_testing/mcp_host.hpp"

#include <cstdlib>
#include <thread>

namespace qel::testing {

Host::Host(HostOptions options)
    : options_(std::move(options)),
      user_config_dir_(dir_.path() / options_.config_folder),
      qel_dir_(user_config_dir_ / "qel"),
      work_dir_(dir_.path() / "work") {
  // The qel folder under the config folder, the home and the working folder all exist before any
  // program starts; create_directories makes missing parents too.
  std::filesystem::create_directories(qel_dir_);
  std::filesystem::create_directories(dir_.path() / "home");
  std::filesystem::create_directories(work_dir_);
}

std::string Host::shown(const std::string& name) const {
  // Only these three names are remapped. Any other name, and every name when the folder is known,
  // is shown as its full path, in drive-Z form for a .exe build.
  if (!options_.config_folder_known) {
    // The working folder's names, relative as the program uses them.
    if (name == "config.toml") return "qel.toml";
    if (name == "tokens.json") return "qel-tokens.json";
    if (name == "token") return "qel-token";
  }
  return program().windows ? wine_path(file(name)) : file(name).string();
}

void Host::write_config(const std::string& toml) { write_file(file("config.toml"), toml); }
void Host::write_raw_token(const std::string& text) { write_file(file("token"), text); }
void Host::write_tokens_json(const std::string& json) { write_file(file("tokens.json"), json); }

// HOME and a short PATH are the base. Nothing from the test runner's own environment passes except
// USER under wine, so the child sees only what is set here.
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
    // With no known config folder outside wine, HOME is removed as well, so the child gets neither
    // XDG_CONFIG_HOME nor HOME.
    e.erase("HOME");
  }
  // Extras are applied last, so a test can override or add any variable, HOME included.
  for (const auto& [k, v] : extra) e[k] = v;
  return e;
}

std::unique_ptr<Process> Host::start(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& extra_env, const Limits& limits) const {
  std::vector<std::string> argv;
  // With a launcher, the launcher comes first and the program path becomes its first argument.
  if (!program().launcher.empty()) argv.push_back(program().launcher);
  argv.push_back(program().path);
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, env(extra_env), limits, work_dir_);
}

Outcome run_to_end(const Host& host, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env, const Limits& limits) {
  auto p = host.start(args, extra_env, limits);
  // Input is closed first, so a program that reads it sees end of input. stdout is drained before
  // waiting, so the child cannot stall on a full pipe. stderr is taken after the exit.
  p->close_stdin();
  Outcome o;
  o.out = p->read_all_stdout();
  o.status = p->wait();
  o.err = p->stderr_text();
  return o;
}

// ---- MCP ---------------------------------------------------------------------

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  // insert_or_assign lets a later duplicate key override an earlier one.
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

std::optional<json::Value> request(Process& p, std::int64_t id, const std::string& method, const json::Value& params) {
  const json::Value msg = object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  if (!p.write_line(json::to_compact(msg))) return std::nullopt;
  // Lines that are not objects or carry no id, such as notifications, are skipped. nullopt means
  // the write failed or read_line gave up before a matching answer.
  while (auto line = p.read_line()) {
    auto v = json::parse(*line);
    if (!v || !v->is_object()) continue;
    const json::Value* got = v->as_object().find("id");
    if (got == nullptr) continue;
    // Read back as unsigned when not negative.
    const bool same = (got->is_int() && got->as_int() == id) ||
                      (got->is_uint() && id >= 0 && got->as_uint() == static_cast<std::uint64_t>(id));
    // For example, id 7 parsed back as unsigned 7 matches through the second test; a negative id
    // can match only as a signed value.
    if (same) return std::move(*v);
  }
  return std::nullopt;
}

std::string tool_call_line(std::int64_t id, std::string_view tool, const json::Value& arguments) {
  return json::to_compact(object({{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"method", "tools/call"},
                                  {"params", object({{"name", std::string(tool)}, {"arguments", arguments}})}}));
}

std::map<std::int64_t, json::Value> burst(Process& p, const std::vector<std::string>& lines,
                                          std::chrono::milliseconds quiet) {
  std::string bytes;
  for (const auto& line : lines) bytes.append(line).push_back('\n');
  // All lines go out from a separate thread, so a child that answers while still reading cannot
  // deadlock against a full input pipe.
  std::thread sender([&] { p.write_raw(bytes); });
  std::map<std::int64_t, json::Value> out;
  // At most one reply is read per line sent, stopping at the first silence longer than quiet.
  // Replies are keyed by id, or -1 when it is absent or not an integer, so several replies without
  // an id collapse into one entry. An unparsable line is stored as a string value.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto line = p.read_line(quiet);
    if (!line) break;
    auto v = json::parse(*line);
    const json::Value* id = v && v->is_object() ? v->as_object().find("id") : nullptr;
    std::int64_t key = -1;
    if (id != nullptr && id->is_int()) key = id->as_int();
    if (id != nullptr && id->is_uint()) key = static_cast<std::int64_t>(id->as_uint());
    out.insert_or_assign(key, v ? std::move(*v) : json::Value(*line));
  }
  // The writer thread holds references to bytes and p, so it is joined before this function
  // returns.
  sender.join();
  return out;
}

std::optional<json::Value> handshake(Process& p) {
  auto answer = request(p, 0, "initialize",
                        object({{"protocolVersion", "2025-11-25"},
                                {"capabilities", json::Object{}},
                                {"clientInfo", object({{"name", "e2e"}, {"version", "1.0"}})}}));
  if (!answer) return answer;
  // The initialized notification is sent only after an answer to initialize; the result of its
  // write is not checked.
  p.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return answer;
}

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

std::optional<ToolText> tool_text(const json::Value& answer) {
  const json::Value* result = member(answer, "result");
  if (result == nullptr) return std::nullopt;
  const json::Value* content = member(*result, "content");
  const json::Value* is_error = member(*result, "isError");
  // A result counts only with exactly one content item and a boolean isError; any other shape
  // gives nullopt rather than a partial value.
  if (content == nullptr || !content->is_array() || content->as_array().size() != 1 || is_error == nullptr ||
      !is_error->is_bool()) {
    return std::nullopt;
  }
  const json::Value* text = member(content->as_array()[0], "text");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return ToolText{text->as_string(), is_error->as_bool()};
}

std::optional<ToolText> tool_text(const std::optional<json::Value>& answer) {
  if (!answer) return std::nullopt;
  return tool_text(*answer);
}

}  // namespace qel::testing
