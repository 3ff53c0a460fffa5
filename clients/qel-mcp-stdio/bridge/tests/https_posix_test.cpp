// HTTPS against a certificate authority made for the test run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qel_bridge/bridge.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/run_on_pool.hpp"

namespace qel::bridge {

namespace {

namespace fs = std::filesystem;
using testing::RecordingServer;
using testing::Reply;
using testing::run_on_pool;

// A CA and two server certificates signed by it: one for 127.0.0.1, one for
// another name only.
class TestPki {
 public:
  // Builds the CA and both server certificates in a fresh temporary directory. The && chain stops
  // at the first failing openssl step and leaves ok_ false. The CA is self-signed with P-256,
  // marked critical CA:TRUE, and limited to signing certificates and CRLs.
  TestPki() {
    dir_ = dir_holder_.path();
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
              " -subj /CN=qel-test-ca -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem") &&
          server_cert("good", "IP:127.0.0.1,DNS:localhost") && server_cert("other", "DNS:elsewhere.example");
  }
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A server that presents the certificate `name` (good or other).
  testing::RecordingServerOptions serving(const std::string& name) const {
    // The certificate and key files are named after `name`: "good" gives good.pem and good.key.
    return {.workers = 16, .tls = testing::TlsFiles{path(name + ".pem"), path(name + ".key")}};
  }

 private:
  // Writes an extension file with the subject alternative names and a non-CA, server-auth profile.
  // Then makes a key and request and has the test CA sign it. True only when both openssl commands
  // exit with status 0.
  bool server_cert(const std::string& name, const std::string& san) {
    {
      std::ofstream ext(dir_ / (name + ".ext"));
      ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout " +
               name + ".key -out " + name + ".csr") &&
           run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " +
               name + ".ext -out " + name + ".pem");
  }
  bool run(const std::string& command) {
    // Each command runs from the temporary directory so the bare file names resolve there. Output
    // is discarded, so a failure shows only as a nonzero status.
    std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }

  testing::TempDir dir_holder_;
  fs::path dir_;
  bool ok_ = false;
};

std::shared_ptr<http::HttpClient> client_trusting(std::optional<std::string> ca_file) {
  http::HttpClientOptions options;
  options.proxy = http::ProxySettings{};
  options.ca_file = std::move(ca_file);
  return *http::HttpClient::create(options);
}

std::string list_boards(const std::string& base, std::shared_ptr<http::HttpClient> client) {
  // Lists boards once through a bridge with token "tok". The result is "ok", or else the error
  // text, so TLS failures are compared as strings.
  auto bridge = *Bridge::create(base, "tok", std::move(client));
  core::Caller caller;
  auto r = run_on_pool(bridge->list_boards(caller));
  return r.has_value() ? "ok" : core::error_text(r.error());
}

TEST(Https, VerifiesTheChainAndTheHostName) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";

  RecordingServer good(pki.serving("good"));
  good.route("GET", "/boards",
             Reply{200, R"([{"id":"b","identity_id":"i","name":"n","position":0,"created_at":"c"}])"});
  // With the test CA trusted the call succeeds, and the server records exactly one request
  // carrying the bearer token.
  EXPECT_EQ(list_boards(good.url(), client_trusting(pki.path("ca.pem"))), "ok");
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(good.requests()[0].header("authorization"), "Bearer tok");

  // A CA that is not trusted: the system store does not know the test CA.
  std::string untrusted = list_boards(good.url(), client_trusting(pki.path("other.pem")));
  // Trusting only other.pem, a leaf rather than the CA, fails the handshake; the error names the
  // URL with /boards.
  EXPECT_EQ(untrusted, "error sending request for url (" + good.url() + "/boards)");

  // Trusted chain, wrong name.
  RecordingServer other(pki.serving("other"));
  EXPECT_EQ(list_boards(other.url(), client_trusting(pki.path("ca.pem"))),
            "error sending request for url (" + other.url() + "/boards)");
  // The wrong name fails before any request reaches a server, so `other` records nothing and
  // `good` still holds one request.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(good.requests().size(), 1u);
}

TEST(Https, SslCertFileNamesTheTrustedAuthorities) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
  RecordingServer good(pki.serving("good"));
  good.route("GET", "/boards", Reply{200, "[]"});
  ::setenv("SSL_CERT_FILE", pki.path("ca.pem").c_str(), 1);
  auto client = client_trusting(std::nullopt);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(list_boards(good.url(), client), "ok");
}

TEST(Https, PlainHttpNeedsNoTls) {
  // No TLS options, so the server speaks plain HTTP and the client needs no CA file.
  RecordingServer plain;
  plain.route("GET", "/boards", Reply{200, "[]"});
  EXPECT_EQ(list_boards(plain.url(), client_trusting(std::nullopt)), "ok");
}

}  // namespace
}  // namespace qel::bridge
