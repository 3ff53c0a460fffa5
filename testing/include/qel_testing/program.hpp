// The program that end-to-end tests run: this build's qel-mcp, or the
// Windows build's run under wine. What differs between the two (the
// system's error texts, paths as the program names them) comes from here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

// By default this build's qel-mcp. The environment can name another:
// QEL_E2E_PROGRAM the program (a Windows one for the tests labelled
// "windows"), QEL_E2E_LAUNCHER what runs it (wine for a .exe),
// QEL_E2E_WINEPREFIX the wine prefix of the run (scripts/test-windows.sh
// makes it, with its application-data folder taken from QEL_TEST_APPDATA,
// and starts one wine session for the whole run).
struct Program {
  std::string path;
  std::string launcher;  // empty: the program runs itself
  bool windows = false;
  std::string wineprefix;
  std::string unavailable;  // why it cannot run here; empty when it can
};
const Program& program();

// Runs a Windows program (a path, or one of wine's own: "reg", "cmd") in the
// run's wine prefix and session, standard input closed, for settings the
// program under test reads from the system (the registry, certificate
// stores); its exit status, or none when it did not end in time.
std::optional<int> run_in_wine(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The system's words for the failures the tests provoke, as the program
// under test reports them ("DESCRIPTION (os error N)").
enum class OsFailure {
  NoSuchFile,  // a file that is not there
  IsAFolder,   // a folder read as a file
};
std::string os_error_text(OsFailure failure);

// A path of the Linux side as a Windows program under wine names it (its
// drive Z: is the Linux root).
std::string wine_path(const std::filesystem::path& path);

}  // namespace qel::testing
