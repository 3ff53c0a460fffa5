/*
 * Implements RecordingServer on cpp-httplib. A catch-all handler for each of six methods records
 * every request under a mutex, picks a route and builds the reply. The constructor binds to an
 * ephemeral loopback port, captures the listening socket to raise its backlog, and runs the
 * listening loop on its own thread until the destructor stops it. The mutex guards both routes and
 * recorded requests, and the condition variable wakes wait_for_requests whenever a request is
 * recorded.
 */
#include "qel_testing/recording_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

#include "qel/protocol/ascii.hpp"

namespace qel::testing {

namespace {

// True when `text` matches `pattern` whole; "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // i runs up to text.size() inclusive, so a star may match an empty run, as "/a*" does against
  // "/a".
  for (std::size_t i = star; i <= text.size(); ++i) {
    if (glob_match(rest, text.substr(i))) return true;
  }
  return false;
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  // httplib's own path is percent-decoded.
  r.path = req.target.substr(0, req.target.find('?'));
  r.body = req.body;
  r.remote_port = req.remote_port;
  for (const auto& [name, value] : req.headers) {
    std::string key = ascii::lowered(name);
    // Names are lowered before the check, so the server's REMOTE_ADDR, REMOTE_PORT and LOCAL_*
    // entries are dropped whatever their case.
    if (key == "remote_addr" || key == "remote_port" || key.starts_with("local_")) continue;
    r.headers.emplace(std::move(key), value);
  }
  return r;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Gives -1 when the name cannot be read or the socket is not IPv4, which makes the constructor
  // throw.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The lookup is exact, so callers pass a lower-case name to match the lowered keys.
  const auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

RecordingServer::RecordingServer(RecordingServerOptions options) : tls_(options.tls.has_value()) {
  if (options.tls) {
    server_ = std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(), options.tls->private_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
  // Without these a response waits ~40 ms for Nagle, a connection is closed
  // after 5 requests, and the pool's default size holds few connections.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(100000);
  const std::size_t workers = options.workers;
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };

  int listen_fd = -1;
  // The socket-options callback sees the socket httplib binds, which gives the listening
  // descriptor. It is reset to the default right after binding, so later sockets do not write to
  // listen_fd, a local that goes out of scope.
  server_->set_socket_options([&listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    Responder responder;
    {
      // The request is recorded and its route chosen under one lock. The responder then runs
      // outside the lock, so it may itself call requests() or route().
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      responder = responder_for(rec);
    }
    // Waiters wake before the responder runs, so wait_for_requests can return while the reply is
    // still being built.
    arrived_.notify_all();
    const Reply reply = responder ? responder(rec) : Reply{404, "", "text/plain", {}};
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    // With an empty content type the body is set directly, leaving out Content-Type, which
    // set_content would add.
    if (reply.content_type.empty()) {
      res.body = reply.body;
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  };
  // ".*" is a regex in httplib, so every path of these six methods reaches handle.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);

  port_ = server_->bind_to_any_port("127.0.0.1");
  server_->set_socket_options(httplib::default_socket_options);
  // The captured descriptor must be the socket actually bound to the returned port before its
  // backlog is changed.
  if (port_ <= 0 || listen_fd < 0 || port_of(listen_fd) != port_)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  // The library listens with a backlog of 5, so a burst of connects would
  // stall on SYN retries; listening again raises it.
  if (::listen(listen_fd, 4096) != 0) throw std::runtime_error("cannot raise the listen backlog");

  thread_ = std::thread([this] {
    server_->listen_after_bind();
    ended_ = true;
  });
  while (!server_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    thread_.join();
    throw std::runtime_error("the HTTP server stopped at once");
  }
}

RecordingServer::~RecordingServer() {
  // stop makes listen_after_bind return, so the join then ends.
  server_->stop();
  thread_.join();
}

std::string RecordingServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void RecordingServer::route(std::string method, std::string pattern, Responder responder) {
  std::lock_guard lock(mutex_);
  // Removing the same method and pattern before appending keeps one entry per pair and makes the
  // new one the latest.
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.pattern == pattern; });
  routes_.push_back({std::move(method), std::move(pattern), std::move(responder)});
}

void RecordingServer::route(std::string method, std::string pattern, Reply reply) {
  // The reply is stored in the lambda and returned by value for every request.
  route(std::move(method), std::move(pattern), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

RecordingServer::Responder RecordingServer::responder_for(const RecordedRequest& request) const {
  // Scanning from the back makes the most recently added matching route win; the path matched is
  // the raw one, with percent-escapes kept.
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if ((it->method == "*" || it->method == request.method) && glob_match(it->pattern, request.path)) {
      return it->responder;
    }
  }
  return nullptr;
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingServer::clear() {
  std::lock_guard lock(mutex_);
  // Only the recorded requests are dropped; routes stay.
  requests_.clear();
}

bool RecordingServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so requests already recorded count, and the call
  // returns true as soon as the count reaches n.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

}  // namespace qel::testing
