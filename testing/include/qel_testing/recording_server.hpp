// A real HTTP server on 127.0.0.1 (cpp-httplib) for the tests of the HTTP
// client, the bridge and the whole program: it answers by routes and records
// every request it receives. Sockets that no HTTP library would write come
// from ScriptedServer instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qel::testing {

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // the target without its query, percent-escapes kept
  // Names in lower case; the server's own REMOTE_*/LOCAL_* entries left out.
  std::multimap<std::string, std::string> headers;
  std::string body;
  int remote_port = 0;

  // The first header of that lower-case name, or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";                  // empty: no Content-Type
  std::vector<std::pair<std::string, std::string>> headers = {};  // more header lines
};

// PEM files of the certificate and its private key.
struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

struct RecordingServerOptions {
  // Worker threads. Each open keep-alive connection holds one, so a client
  // with many connections needs as many; each costs start-up and shut-down
  // time, so the default is small.
  std::size_t workers = 16;
  // Serves HTTPS with these files instead of HTTP.
  std::optional<TlsFiles> tls = std::nullopt;
};

class RecordingServer {
 public:
  using Responder = std::function<Reply(const RecordedRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 until destroyed; throws when it
  // cannot (nor load the TLS files). A request that no route takes is
  // answered 404 with an empty body.
  explicit RecordingServer(RecordingServerOptions options = {});
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or https with TLS.
  std::string url() const;

  // Answers requests whose method is `method` ("*": any) and whose path (as
  // sent) matches `pattern` whole, where "*" stands for any run of
  // characters. Later routes win over earlier ones; a route for the same
  // method and pattern replaces the earlier one. The responder runs on the
  // server's workers, after the request is recorded.
  void route(std::string method, std::string pattern, Responder responder);
  void route(std::string method, std::string pattern, Reply reply);

  std::vector<RecordedRequest> requests() const;
  // Forgets the requests recorded so far.
  void clear();
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Responder responder;
  };

  Responder responder_for(const RecordedRequest& request) const;

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ended_{false};  // the listening loop has returned
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qel::testing
