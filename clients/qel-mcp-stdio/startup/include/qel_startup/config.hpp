// The server URL: --server, else QEL_SERVER_URL, else config.toml.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qel/protocol/error.hpp"
#include "qel_startup/cli.hpp"

namespace qel::startup {

struct Config {
  std::string server_url;
};

// Reads a config.toml document. The error is the TOML reader's text: when
// the problem has a place in the document it begins "TOML parse error at line
// L, column C", shows that line with a caret under the place, and ends with
// the description.
std::expected<Config, std::string> read_config(std::string_view text);

// The URL from the first source present (option, variable, file), unchanged.
// The file, when it exists, is read and parsed first whatever the other
// sources hold. `env_url` is QEL_SERVER_URL as valid text, if set.
std::expected<std::string, Error> resolve_server_url(const Cli& cli, const std::optional<std::string>& env_url,
                                                     const std::filesystem::path& config_path);

// resolve_server_url over the process environment and the configuration folder.
std::expected<std::string, Error> resolve_server_url(const Cli& cli);

}  // namespace qel::startup
