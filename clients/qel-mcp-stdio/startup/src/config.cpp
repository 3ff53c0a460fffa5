/*
 * Finds the qel-server URL from three sources. The config file, when it exists, is read and parsed
 * first, so a broken file ends start-up even when --server or QEL_SERVER_URL would have won. Then
 * the option, the variable and the file's value are tried in that order. An empty result from
 * whichever is chosen gives an error naming all three sources. TOML errors are turned into a
 * located report showing the faulty line and carets.
 */
#include "qel_startup/config.hpp"

#include <cmath>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "qel/protocol/json.hpp"
#include "qel_platform/platform.hpp"

namespace qel::startup {

namespace {

// Lines are counted from 1, and a line past the end gives an empty view. A trailing CR is dropped
// so that lines of CRLF files print without it.
std::string_view line_of(std::string_view text, std::size_t line) {
  for (std::size_t i = 1; i < line; ++i) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// The description, after the place in the document when there is one.
std::string located(std::string_view text, const toml::source_region& where, std::string_view description) {
  const std::size_t line = where.begin.line;
  const std::size_t column = where.begin.column;
  // A zero line or column means the place is not known, so only the description is returned.
  if (line == 0 || column == 0) return std::string(description);
  std::size_t carets = 1;
  // A region within one line is underlined across its width; anything else gets one caret.
  // Example: columns 5 to 9 give four carets.
  if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
    carets = where.end.column - where.begin.column;
  }
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}", line, column, gutter, number,
                     line_of(text, line), gutter, std::string(column, ' '), std::string(carets, '^'), description);
}

// Non-finite values get fixed words; every other value uses the JSON number text.
std::string describe_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  json::write_f64(out, v);
  return out;
}

// What was found instead of a string, in the words of the type message.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", describe_float(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::array: return "sequence";
    // Arrays are called "sequence", and every other non-string kind falls through to "map".
    default: return "map";
  }
}

}  // namespace

std::expected<Config, std::string> read_config(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(located(text, e.source(), e.description()));
  }
  const toml::node* node = root.get("server_url");
  // An existing file without server_url fails here. resolve_server_url passes this failure on even
  // when the option or the variable is set.
  if (node == nullptr) return std::unexpected(std::string("missing field `server_url`"));
  if (const auto* s = node->as_string()) return Config{s->get()};
  return std::unexpected(
      located(text, node->source(), fmt::format("invalid type: {}, expected a string", describe(*node))));
}

std::expected<std::string, Error> resolve_server_url(const Cli& cli, const std::optional<std::string>& env_url,
                                                     const std::filesystem::path& config_path) {
  const std::string shown = platform::display_path(config_path);
  std::string from_file;
  if (platform::path_exists(config_path)) {
    auto text = platform::read_text_file(config_path);
    // Both read and parse errors get a context naming the displayed path.
    if (!text) return std::unexpected(std::move(text).error().context("read " + shown));
    auto config = read_config(*text);
    if (!config) return std::unexpected(Error(config.error()).context("parse " + shown));
    from_file = std::move(config->server_url);
  }

  std::string chosen;
  // An empty --server is still chosen here and then refused below; it does not fall back to the
  // variable or the file.
  if (cli.server) {
    chosen = *cli.server;
  } else if (env_url) {
    chosen = *env_url;
  } else {
    chosen = std::move(from_file);
  }
  if (chosen.empty()) {
    return std::unexpected(
        Error("no qel-server URL: pass --server, set QEL_SERVER_URL, or add `server_url = \"\u2026\"` to " + shown));
  }
  return chosen;
}

std::expected<std::string, Error> resolve_server_url(const Cli& cli) {
  // Binds the testable overload to the real environment variable and configuration file.
  return resolve_server_url(cli, platform::env_text("QEL_SERVER_URL"), platform::config_file_path());
}

}  // namespace qel::startup
