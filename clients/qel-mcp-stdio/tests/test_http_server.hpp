// A real HTTP server on 127.0.0.1 for the client and bridge tests: it answers
// every method on every path through one replaceable handler and records
// what it received, byte for byte.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::host::testing {

struct Received {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string body;
  // Request headers as sent, names in lower case, the server's own
  // REMOTE_ADDR/REMOTE_PORT/LOCAL_* entries left out.
  std::vector<std::pair<std::string, std::string>> headers;
  int remote_port = 0;

  bool has_header(const std::string& lower_name) const {
    for (const auto& h : headers)
      if (h.first == lower_name) return true;
    return false;
  }
  std::string header(const std::string& lower_name) const {
    for (const auto& h : headers)
      if (h.first == lower_name) return h.second;
    return {};
  }
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestHttpServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                          std::size_t workers = 64)
      : server_(std::move(server)) {
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100000);
    server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Received r;
      r.method = req.method;
      r.target = req.target;
      r.body = req.body;
      r.remote_port = req.remote_port;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "remote_addr" || lower == "remote_port" || lower.starts_with("local_")) continue;
        r.headers.emplace_back(std::move(lower), value);
      }
      Handler h;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(r));
        h = handler_;
      }
      h(req, res);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Delete(".*", route);
    server_->Patch(".*", route);
    port_ = server_->bind_to_any_port("127.0.0.1");
    raise_backlog(port_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }

  ~TestHttpServer() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  void set_handler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  // Answers every request with this status, content type and body.
  void reply(int status, std::string body, std::string content_type = "application/json") {
    set_handler([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type);
    });
  }

 private:
  // The library listens with a backlog of 5, so a burst of connects stalls on
  // SYN retries; listening again on its socket raises the backlog.
  static void raise_backlog(int port) {
    for (int fd = 3; fd < 4096; ++fd) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      int listening = 0;
      socklen_t optlen = sizeof listening;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
      if (ntohs(addr.sin_port) != port) continue;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
      ::listen(fd, 4096);
    }
  }

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  Handler handler_ = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
  std::vector<Received> received_;
};

}  // namespace qel::host::testing
