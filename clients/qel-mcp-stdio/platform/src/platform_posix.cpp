// Linux and other POSIX systems.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "qel_platform/platform.hpp"

namespace qel::platform {

std::vector<std::string> command_line(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_standard_streams_as_bytes() {}

void end_process(int status) { std::_Exit(status); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!is_utf8(s)) return std::nullopt;
  return s;
}

Error os_error(int code) { return Error(fmt::format("{} (os error {})", std::system_category().message(code), code)); }

void configure_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::optional<std::filesystem::path> config_dir() {
  // The XDG rule: an empty or relative XDG_CONFIG_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "qel";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "qel";
  }
  return std::nullopt;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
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
  // A file marked read-only stays as it is, even for a user that could
  // replace it anyway (the folder's owner, or root).
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
    if ((st.st_mode & S_IWUSR) == 0) return std::unexpected(os_error(EACCES));
    if (::access(target.c_str(), W_OK) != 0) return std::unexpected(os_error(errno));
  }

  // Appended piece by piece: g++ 12 at -O3 takes "." + name for a copy
  // between overlapping buffers (a false -Wrestrict).
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string tmp = (target.parent_path() / name).string();
  Fd fd(::mkstemp(tmp.data()));  // mode 0600
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  auto fail = [&](int err) -> std::expected<void, Error> {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  };
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace qel::platform
