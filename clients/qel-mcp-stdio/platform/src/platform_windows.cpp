// Windows: the roaming application-data known folder, and Win32 calls with
// UTF-16 paths and texts, so that a user name or a value beyond the ANSI
// code page reaches the system intact.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel_platform/platform.hpp"

namespace qel::platform {

namespace {

// The UTF-8 form of UTF-16 text; none when it holds a lone surrogate.
std::optional<std::string> utf8_of(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

// The same, a lone surrogate becoming U+FFFD: for texts that must come
// through whatever they hold.
std::string utf8_lossy(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_of(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
  return out;
}

// The system's description of an error code, without the line break that
// ends it; empty when the system has none.
std::string describe(DWORD code) {
  // English first; the user's language when English is not installed.
  for (DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view view(text != nullptr ? text : L"", n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    std::string description = utf8_lossy(view);
    ::LocalFree(text);
    if (!description.empty()) return description;
  }
  return std::string();
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const bool ok = !valid() || ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

Error last_error() { return os_error(static_cast<int>(::GetLastError())); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name in `folder` that no file has yet, created empty and open for
// writing.
std::expected<std::pair<std::filesystem::path, HANDLE>, Error> create_temporary(const std::filesystem::path& folder,
                                                                                const std::filesystem::path& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path tmp = folder / (L"." + name.native() + L"." + std::to_wstring(::GetCurrentProcessId()) +
                                          L"-" + std::to_wstring(counter.fetch_add(1)) + L".tmp");
    const HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::pair{std::move(tmp), h};
    const DWORD error = ::GetLastError();
    // Another process of the same number left one behind: take the next.
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
      return std::unexpected(os_error(static_cast<int>(error)));
    }
  }
}

}  // namespace

std::vector<std::string> command_line(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf8_lossy(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

void use_standard_streams_as_bytes() {
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
}

void end_process(int status) {
  // ExitProcess would first stop the other threads one by one and run the
  // libraries' detach code while they go, which races under wine (a stray
  // "wine client error" line on stderr, now and then a process killed).
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

std::optional<std::string> env_text(const char* name) {
  const std::wstring wide_name = wide_of(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "not set" and "set to nothing".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return utf8_of(value);
    }
    value.resize(n);  // the room needed, its terminator included
  }
}

Error os_error(int code) {
  const auto dword = static_cast<DWORD>(code);
  std::string description = describe(dword);
  if (description.empty()) description = fmt::format("system error {}", dword);
  return Error(fmt::format("{} (os error {})", description, dword));
}

void configure_allocator() {}

void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

std::optional<std::filesystem::path> config_dir() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    ::CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::filesystem::path dir(raw);
  ::CoTaskMemFree(raw);
  return dir / L"qel";
}

std::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  Handle h(
      ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(last_error());
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::expected<void, Error> replace_private_file(const std::filesystem::path& path, std::string_view content) {
  // Replace the file a link points to, not the link.
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    target = resolved;
  }
  // A file marked read-only stays as it is, and so does one that we may not
  // write (its access list says so) even where the folder would let us
  // replace it.
  const DWORD attrs = ::GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return std::unexpected(os_error(ERROR_ACCESS_DENIED));
    Handle probe(::CreateFileW(target.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) return std::unexpected(last_error());
  }

  // The temporary file takes the folder's access list, which under the
  // user's profile lets no one else read it.
  auto created = create_temporary(target.parent_path(), target.filename());
  if (!created) return std::unexpected(std::move(created).error());
  const std::filesystem::path tmp = std::move(created->first);
  Handle h(created->second);
  auto fail = [&](Error e) -> std::expected<void, Error> {
    h.close();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    DWORD n = 0;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    if (!::WriteFile(h.get(), p, chunk, &n, nullptr)) return fail(last_error());
    p += n;
    left -= n;
  }
  if (!::FlushFileBuffers(h.get())) return fail(last_error());
  if (!h.close()) return fail(last_error());
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return {};
}

}  // namespace qel::platform
