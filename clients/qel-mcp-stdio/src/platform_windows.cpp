// Windows: the roaming application-data known folder and Win32 file calls.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "qel_mcp/platform.hpp"

namespace qel::host {

void configure_allocator() {}

// Coalesces free blocks in the process heap; the result of the call is ignored.
void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

std::optional<std::filesystem::path> config_dir() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  // The returned buffer is freed on failure too, since the shell call may allocate it even then.
  if (FAILED(hr) || raw == nullptr) {
    ::CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::filesystem::path dir(raw);
  ::CoTaskMemFree(raw);
  return dir / L"qel";
}

namespace {

// Owns one Win32 file handle and cannot be copied; close() resets it to INVALID_HANDLE_VALUE, so
// the destructor never closes it a second time.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

Error last_error() { return os_error(static_cast<int>(::GetLastError())); }

}  // namespace

std::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  // Sharing read and write lets a file that another process holds open for writing still be read.
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::string out;
  char buf[16384];
  // Reads until ReadFile reports zero bytes, which is end of file for this synchronous handle.
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Writes path plus ".tmp" and then renames it over the target, so the target holds either the old
// or the new full content. A read-only target is refused before any temporary file is made.
std::expected<void, Error> replace_private_file(const std::filesystem::path& path,
                                                std::string_view content) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    return std::unexpected(os_error(ERROR_ACCESS_DENIED));
  }
  // Files under the user's profile inherit an ACL that only the user (and
  // administrators) can read; the temporary file is created there too.
  std::filesystem::path tmp = path;
  tmp += L".tmp";
  // A share mode of 0 keeps other openers out while the file is written, and CREATE_ALWAYS
  // truncates any leftover temporary file.
  Handle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // Closes the handle before deleting, because the exclusive open would otherwise block the
  // delete.
  auto fail = [&](Error e) -> std::expected<void, Error> {
    h.close();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    DWORD n = 0;
    // Caps each write at 1 GiB so the size fits a DWORD: 3 GiB goes out in three calls, and short
    // writes advance by n.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    if (!::WriteFile(h.get(), p, chunk, &n, nullptr)) return fail(last_error());
    p += n;
    left -= n;
  }
  // Flushing before the rename puts the new data on disk before it replaces the old file.
  if (!::FlushFileBuffers(h.get())) return fail(last_error());
  h.close();
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is captured first because DeleteFileW can overwrite the last-error value.
    const Error e = last_error();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(e);
  }
  return {};
}

}  // namespace qel::host

