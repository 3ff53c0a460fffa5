/*
 * Tests error_report, which prints an Error and its context chain: the outermost message after
 * "Error: ", then a "Caused by:" block. A single cause is indented four spaces with no number.
 * Several causes are numbered from 0, outermost first, and the continuation lines of a multi-line
 * cause are aligned under its text.
 */
#include "qel_startup/report.hpp"

#include <gtest/gtest.h>

namespace qel::startup {
namespace {

TEST(ErrorReport, CausesAreIndentedAndNumberedWhenSeveral) {
  struct Case {
    const char* name;
    Error error;
    const char* report;
  } cases[] = {
      {"no cause", Error("InvalidToken"), "Error: InvalidToken\n"},
      {"one cause", Error("no such file (os error 2)").context("no token at /x/token: run `qel login` first"),
       "Error: no token at /x/token: run `qel login` first\n"
       "\n"
       "Caused by:\n"
       "    no such file (os error 2)\n"},
      {"one cause of several lines",
       Error("TOML parse error at line 1, column 3\n  |\n1 | a\n  |   ^\nbad\n").context("parse p"),
       "Error: parse p\n\nCaused by:\n"
       "    TOML parse error at line 1, column 3\n"
       "      |\n"
       "    1 | a\n"
       "      |   ^\n"
       "    bad\n"},
      {"two causes", Error("inner").context("middle").context("top"),
       "Error: top\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {"numbered cause of several lines", Error("inner").context("mid\nline two").context("top"),
       "Error: top\n\nCaused by:\n    0: mid\n       line two\n    1: inner\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_report(c.error), c.report) << c.name;
  }
}

TEST(ErrorReport, ElevenCausesKeepTheNumbersRightAligned) {
  Error e("c10");
  // Wrapping c10 with c9 down to c0 and then "top" gives eleven causes, c0 being the outermost.
  // The numbers are padded to the width of "10", so "0:" gets one more leading space than "10:".
  for (int i = 9; i >= 0; --i) e = std::move(e).context(std::string("c").append(std::to_string(i)));
  e = std::move(e).context("top");
  const std::string report = error_report(e);
  EXPECT_NE(report.find("\n    0: c0\n"), std::string::npos);
  EXPECT_NE(report.find("\n   10: c10\n"), std::string::npos);
}

}  // namespace
}  // namespace qel::startup
