// The Windows program under wine against servers on this side: HTTPS with a
// certificate authority made for the run and trusted in the wine prefix's
// machine store, and HTTPS through a CONNECT proxy named by the per-user
// Internet Settings or by the environment. Skipped unless the program under
// test is the Windows one and the prefix helper stands next to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel_testing/files.hpp"
#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"

namespace qel::app {
namespace {

using namespace qel::testing;
namespace fs = std::filesystem;

fs::path helper_path() { return fs::path(program().path).parent_path() / "win_test_helper.exe"; }

bool windows_program() { return program().windows && program().unavailable.empty() && fs::exists(helper_path()); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the prefix helper in the run's prefix and session; true when it did
// its work.
bool helper(std::vector<std::string> args) {
  args.insert(args.begin(), helper_path().string());
  return run_in_wine(args) == 0;
}

// A certificate authority and two server certificates signed by it: one for
// localhost (a DNS name: Secure Channel under wine refuses an IP-only one),
// one for another name only. Trusted in the prefix while `trust` holds.
class Authority {
 public:
  Authority() {
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
              " -subj /CN=qel-win-test-ca -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem") &&
          server_cert("localhost", "DNS:localhost") && server_cert("other", "DNS:elsewhere.example");
  }
  ~Authority() {
    if (trusted_) helper({"distrust-root", path("ca.pem")});
  }
  bool ok() const { return ok_; }
  bool trust() { return trusted_ = helper({"trust-root", path("ca.pem")}); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  std::unique_ptr<RecordingServer> server(const std::string& cert) const {
    auto s = std::make_unique<RecordingServer>(
        RecordingServerOptions{.tls = TlsFiles{path(cert + ".pem"), path(cert + ".key")}});
    s->route("*", "*", Reply{200, "[]"});
    return s;
  }

 private:
  bool server_cert(const std::string& name, const std::string& san) {
    {
      std::ofstream ext(dir_.path() / (name + ".ext"));
      ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout " +
               name + ".key -out " + name + ".csr") &&
           run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " +
               name + ".ext -out " + name + ".pem");
  }
  bool run(const std::string& command) {
    const std::string full = "cd " + quoted(dir_.path().string()) + " && " + command + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }

  TempDir dir_;
  bool ok_ = false;
  bool trusted_ = false;
};

// The list-boards call against `url`: "ok", or the tool's error text.
std::string list_boards(const std::string& url, const std::map<std::string, std::string>& env = {}) {
  Host host;
  host.write_config("server_url = \"" + url + "\"\n");
  host.write_raw_token(good_token());
  auto p = host.start({}, env);
  if (!handshake(*p)) return "<no handshake> " + p->stderr_text();
  const auto answer = request(*p, 1, "tools/call", object({{"name", "qel.list_boards"}}));
  p->close_stdin();
  p->wait();
  if (!answer) return "<no answer>";
  const json::Value* result = member(*answer, "result");
  const json::Value* is_error = result ? member(*result, "isError") : nullptr;
  const json::Value* content = result ? member(*result, "content") : nullptr;
  if (!is_error || !is_error->is_bool() || !content || !content->is_array() || content->as_array().empty()) {
    return "<unreadable answer>";
  }
  if (!is_error->as_bool()) return "ok";
  const json::Value* text = member(content->as_array()[0], "text");
  return text && text->is_string() ? text->as_string() : "<no text>";
}

TEST(WindowsHttps, SecureChannelChecksTheChainAndTheHostName) {
  if (!windows_program()) GTEST_SKIP() << "needs the Windows program and win_test_helper.exe under wine";
  Authority trusted, untrusted;
  ASSERT_TRUE(trusted.ok() && untrusted.ok()) << "openssl could not make the test certificates";
  ASSERT_TRUE(trusted.trust()) << "win_test_helper could not trust the test authority";

  struct Case {
    const char* name;
    const Authority& authority;
    const char* cert;
    bool accepted;
  } cases[] = {
      {"a trusted chain for the host", trusted, "localhost", true},
      {"an authority the store does not hold", untrusted, "localhost", false},
      {"a trusted chain for another name", trusted, "other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = c.authority.server(c.cert);
    const std::string url = "https://localhost:" + std::to_string(server->port());
    const std::string got = list_boards(url);
    if (c.accepted) {
      EXPECT_EQ(got, "ok");
      ASSERT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(server->requests()[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);
    } else {
      EXPECT_EQ(got, "error sending request for url (" + url + "/boards)");
      EXPECT_TRUE(server->requests().empty());
    }
  }
}

// A proxy for HTTPS: it takes CONNECT to any name and opens the tunnel to
// that port on 127.0.0.1, so that "localhost" needs no name lookup here.
class ConnectProxy {
 public:
  ConnectProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : tunnels_) t.join();
  }
  int port() const { return port_; }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      tunnels_.emplace_back([this, c] { tunnel(c); });
    }
  }

  void tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(client);
        return;
      }
      head.append(buf, std::size_t(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    // "CONNECT name:port HTTP/1.1"
    const std::size_t colon = line.rfind(':'), space = line.rfind(' ');
    int upstream = -1;
    if (line.starts_with("CONNECT ") && colon != std::string::npos && space > colon) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(std::uint16_t(std::stoi(line.substr(colon + 1, space - colon - 1))));
      upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
    const std::string answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                             : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (upstream >= 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      while (!stop_ && ::poll(fds, 2, 100) >= 0) {
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(fds[1 - i].fd, buf, std::size_t(n), MSG_NOSIGNAL) != n) closed = true;
        }
        if (closed) break;
      }
      ::close(upstream);
    }
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> lines_;
};

// The per-user proxy for the test's length. 127.0.0.1 stays direct, so that
// other tests in the same prefix are not disturbed.
class InternetSettingsProxy {
 public:
  explicit InternetSettingsProxy(const std::string& proxy) : ok_(helper({"internet-proxy", proxy, "127.0.0.1"})) {}
  ~InternetSettingsProxy() { helper({"internet-proxy-clear"}); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(WindowsHttps, GoesThroughTheInternetSettingsProxyOrTheEnvironmentsWithConnect) {
  if (!windows_program()) GTEST_SKIP() << "needs the Windows program and win_test_helper.exe under wine";
  Authority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the test certificates";
  ASSERT_TRUE(authority.trust()) << "win_test_helper could not trust the test authority";
  auto server = authority.server("localhost");
  const std::string url = "https://localhost:" + std::to_string(server->port());
  const std::string connect = "CONNECT localhost:" + std::to_string(server->port()) + " HTTP/1.1";

  {
    ConnectProxy proxy;
    InternetSettingsProxy settings("127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(list_boards(url), "ok");
    // The per-user setting holds for the whole prefix: tests running beside
    // this one may tunnel through it too.
    EXPECT_THAT(proxy.request_lines(), ::testing::Contains(connect));
  }
  {
    ConnectProxy proxy;
    EXPECT_EQ(list_boards(url, {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}}), "ok");
    EXPECT_THAT(proxy.request_lines(), ::testing::ElementsAre(connect));

    // Exempt by NO_PROXY: straight to the server.
    const std::size_t before = proxy.request_lines().size();
    EXPECT_EQ(list_boards(url, {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                                {"NO_PROXY", "localhost"}}),
              "ok");
    EXPECT_EQ(proxy.request_lines().size(), before);
  }
  EXPECT_EQ(server->requests().size(), 3u);
}

}  // namespace
}  // namespace qel::app
