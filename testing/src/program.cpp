/*
 * Finds the program under test once per test process and says whether its tests can run. program()
 * caches a Program built from a build-time default and environment overrides. The Program is
 * marked unavailable when the binary, the launcher or a prepared wine prefix is missing. Helpers
 * run commands in that prefix, give the OS error texts each platform reports, and turn a Linux
 * path into the drive-Z form.
 */
#include "qel_testing/program.hpp"

#include <cstdlib>

#include "qel_testing/files.hpp"
#include "qel_testing/process.hpp"

namespace qel::testing {

namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so exporting it empty keeps the fallback.
  return v != nullptr && v[0] != '\0' ? std::string(v) : std::move(fallback);
}

Program find_program() {
  Program p;
  // Given by the build: the qel-mcp next to these tests.
  p.path = env_or("QEL_E2E_PROGRAM", QEL_MCP_BINARY);
  // A .exe path marks the Windows build, which runs through wine unless another launcher is named.
  p.windows = p.path.ends_with(".exe");
  p.launcher = env_or("QEL_E2E_LAUNCHER", p.windows ? "/usr/bin/wine" : "");
  if (!std::filesystem::exists(p.path)) {
    p.unavailable = p.path + " is not built";
  } else if (!p.launcher.empty() && !std::filesystem::exists(p.launcher)) {
    p.unavailable = p.launcher + " is not installed";
  } else if (p.windows) {
    // The prefix's user registry names the application-data folder by the
    // variable that each test sets.
    p.wineprefix = env_or("QEL_E2E_WINEPREFIX", "");
    const std::string user_registry =
        p.wineprefix.empty() ? std::string() : read_file(std::filesystem::path(p.wineprefix) / "user.reg");
    // The prefix counts as ready only when its user registry mentions the variable. An unset
    // QEL_E2E_WINEPREFIX reads nothing and fails this check.
    if (user_registry.find("%QEL_TEST_APPDATA%") == std::string::npos) {
      p.unavailable = "no wine prefix readied for the run (scripts/test-windows.sh makes one)";
    }
  }
  return p;
}

}  // namespace

const Program& program() {
  // A function-local static: it is built on the first call, then shared by every caller.
  static const Program p = find_program();
  return p;
}

std::optional<int> run_in_wine(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  // Falls back to the default wine path when no launcher is set, so this also works for a Linux
  // build's tests.
  std::vector<std::string> argv{program().launcher.empty() ? std::string("/usr/bin/wine") : program().launcher};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(
      argv,
      {{"WINEPREFIX", program().wineprefix}, {"WINEDEBUG", "-all"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}});
  p.close_stdin();
  p.read_all_stdout(timeout);
  return p.wait(timeout);
}

std::string os_error_text(OsFailure failure) {
  // Wine's texts: the Windows program's tests run under wine.
  switch (failure) {
    case OsFailure::NoSuchFile:
      return program().windows ? "File not found. (os error 2)" : "No such file or directory (os error 2)";
    case OsFailure::IsAFolder:
      return program().windows ? "Access denied. (os error 5)" : "Is a directory (os error 21)";
  }
  return {};
}

std::string wine_path(const std::filesystem::path& path) {
  // For example, /tmp/a/../b becomes Z:\tmp\b; a relative path is first made absolute against the
  // current folder.
  std::string out = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace qel::testing
