// The platform-neutral half of the platform layer; the operating-system
// halves are platform_posix.cpp and platform_windows.cpp.
#include "qel_mcp/platform.hpp"

namespace qel::host {

// Walks the text one sequence at a time: an ASCII byte advances by one, while a lead byte fixes
// the sequence length and the allowed range of its second byte, which rejects overlong forms,
// surrogates and code points above U+10FFFF. For example, E0 80 80 fails because 0x80 is below the
// 0xA0 floor set for E0.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (n - i < len) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto bk = static_cast<unsigned char>(text[i + k]);
      if (bk < 0x80 || bk > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

namespace {

// Without a config directory the bare fallback name is returned, so it resolves against the
// current directory.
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

// Any error from status counts as absent, so a path whose status cannot be read is treated as
// missing.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::expected<std::string, Error> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  // The whole file is read first; if it is not valid UTF-8, an error comes back instead of the
  // bytes.
  if (!is_utf8(*bytes)) return std::unexpected(Error("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace qel::host
