#include "qel_testing/scripted_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

#include "qel/protocol/ascii.hpp"

namespace qel::testing {

std::optional<std::string> RawRequest::header(std::string_view name) const {
  std::string_view rest(head);
  // Drops the request line so that only header lines are scanned.
  rest.remove_prefix(std::min(rest.size(), rest.find("\r\n") + 2));  // the request line
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // A last line with no CRLF is taken whole, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    std::size_t colon = line.find(':');
    // Names compare case-insensitively, lines without a colon are skipped, and the first match
    // wins.
    if (colon == std::string_view::npos || !ascii::iequal(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE in
    // the test process; the loop covers partial sends.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::drip(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  while (!bytes.empty() && !stopping_) {
    const std::size_t n = std::min(piece, bytes.size());
    if (!send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    std::this_thread::sleep_for(gap);
  }
  return true;
}

void Connection::reset() {
  // Waits up to about 2000 ms for the kernel send queue to drain, so bytes already sent reach the
  // peer before the reset.
  for (int i = 0; i < 2000; ++i) {
    int unsent = 0;
    if (::ioctl(fd_, TIOCOUTQ, &unsent) != 0 || unsent == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Linger on with a zero timeout makes the later close in serve send a RST instead of a FIN.
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void Connection::hold() {
  char buf[4096];
  while (!stopping_) {
    // The 50 ms poll timeout lets the stop flag be rechecked; incoming data is read and discarded.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) < 0) return;
    if (p.revents != 0 && ::recv(fd_, buf, sizeof buf, 0) <= 0) return;
  }
}

std::optional<RawRequest> Connection::read_request() {
  char buf[16384];
  std::size_t end;
  // in_ persists across calls, so bytes of a pipelined next request stay buffered for it.
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in_.append(buf, static_cast<std::size_t>(n));
  }
  RawRequest r;
  r.head = in_.substr(0, end);
  in_.erase(0, end + 4);
  // For "GET /b HTTP/1.1": sp1=3, sp2=6, method "GET", target substr(4, 2) = "/b".
  const std::size_t sp1 = r.head.find(' ');
  const std::size_t sp2 = r.head.find(' ', sp1 + 1);
  const std::size_t eol = r.head.find("\r\n");
  r.method = r.head.substr(0, sp1);
  r.target = r.head.substr(sp1 + 1, std::min(sp2, eol) - sp1 - 1);
  std::size_t length = 0;
  // A missing or unparsable Content-Length leaves length 0, so no body is read.
  if (auto cl = r.header("content-length")) std::from_chars(cl->data(), cl->data() + cl->size(), length);
  while (in_.size() < length) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in_.append(buf, static_cast<std::size_t>(n));
  }
  r.body = in_.substr(0, length);
  in_.erase(0, length);
  ++requests_read_;
  return r;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  // Port 0 in addr lets the kernel choose; getsockname reads the chosen port back.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4096) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, after port_ is set and the socket listens.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Unblocks serve threads waiting in recv; done under mutex_ because serve erases and closes
    // under the same lock, so no closed or reused descriptor is shut down.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Safe without the lock: the acceptor is joined, so connections_ no longer grows.
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

ScriptedServer::Script ScriptedServer::answer_and_close(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const RawRequest&) {
    c.send(bytes);
    // Returning false makes serve close the connection after the bytes.
    return false;
  };
}

std::string ScriptedServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RawRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      // Out of descriptors, say: try again without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The lock also guards connections_, which the destructor shuts down through open_.
    std::lock_guard lock(mutex_);
    ++connection_count_;
    open_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  Connection c(fd, stopping_);
  while (!stopping_) {
    auto request = c.read_request();
    if (!request) break;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    ++request_count_;
    // True keeps the connection for another request; false closes it.
    if (!script_(c, *request)) break;
  }
  std::lock_guard lock(mutex_);
  open_.erase(fd);
  ::close(fd);
}

std::string http_reply(int status, std::string_view reason, std::string_view body, std::string_view headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out.append(headers);
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace qel::testing
