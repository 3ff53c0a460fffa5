/*
 * Tests parse_log_filter and colour_wanted. A comma-separated filter text becomes a global spdlog
 * level, a map of per-logger levels, and a list of reasons for the directives that were skipped.
 * The table cases cover case-insensitive level names, the warning alias, the empty default of err,
 * surrounding spaces and empty pieces. The second test checks that bad directives are reported in
 * input order while the good ones around them still apply.
 */
#include "qel_startup/logging.hpp"

#include <gtest/gtest.h>

namespace qel::startup {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

TEST(LogFilter, DirectivesSetTheGlobalAndPerLoggerLevels) {
  struct Case {
    const char* text;
    level_enum global;
    std::map<std::string, level_enum, std::less<>> loggers;
  } cases[] = {
      {"", lv::err, {}},
      {"info", lv::info, {}},
      {"TRACE", lv::trace, {}},
      {"warning", lv::warn, {}},
      {"warn", lv::warn, {}},
      {"err", lv::err, {}},
      {"off", lv::off, {}},
      {"debug,info", lv::info, {}},
      {"qel=debug", lv::err, {{"qel", lv::debug}}},
      {" qel = info , critical ", lv::critical, {{"qel", lv::info}}},
      {",,info,", lv::info, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // For "debug,info" the later bare level replaces the earlier one, so the global level is info;
    // "qel=debug" alone leaves the global level at its default err.
    const LogFilter f = parse_log_filter(c.text);
    EXPECT_EQ(f.global, c.global);
    EXPECT_EQ(f.loggers, c.loggers);
    EXPECT_TRUE(f.ignored.empty());
  }
}

TEST(LogFilter, UnreadableDirectivesAreSkippedWithAReason) {
  // Here "loud" is skipped, but "info" after it still sets the global level and "rpc=warn" still
  // lands in the map, so one bad directive never discards the rest.
  const LogFilter f = parse_log_filter("loud,info,=debug,qel=,a=b=c,qel=shout,rpc=warn");
  EXPECT_EQ(f.global, lv::info);
  EXPECT_EQ(f.loggers, (std::map<std::string, level_enum, std::less<>>{{"rpc", lv::warn}}));
  const std::vector<std::string> want = {
      "ignoring `loud`: unknown level `loud`, expected one of trace, debug, info, warn, error, "
      "critical, off",
      "ignoring `=debug`: empty logger name",
      "ignoring `qel=`: missing level",
      "ignoring `a=b=c`: more than one `=`",
      "ignoring `qel=shout`: unknown level `shout`, expected one of trace, debug, info, warn, "
      "error, critical, off",
  };
  EXPECT_EQ(f.ignored, want);
}

// Only an absent value or an empty string leaves colour on; any text, even "false", turns it off.
TEST(LogFilter, NoColourOnlyWhenNoColorHoldsText) {
  EXPECT_TRUE(colour_wanted(std::nullopt));
  EXPECT_TRUE(colour_wanted(std::string()));
  EXPECT_FALSE(colour_wanted(std::string("1")));
  EXPECT_FALSE(colour_wanted(std::string("false")));
}

}  // namespace
}  // namespace qel::startup
