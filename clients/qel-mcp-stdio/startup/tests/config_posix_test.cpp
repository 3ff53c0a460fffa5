/*
 * Tests read_config, which takes server_url from a TOML document, and resolve_server_url, which
 * picks the URL from the --server option, then the variable's value, then the config file. The
 * read_config cases pin the TOML reader's messages, including the line, column and carets under
 * the bad value. The resolve cases run in a temporary directory. They check the priority order,
 * that an empty chosen value is an error rather than a fall-back, and that a bad file ends startup
 * even when the option and variable are set.
 */
#include "qel_startup/config.hpp"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "qel_startup/report.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/temp_dir_test.hpp"

namespace qel::startup {
namespace {

// The carets span the bad value: one for 5, three for 2.5, six for [1, 2]. A redefined key is
// reported at its second definition, and a missing key has no position.
TEST(ReadConfig, MessagesOfTheTomlReader) {
  struct Case {
    const char* doc;
    const char* message;
  } cases[] = {
      {"server_url = 5\n",
       "TOML parse error at line 1, column 14\n"
       "  |\n"
       "1 | server_url = 5\n"
       "  |              ^\n"
       "invalid type: integer `5`, expected a string"},
      {"a = 1\n  server_url = 2.5\n",
       "TOML parse error at line 2, column 16\n"
       "  |\n"
       "2 |   server_url = 2.5\n"
       "  |                ^^^\n"
       "invalid type: floating point `2.5`, expected a string"},
      {"server_url = [1, 2]",
       "TOML parse error at line 1, column 14\n"
       "  |\n"
       "1 | server_url = [1, 2]\n"
       "  |              ^^^^^^\n"
       "invalid type: sequence, expected a string"},
      {"server_url = true",
       "TOML parse error at line 1, column 14\n"
       "  |\n"
       "1 | server_url = true\n"
       "  |              ^^^^\n"
       "invalid type: boolean `true`, expected a string"},
      {"x = 1\n", "missing field `server_url`"},
      {"", "missing field `server_url`"},
      {"server_url = \"a\"\nserver_url = \"b\"\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | server_url = \"b\"\n"
       "  |              ^\n"
       "Error while parsing key-value pair: cannot redefine existing string 'server_url'"},
  };
  for (const auto& c : cases) {
    const auto got = read_config(c.doc);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error(), c.message);
  }
}

// Comments, unknown keys and later tables do not stop server_url from being read.
TEST(ReadConfig, OtherKeysAreIgnored) {
  const auto got = read_config("# mine\ntheme = 3\nserver_url = \"https://n.example\"\n[extra]\nk = [1]\n");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->server_url, "https://n.example");
}

class ResolveServerUrl : public testing::TempDirTest {
 protected:
  std::filesystem::path config = file("config.toml");

  void write_config(const std::string& text) { testing::write_file(config, text); }
  // Expected message when no source gives a URL; it names all three ways to supply one and the
  // config path.
  std::string no_url() const {
    return "no qel-server URL: pass --server, set QEL_SERVER_URL, or add `server_url = "
           "\"\u2026\"` to " +
           config.string();
  }
};

TEST_F(ResolveServerUrl, OptionThenVariableThenFile) {
  write_config("server_url = \"https://file\"\n");
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {"https://opt", "https://env", "https://opt"},
      {std::nullopt, "https://env", "https://env"},
      {std::nullopt, std::nullopt, "https://file"},
      {" https://opt/", std::nullopt, " https://opt/"},
  };
  for (const auto& c : cases) {
    // The leading space and trailing slash survive, so no source's value is trimmed or normalized.
    const auto got = resolve_server_url(Cli{c.option}, c.env, config);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ResolveServerUrl, AnEmptyChosenValueDoesNotFallBack) {
  write_config("server_url = \"https://file\"\n");
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> env;
  } cases[] = {{"", "https://env"}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    const auto got = resolve_server_url(Cli{c.option}, c.env, config);
    ASSERT_FALSE(got.has_value());
    // The report is a single Error line, so the error has no cause.
    EXPECT_EQ(error_report(got.error()), "Error: " + no_url() + "\n");
  }
}

TEST_F(ResolveServerUrl, NoSourceNamesTheMissingFile) {
  const auto got = resolve_server_url(Cli{}, std::nullopt, config);
  ASSERT_FALSE(got.has_value());
  // A missing config file is not an error of its own; the no-URL error has no cause attached.
  EXPECT_EQ(got.error().message, no_url());
  EXPECT_EQ(got.error().cause, nullptr);
}

// Each file problem becomes a top-level "read" or "parse" error naming the path, with the reader's
// message as its one cause, indented four spaces by error_report.
TEST_F(ResolveServerUrl, ABadFileEndsStartUpWhateverTheOtherSourcesSay) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string report;
  } cases[] = {
      {"integer", [&] { write_config("server_url = 5\n"); },
       "Error: parse " + config.string() +
           "\n\nCaused by:\n    TOML parse error at line 1, column 14\n      |\n    1 | server_url = 5\n"
           "      |              ^\n    invalid type: integer `5`, expected a string\n"},
      {"other keys only", [&] { write_config("theme = \"dark\"\n"); },
       "Error: parse " + config.string() + "\n\nCaused by:\n    missing field `server_url`\n"},
      {"not UTF-8", [&] { write_config("server_url = \"\xff\"\n"); },
       "Error: read " + config.string() + "\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
      {"a folder", [&] { std::filesystem::create_directory(config); },
       "Error: read " + config.string() + "\n\nCaused by:\n    Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    // Clears the file or folder left by the previous case before the next one is made.
    std::filesystem::remove_all(config);
    c.make();
    // The option and variable are both set, so the failure can only come from the file.
    const auto got = resolve_server_url(Cli{"https://opt"}, "https://env", config);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(error_report(got.error()), c.report) << c.name;
  }
}

}  // namespace
}  // namespace qel::startup
