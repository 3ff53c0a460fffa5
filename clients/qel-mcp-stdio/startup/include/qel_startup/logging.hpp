// Logging to standard error, filtered by SPDLOG_LEVEL.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace qel::startup {

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

struct LogFilter {
  // Applies to every logger that no directive names.
  spdlog::level::level_enum global = spdlog::level::err;
  std::map<std::string, spdlog::level::level_enum, std::less<>> loggers;
  // One "ignoring `DIRECTIVE`: REASON" text per unreadable directive.
  std::vector<std::string> ignored;
};

// Reads comma-separated directives, each `level` or `logger=level`. Empty
// directives are skipped silently; unreadable ones are listed in `ignored`.
LogFilter parse_log_filter(std::string_view text);

// Colour stays on unless NO_COLOR holds a non-empty text.
bool colour_wanted(const std::optional<std::string>& no_color);

// Installs the process-wide logger on standard error, once, from the
// environment, and writes the "ignoring" lines to standard error.
void init_logging();

}  // namespace qel::startup
