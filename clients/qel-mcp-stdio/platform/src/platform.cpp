// The platform-neutral half of the platform layer; the operating-system
// halves are platform_posix.cpp and platform_windows.cpp.
#include "qel_platform/platform.hpp"

#include "qel/protocol/utf8.hpp"

namespace qel::platform {

bool is_utf8(std::string_view text) { return utf8::is_valid(text); }

namespace {

std::filesystem::path in_config_dir(const char* name, const char* fallback) {
  if (auto dir = config_dir()) return *dir / name;
  return std::filesystem::path(fallback);
}

}  // namespace

std::filesystem::path config_file_path() { return in_config_dir("config.toml", "qel.toml"); }
std::filesystem::path tokens_file_path() { return in_config_dir("tokens.json", "qel-tokens.json"); }
std::filesystem::path token_file_path() { return in_config_dir("token", "qel-token"); }

std::string display_path(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::expected<std::string, Error> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_utf8(*bytes)) return std::unexpected(Error("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace qel::platform
