// Blocking reads and writes of the standard descriptors on Windows, through
// the Win32 calls on their handles. The C runtime's streams are never used:
// their text mode turns "\n" into "\r\n" and ends the input at a 0x1A byte,
// and the protocol's bytes must pass unchanged.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io.hpp"

namespace qel::stdio::detail {
namespace {

// One WriteFile or ReadFile takes at most a DWORD's worth.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;
// Pieces smaller than this are copied together and written at once: a pipe
// has no gathering write, and each WriteFile is a round trip to the kernel.
constexpr std::size_t kCopyBelow = std::size_t{64} << 10;
constexpr std::size_t kStagingSize = std::size_t{256} << 10;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::string utf8_of(const wchar_t* text, int length) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// "DESCRIPTION (os error N)", the system's own words in English.
std::string os_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description = n > 0 ? utf8_of(text, static_cast<int>(n)) : std::string();
  ::LocalFree(text);
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
    description.pop_back();
  }
  if (description.empty()) description = "os error " + std::to_string(code);
  return description + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> write_bytes(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD done = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min(size, kMaxIo)), &done, nullptr)) {
      return os_error_text(::GetLastError());
    }
    data += done;
    size -= done;
  }
  return std::nullopt;
}

// The input has ended: its writer has closed the pipe (or never connected).
bool is_end_of_input(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_HANDLE_EOF;
}

}  // namespace

std::optional<std::size_t> read_some(int fd, char* data, std::size_t n) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // A read of nothing is the end, as the C runtime takes it: wine ends a
  // pipe that way, Windows with a broken pipe.
  DWORD got = 0;
  if (::ReadFile(h, data, static_cast<DWORD>(std::min(n, kMaxIo)), &got, nullptr)) return got;
  if (is_end_of_input(::GetLastError())) return 0;
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  if (data.empty()) return std::nullopt;
  return write_bytes(handle_of(fd), data.data(), data.size());
}

// A pipe's buffer is set by whoever made it (the host): nothing to ask for.
void enlarge_output_buffer(int) {}

std::optional<std::string> write_gather(int fd, std::span<const std::string_view> pieces) {
  const HANDLE h = handle_of(fd);
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  std::string staged;
  staged.reserve(std::min(total, kStagingSize));
  auto flush = [&]() -> std::optional<std::string> {
    if (staged.empty()) return std::nullopt;
    auto error = write_bytes(h, staged.data(), staged.size());
    staged.clear();
    return error;
  };
  for (std::string_view piece : pieces) {
    if (piece.size() >= kCopyBelow) {
      if (auto error = flush()) return error;
      if (auto error = write_bytes(h, piece.data(), piece.size())) return error;
      continue;
    }
    if (staged.size() + piece.size() > kStagingSize) {
      if (auto error = flush()) return error;
    }
    staged.append(piece);
  }
  return flush();
}

}  // namespace qel::stdio::detail
