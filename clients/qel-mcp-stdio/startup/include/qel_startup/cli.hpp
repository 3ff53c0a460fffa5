// The command line: `qel-mcp [--server SERVER]`, help and version.
#pragma once

#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/version.hpp"

namespace CLI {
class App;
}

namespace qel::startup {

inline constexpr const char* kProgramName = "qel-mcp";
inline constexpr std::string_view kProgramVersion = kVersion;

struct Cli {
  // Absent when the option is not given; empty when given an empty value.
  std::optional<std::string> server;
};

// The command definition; parsing stores the option's value into `target`.
std::unique_ptr<CLI::App> build_cli_command(Cli& target);

// Parses the arguments after the program name. Help and version go to `out`,
// usage errors to `err`; either way the result is the exit status (0 or 2)
// instead of a Cli.
std::expected<Cli, int> parse_cli_args(std::vector<std::string> args, std::ostream& out, std::ostream& err);

// parse_cli_args over the process's arguments and standard streams.
std::expected<Cli, int> parse_cli(int argc, const char* const* argv);

}  // namespace qel::startup
