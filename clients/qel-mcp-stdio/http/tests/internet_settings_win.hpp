// The per-user Internet Settings proxy as tests set it: the binary
// DefaultConnectionSettings value, the only one wine's WinHTTP reads (the
// plain ProxyEnable/ProxyServer values are not enough there).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel::http::testing {

inline constexpr const wchar_t* kConnectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr const wchar_t* kDefaultConnectionSettings = L"DefaultConnectionSettings";

// The documented layout: version, counter, flags (1 direct, 2 proxy), then
// the proxy server, the bypass list and the configuration script URL, each
// a 32-bit length and its bytes; then room for the detection state.
inline std::vector<std::uint8_t> connection_settings(const std::string& proxy, const std::string& bypass) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto put_text = [&](const std::string& s) {
    put32(std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  put32(0x46);
  put32(1);
  put32(proxy.empty() ? 0x1 : 0x3);
  put_text(proxy);
  put_text(bypass);
  put_text("");
  out.resize(out.size() + 32, 0);
  return out;
}

// The value now, none when there is none.
inline std::optional<std::vector<std::uint8_t>> read_connection_settings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0, type = 0;
  std::optional<std::vector<std::uint8_t>> out;
  if (RegQueryValueExW(key, kDefaultConnectionSettings, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<std::uint8_t> data(size);
    if (RegQueryValueExW(key, kDefaultConnectionSettings, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      data.resize(size);
      out = std::move(data);
    }
  }
  RegCloseKey(key);
  return out;
}

// Writes the value, or removes it for none; true when done.
inline bool write_connection_settings(const std::optional<std::vector<std::uint8_t>>& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LSTATUS status =
      value ? RegSetValueExW(key, kDefaultConnectionSettings, 0, REG_BINARY, value->data(), DWORD(value->size()))
            : RegDeleteValueW(key, kDefaultConnectionSettings);
  RegCloseKey(key);
  return status == ERROR_SUCCESS || (!value && status == ERROR_FILE_NOT_FOUND);
}

}  // namespace qel::http::testing
