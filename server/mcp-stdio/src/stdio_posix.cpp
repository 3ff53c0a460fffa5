// Blocking reads and writes of the standard descriptors on POSIX systems.
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io.hpp"

namespace qel::stdio::detail {
namespace {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// A closed output must report EPIPE to the writing thread instead of ending
// the process with SIGPIPE. The signal stays blocked on each thread that
// writes, from its first write on: a SIGPIPE raised by a write is directed
// at that thread, so blocked it stays pending there and harms nobody.
void block_sigpipe_here() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  blocked = true;
}

void wait_writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, -1);
}

// Writes the pieces whole with as few system calls as the output allows;
// the error text on failure.
std::optional<std::string> write_pieces(int fd, std::vector<iovec>& pieces) {
  block_sigpipe_here();
  std::size_t at = 0;
  while (at < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - at, IOV_MAX));
    ssize_t n = ::writev(fd, pieces.data() + at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_writable(fd);
        continue;
      }
      return os_error_text(errno);
    }
    auto left = static_cast<std::size_t>(n);
    while (at < pieces.size() && left >= pieces[at].iov_len) {
      left -= pieces[at].iov_len;
      ++at;
    }
    if (left != 0) {
      pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> read_some(int fd, char* data, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, data, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left in non-blocking mode by someone else.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return std::nullopt;
  }
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  if (data.empty()) return std::nullopt;
  std::vector<iovec> one{iovec{const_cast<char*>(data.data()), data.size()}};
  return write_pieces(fd, one);
}

void enlarge_output_buffer(int fd) {
#if defined(F_SETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

std::optional<std::string> write_gather(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> pieces;
  pieces.reserve(parts.size());
  for (std::string_view p : parts) pieces.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  return write_pieces(fd, pieces);
}

}  // namespace qel::stdio::detail
