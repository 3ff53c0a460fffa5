/*
 * Tests parse_cli_args through a helper that captures both output streams. The result is either a
 * Cli or an exit status. Status 0 comes after help or version is printed to standard output.
 * Status 2 comes after a message, the usage line and a help hint are printed to standard error.
 * The tables pin the accepted forms of --server, fragments of the help text, the version line, and
 * the wording used for stray or incomplete arguments.
 */
#include "qel_startup/cli.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace qel::startup {
namespace {

// Keeps the parse result together with each stream's text, so tests can check that nothing went to
// the wrong stream.
struct Parsed {
  std::expected<Cli, int> result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto r = parse_cli_args(std::move(args), out, err);
  return {std::move(r), out.str(), err.str()};
}

// The value of --server is kept verbatim in both the spaced and = forms, including empty values,
// spaces and option-like text. Without the option, server is nullopt.
TEST(CommandLine, ServerOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> server;
  } cases[] = {
      {{}, std::nullopt},
      {{"--server", "https://n.example"}, "https://n.example"},
      {{"--server=https://n.example"}, "https://n.example"},
      {{"--server", ""}, ""},
      {{"--server="}, ""},
      {{"--server", " https://n.example/"}, " https://n.example/"},
      // A value that looks like an option is still the value.
      {{"--server", "--version"}, "--version"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.result.has_value()) << p.err;
    EXPECT_EQ(p.result->server, c.server);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const char* flag : {"-h", "--help"}) {
    const Parsed p = parse({flag});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), 0);
    EXPECT_EQ(p.err, "");
    EXPECT_NE(p.out.find("Usage: qel-mcp [OPTIONS]"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--server SERVER"), std::string::npos);
    EXPECT_NE(p.out.find("qel-server URL. Falls back to $QEL_SERVER_URL, then to "
                         "~/.config/qel/config.toml's `server_url`\n"),
              std::string::npos);
    EXPECT_NE(p.out.find("-h,--help"), std::string::npos);
    EXPECT_NE(p.out.find("Print help\n"), std::string::npos);
    EXPECT_NE(p.out.find("-V,--version"), std::string::npos);
    EXPECT_NE(p.out.find("Print version\n"), std::string::npos);
  }
  for (const char* flag : {"-V", "--version"}) {
    const Parsed p = parse({flag});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), 0);
    EXPECT_EQ(p.out, "qel-mcp 0.1.0\n");
    EXPECT_EQ(p.err, "");
  }
}

// A repeated --server, a missing value, an unknown option and any positional argument all count as
// usage errors.
TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--server"}, {"extra"}, {"--bogus"}, {"-x"}, {"--server", "a", "--server", "b"}, {"--server=", "stray"},
  };
  for (const auto& args : cases) {
    const Parsed p = parse(args);
    ASSERT_FALSE(p.result.has_value()) << args[0];
    EXPECT_EQ(p.result.error(), 2);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err, "");
    // The message, then the usage line.
    EXPECT_NE(p.err.find("\nUsage: qel-mcp [OPTIONS]\n"), std::string::npos) << p.err;
  }
}

// Unexpected arguments are listed in the order given, with singular wording for one and plural for
// several. The y consumed by --server is left out, and unknown options are listed alongside
// positionals. A bare --server gets a missing-value message instead.
TEST(CommandLine, AUsageErrorNamesStrayArgumentsInTheOrderGivenThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"stray"}, "The following argument was not expected: stray"},
      {{"a", "b", "c"}, "The following arguments were not expected: a b c"},
      {{"x", "--server", "y", "z"}, "The following arguments were not expected: x z"},
      {{"--bogus", "-x", "1"}, "The following arguments were not expected: --bogus -x 1"},
      {{"--server=", "stray", "more"}, "The following arguments were not expected: stray more"},
      {{"--server"}, "--server: 1 required TEXT missing"},
  };
  // The usage line is the one the help text starts with.
  const Parsed help = parse({"--help"});
  // Taking the text up to and including the first newline gives the usage line that error output
  // must repeat.
  const std::string usage = help.out.substr(0, help.out.find('\n') + 1);
  ASSERT_EQ(usage, "Usage: qel-mcp [OPTIONS]\n");
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_FALSE(p.result.has_value()) << c.message;
    EXPECT_EQ(p.result.error(), 2);
    // Error output is exactly the message, the usage line and the help hint, each ending in a
    // newline.
    EXPECT_EQ(p.err, c.message + "\n" + usage + "Run with --help for more information.\n");
    EXPECT_EQ(p.out, "");
  }
}

}  // namespace
}  // namespace qel::startup
