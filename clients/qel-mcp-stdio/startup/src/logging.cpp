/*
 * Sets up process logging on standard error from SPDLOG_LEVEL and NO_COLOR. parse_log_filter
 * splits the variable at commas into a global level and per-logger levels, and collects a reason
 * for each directive it cannot use. init_logging prints those reasons and installs a coloured or
 * plain stderr logger as spdlog's default. It then hands the levels to spdlog's registry. run
 * calls it first, before the command line is parsed.
 */
#include "qel_startup/logging.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "qel/protocol/ascii.hpp"
#include "qel_platform/platform.hpp"

namespace qel::startup {

namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

// Trims ASCII whitespace only. A directive of nothing but blanks becomes empty and is skipped.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

struct LevelName {
  std::string_view name;
  spdlog::level::level_enum level;
};

// Names match without regard to case. "warning" and "error" are aliases of warn and err.
constexpr std::array<LevelName, 9> kLevels{{
    {"trace", spdlog::level::trace},
    {"debug", spdlog::level::debug},
    {"info", spdlog::level::info},
    {"warn", spdlog::level::warn},
    {"warning", spdlog::level::warn},
    {"err", spdlog::level::err},
    {"error", spdlog::level::err},
    {"critical", spdlog::level::critical},
    {"off", spdlog::level::off},
}};

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  for (const auto& l : kLevels) {
    if (ascii::iequal(name, l.name)) return l.level;
  }
  return std::nullopt;
}

std::string ignoring(std::string_view directive, std::string_view reason) {
  return fmt::format("ignoring `{}`: {}", directive, reason);
}

std::string unknown_level(std::string_view name) {
  return fmt::format("unknown level `{}`, expected one of trace, debug, info, warn, error, critical, off", name);
}

}  // namespace

LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  // Example: "warn, net=debug,,x=" sets global to warn and net to debug, skips the empty
  // directive, and ignores "x=" with "missing level".
  while (true) {
    const auto comma = text.find(',');
    const std::string_view directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      const auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        // A bare level replaces any earlier bare level, so the last one given wins.
        if (auto level = level_named(directive)) {
          filter.global = *level;
        } else {
          filter.ignored.push_back(ignoring(directive, unknown_level(directive)));
        }
      } else {
        const std::string_view logger = trim(directive.substr(0, eq));
        const std::string_view level_text = trim(directive.substr(eq + 1));
        if (logger.empty()) {
          filter.ignored.push_back(ignoring(directive, "empty logger name"));
        } else if (level_text.find('=') != std::string_view::npos) {
          filter.ignored.push_back(ignoring(directive, "more than one `=`"));
        } else if (level_text.empty()) {
          filter.ignored.push_back(ignoring(directive, "missing level"));
        } else if (auto level = level_named(level_text)) {
          // A later directive for the same logger replaces the earlier one.
          filter.loggers.insert_or_assign(std::string(logger), *level);
        } else {
          filter.ignored.push_back(ignoring(directive, unknown_level(level_text)));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

// A NO_COLOR that is set but empty still keeps colour on.
bool colour_wanted(const std::optional<std::string>& no_color) { return !no_color.has_value() || no_color->empty(); }

void init_logging() {
  LogFilter filter;
  if (auto text = platform::env_text(kLogFilterVariable)) filter = parse_log_filter(*text);
  // The reasons are written straight to stderr, because no logger has been installed yet.
  for (const auto& line : filter.ignored) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);

  const auto mode =
      colour_wanted(platform::env_text("NO_COLOR")) ? spdlog::color_mode::always : spdlog::color_mode::never;
  // The default logger would write to standard output, the MCP channel.
  // Colour as escape sequences on every platform (Windows' own console sink
  // would colour through the console alone, and a host reads a pipe).
  auto logger = spdlog::synchronous_factory::create<spdlog::sinks::ansicolor_stderr_sink_mt>("qel", mode);
  // Lines end in a line feed alone everywhere (spdlog ends them in CR LF on
  // Windows).
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n"));
  spdlog::set_default_logger(std::move(logger));

  // The global level applies to every logger not named here. It defaults to err, so without
  // SPDLOG_LEVEL only error and critical messages show.
  spdlog::details::registry::log_levels levels;
  for (const auto& [name, level] : filter.loggers) levels.emplace(name, level);
  auto global = filter.global;
  // Runs after the default logger is installed, so the levels also reach the "qel" logger just
  // created.
  spdlog::details::registry::instance().set_levels(std::move(levels), &global);
}

}  // namespace qel::startup
