// A TCP server on 127.0.0.1 that answers each request by a script: it can
// send any bytes, drip them, stop half-way, reset the connection or never
// answer, so that tests can give a client the replies no HTTP library would
// write. One thread per connection and a deep listen queue, so that a burst
// of connections is taken at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qel::testing {

// One request as it arrived.
struct RawRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the request line and headers, without the blank line
  std::string body;    // as long as its Content-Length says

  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The server's side of one connection, handed to the script.
class Connection {
 public:
  explicit Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Writes all of `bytes`; false once the peer is gone.
  bool send(std::string_view bytes);
  // Writes `bytes` in pieces of `piece` bytes with `gap` between them.
  bool drip(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap);
  // Waits until the peer has acknowledged everything sent, then resets the
  // connection (RST instead of FIN), so that the reset cannot overtake the
  // bytes before it.
  void reset();
  // Keeps the connection silent until the peer closes it or the server
  // stops.
  void hold();

  // How many requests have arrived on this connection so far, the one being
  // answered included.
  std::size_t requests_read() const { return requests_read_; }

  // Used by the server.
  std::optional<RawRequest> read_request();
  int fd() const { return fd_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string in_;
  std::size_t requests_read_ = 0;
};

class ScriptedServer {
 public:
  // Answers one request; true keeps the connection for the next request,
  // false closes it (after a reset, or silence, as the script chose).
  using Script = std::function<bool(Connection&, const RawRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 until destroyed; throws when
  // it cannot.
  explicit ScriptedServer(Script script);
  // The script that answers every request with `bytes`, then closes the
  // connection.
  static Script answer_and_close(std::string bytes);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;

  std::size_t request_count() const { return request_count_.load(); }
  std::size_t connection_count() const { return connection_count_.load(); }
  std::vector<RawRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> request_count_{0};
  std::atomic<std::size_t> connection_count_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::vector<RawRequest> requests_;
};

// "HTTP/1.1 STATUS REASON" with Content-Length and the body; `headers` are
// extra lines, each ending in CRLF.
std::string http_reply(int status, std::string_view reason, std::string_view body,
                       std::string_view headers = "Content-Type: application/json\r\n");

}  // namespace qel::testing
