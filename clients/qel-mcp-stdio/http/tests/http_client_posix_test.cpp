#include "qel_http/form.hpp"
#include "qel_http/http_client.hpp"

#include "../src/http_transport.hpp"
#include "qel_runtime/loops.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "qel_testing/files.hpp"
#include "qel_testing/ports.hpp"
#include "qel_testing/recording_server.hpp"
#include "qel_testing/run_on_pool.hpp"
#include "qel_testing/scripted_server.hpp"

namespace qel::http {
namespace {

using testing::RecordedRequest;
using testing::RecordingServer;
using testing::Reply;
using testing::run_on_pool;
using testing::ScriptedServer;

// Every client in the tests states its proxies, so proxy variables in the
// test's environment change nothing.
std::shared_ptr<HttpClient> direct_client(HttpClientOptions options = {}) {
  if (!options.proxy) options.proxy = ProxySettings{};
  auto c = HttpClient::create(std::move(options));
  EXPECT_TRUE(c.has_value());
  return *c;
}

HttpClientOptions with_proxy(ProxySettings p) {
  HttpClientOptions o;
  o.proxy = std::move(p);
  return o;
}

HttpResult send(const HttpClient& client, HttpRequest request) { return run_on_pool(client.send(std::move(request))); }

std::string error_text(const HttpResult& r) { return r.has_value() ? "<ok>" : r.error().message(); }

TEST(HttpClient, SendsExactlyTheRequestItIsGiven) {
  RecordingServer server;
  server.route("*", "*", Reply{200, "{}"});
  auto client = direct_client();
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    // Expected framing of the received request.
    const char* content_length;  // nullptr: header absent
  } cases[] = {
      {"GET", std::nullopt, std::nullopt, nullptr},
      {"DELETE", std::nullopt, std::nullopt, nullptr},
      {"POST", std::nullopt, std::nullopt, "0"},
      {"POST", std::string("{\"a\":1}"), std::string("application/json"), "7"},
      {"POST", std::string("grant_type=x&y=%2B"), std::string("application/x-www-form-urlencoded"), "18"},
      {"PUT", std::string("\x00\x01\xff raw", 7), std::nullopt, "7"},
      {"PUT", std::string(), std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body.value_or("<none>"));
    server.clear();
    HttpRequest req{c.method,
                    server.url() + "/a/b%2Fc?x=1&y=%3A",
                    {{"authorization", "Bearer t0k"}, {"x-extra", "v"}},
                    c.body,
                    c.content_type};
    auto r = send(*client, req);
    ASSERT_TRUE(r.has_value()) << error_text(r);
    EXPECT_EQ(r->status, 200);
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    const RecordedRequest& g = got[0];
    EXPECT_EQ(g.method, c.method);
    EXPECT_EQ(g.target, "/a/b%2Fc?x=1&y=%3A");
    EXPECT_EQ(g.body, c.body.value_or(""));
    std::map<std::string, std::string> expected = {
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"accept", "*/*"},
        {"authorization", "Bearer t0k"},
        {"x-extra", "v"},
    };
    if (c.content_type) expected["content-type"] = *c.content_type;
    if (c.content_length) expected["content-length"] = c.content_length;
    std::map<std::string, std::string> received(g.headers.begin(), g.headers.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(received.size(), g.headers.size()) << "a header was sent twice";
  }
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyOfTheFinalResponse) {
  RecordingServer server;
  server.route("GET", "/start", Reply{302, "", "", {{"Location", "/end"}, {"X-First", "1"}}});
  server.route("GET", "/end",
               Reply{299, std::string("a\0b", 3), "text/plain; charset=latin1", {{"X-Thing", "  padded value "}}});
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/start", {}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->status, 299);
  EXPECT_EQ(r->body, std::string("a\0b", 3));
  EXPECT_EQ(r->header("content-TYPE"), "text/plain; charset=latin1");
  EXPECT_EQ(r->header("x-thing"), "padded value");
  EXPECT_EQ(r->header("x-first"), std::nullopt);
  EXPECT_FALSE(r->body_error.has_value());
}

TEST(HttpClient, UnusableUrlsAreBuilderErrors) {
  auto client = direct_client();
  struct Case {
    std::string url;
    std::string text;
  } cases[] = {
      {"example.com/boards", "builder error"},
      {"127.0.0.1:8080/boards", "builder error"},
      {"", "builder error"},
      {"/boards", "builder error"},
      {"ftp://example.com/boards", "builder error for url (ftp://example.com/boards)"},
      {"mailto:someone", "builder error for url (mailto:someone)"},
      {"ftp://example.com/notes?board_id=1", "builder error for url (ftp://example.com/notes?board_id=1)"},
      {"file:///srv/notes?board_id=1", "builder error for url (file:///srv/notes?board_id=1)"},
      {"http://exa mple.com/", "builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = send(*client, {"GET", c.url, {}, {}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Builder);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefusedWithoutEchoingThem) {
  RecordingServer server;
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/x", {{"authorization", "Bearer secret\r\nx-injected: 1"}}, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "builder error for url (" + server.url() + "/x)");
  EXPECT_EQ(r.error().to_error().cause->message.find("secret"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ClosedPortIsASendError) {
  auto client = direct_client();
  std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/boards?x=1";
  auto r = send(*client, {"GET", url, {}, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
  EXPECT_EQ(r.error().message(), "error sending request for url (" + url + ")");
  EXPECT_FALSE(r.error().reason.empty());
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  RecordingServer server;
  server.route("GET", "/*", [](const RecordedRequest& req) {
    const int n = std::stoi(req.path.substr(1));
    if (n == 0) return Reply{200, "done", "text/plain"};
    return Reply{307, "", "", {{"Location", "/" + std::to_string(n - 1)}}};
  });
  auto client = direct_client();
  auto ten = send(*client, {"GET", server.url() + "/10", {}, {}, {}});
  ASSERT_TRUE(ten.has_value()) << error_text(ten);
  EXPECT_EQ(ten->body, "done");

  auto eleven = send(*client, {"GET", server.url() + "/11", {}, {}, {}});
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(eleven.error().message().rfind("error following redirect for url (" + server.url() + "/", 0), 0u)
      << eleven.error().message();
}

TEST(HttpClient, RedirectLoopFails) {
  RecordingServer server;
  server.route("GET", "/loop", Reply{302, "", "", {{"Location", "/loop"}}});
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/loop", {}, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "error following redirect for url (" + server.url() + "/loop)");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpClient, A3xxWithoutLocationIsAnOrdinaryResponse) {
  RecordingServer server;
  server.route("GET", "/x", Reply{304, ""});
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/x", {}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->status, 304);
}

// A certificate for 127.0.0.1 that is its own authority, made for the test.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    const std::string command = "cd '" + dir_.path().string() +
                                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                " -keyout key.pem -out cert.pem >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string certificate() const { return (dir_.path() / "cert.pem").string(); }
  testing::TlsFiles files() const { return {certificate(), (dir_.path() / "key.pem").string()}; }

 private:
  testing::TempDir dir_;
  bool ok_ = false;
};

Reply redirect_to(int status, std::string location) {
  return Reply{status, "", "", {{"Location", std::move(location)}}};
}

TEST(HttpClient, ARedirectChangesTheMethodOnlyWhereBrowsersDo) {
  RecordingServer server;
  server.route("*", "/to", Reply{200, "{}"});
  auto client = direct_client();
  const std::string body = "{\"title\":\"t\"}";
  const int statuses[] = {301, 302, 303, 307, 308};
  struct Case {
    const char* method;
    const char* followed_as[5];  // after each of `statuses`
  } cases[] = {
      // POST becomes GET on all but 307 and 308; other methods on 303 only,
      // and HEAD never.
      {"POST", {"GET", "GET", "GET", "POST", "POST"}},
      {"PUT", {"PUT", "PUT", "GET", "PUT", "PUT"}},
      {"PATCH", {"PATCH", "PATCH", "GET", "PATCH", "PATCH"}},
      {"DELETE", {"DELETE", "DELETE", "GET", "DELETE", "DELETE"}},
      {"GET", {"GET", "GET", "GET", "GET", "GET"}},
      {"HEAD", {"HEAD", "HEAD", "HEAD", "HEAD", "HEAD"}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(statuses); ++i) {
      const int status = statuses[i];
      const std::string followed_as = c.followed_as[i];
      SCOPED_TRACE(std::string(c.method) + " answered " + std::to_string(status));
      const std::string method = c.method;
      const bool with_body = method == "POST" || method == "PUT" || method == "PATCH";
      server.route("*", "/from", redirect_to(status, "/to"));
      server.clear();
      HttpRequest req{method, server.url() + "/from", {{"x-extra", "v"}}, {}, {}};
      if (with_body) {
        req.body = body;
        req.content_type = "application/json";
      }
      auto r = send(*client, req);
      ASSERT_TRUE(r.has_value()) << error_text(r);
      EXPECT_EQ(r->status, 200);
      auto got = server.requests();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].method, method);
      const RecordedRequest& followed = got[1];
      EXPECT_EQ(followed.target, "/to");
      EXPECT_EQ(followed.method, followed_as);
      EXPECT_EQ(followed.header("x-extra"), "v");
      // The body, and its type, go along exactly when the method does.
      if (with_body && followed.method == method) {
        EXPECT_EQ(followed.body, body);
        EXPECT_EQ(followed.header("content-type"), "application/json");
        EXPECT_EQ(followed.header("content-length"), std::to_string(body.size()));
      } else {
        EXPECT_EQ(followed.body, "");
        EXPECT_EQ(followed.header("content-type"), std::nullopt);
        EXPECT_EQ(followed.header("content-length"), std::nullopt);
      }
    }
  }
}

TEST(HttpClient, AMethodChangedByARedirectStaysChanged) {
  RecordingServer server;
  server.route("*", "/from", redirect_to(303, "/mid"));
  server.route("*", "/mid", redirect_to(307, "/to"));
  server.route("*", "/to", Reply{200, "{}"});
  auto client = direct_client();
  auto r = send(*client, {"POST", server.url() + "/from", {}, std::string("{}"), std::string("application/json")});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, "GET") << got[i].target;
    EXPECT_EQ(got[i].header("content-type"), std::nullopt) << got[i].target;
    EXPECT_EQ(got[i].body, "") << got[i].target;
  }
}

TEST(HttpClient, TheAuthorizationFollowsARedirectOnlyWithinTheFirstOrigin) {
  RecordingServer first, other;
  for (RecordingServer* s : {&first, &other}) s->route("*", "/to", Reply{200, "{}"});
  const std::string port = std::to_string(first.port());
  auto client = direct_client();
  struct Case {
    std::string name;
    std::string location;
    RecordingServer* arrives_at;
    bool kept;
  } cases[] = {
      {"relative path", "to", &first, true},
      {"absolute path", "/to", &first, true},
      {"dot segments", "/a/../to", &first, true},
      {"network path", "//127.0.0.1:" + port + "/to", &first, true},
      {"absolute URL", first.url() + "/to", &first, true},
      {"scheme in upper case", "HTTP://127.0.0.1:" + port + "/to", &first, true},
      {"another port", other.url() + "/to", &other, false},
      {"another port, network path", "//127.0.0.1:" + std::to_string(other.port()) + "/to", &other, false},
      // The same address under another name is another origin.
      {"another host name", "http://localhost:" + port + "/to", &first, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.location);
    first.route("GET", "/from", redirect_to(302, c.location));
    first.clear();
    other.clear();
    auto r = send(*client, {"GET", first.url() + "/from", {{"Authorization", "Bearer t0k"}, {"x-extra", "v"}}, {}, {}});
    ASSERT_TRUE(r.has_value()) << error_text(r);
    EXPECT_EQ(r->status, 200);
    ASSERT_FALSE(first.requests().empty());
    EXPECT_EQ(first.requests()[0].header("authorization"), "Bearer t0k");
    auto got = c.arrives_at->requests();
    ASSERT_FALSE(got.empty());
    const RecordedRequest& followed = got.back();
    EXPECT_EQ(followed.target, "/to");
    if (c.kept) {
      EXPECT_EQ(followed.header("authorization"), "Bearer t0k");
    } else {
      EXPECT_EQ(followed.header("authorization"), std::nullopt);
    }
    // Other headers go wherever the redirect goes.
    EXPECT_EQ(followed.header("x-extra"), "v");
    EXPECT_EQ(followed.headers.count("authorization"), c.kept ? 1u : 0u) << "sent twice";
  }
}

TEST(HttpClient, ARedirectToAnotherSchemeOnTheSameHostAndPortDropsTheAuthorization) {
  SelfSignedCertificate certificate;
  ASSERT_TRUE(certificate.ok()) << "openssl could not make the test certificate";
  RecordingServer tls({.workers = 16, .tls = certificate.files()});
  // Plain HTTP goes through this proxy, which so stands for the TLS server's
  // host and port without TLS.
  RecordingServer plain;
  const std::string https_origin = tls.url();
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(tls.port());
  tls.route("GET", "/from", redirect_to(302, http_origin + "/to"));
  tls.route("GET", "/to", Reply{200, "{}"});
  plain.route("GET", http_origin + "/from", redirect_to(302, https_origin + "/to"));
  plain.route("GET", http_origin + "/to", Reply{200, "{}"});
  HttpClientOptions options = with_proxy({plain.url(), "", ""});
  options.ca_file = certificate.certificate();
  auto client = direct_client(options);
  struct Case {
    const char* name;
    RecordingServer* first;
    RecordingServer* then;
    std::string from;
    std::string to;  // as the server that follows sees it
  } cases[] = {
      {"https to http", &tls, &plain, https_origin + "/from", http_origin + "/to"},
      {"http to https", &plain, &tls, http_origin + "/from", "/to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls.clear();
    plain.clear();
    auto r = send(*client, {"GET", c.from, {{"authorization", "Bearer t0k"}}, {}, {}});
    ASSERT_TRUE(r.has_value()) << error_text(r) << " / " << r.error().reason;
    EXPECT_EQ(r->status, 200);
    auto sent = c.first->requests();
    auto followed = c.then->requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(followed[0].target, c.to);
    EXPECT_EQ(followed[0].header("authorization"), std::nullopt);
  }
}

TEST(HttpClient, AChainThatComesBackToTheFirstOriginSendsTheAuthorizationThereAgain) {
  RecordingServer first, other;
  first.route("GET", "/from", redirect_to(302, other.url() + "/away"));
  other.route("GET", "/away", redirect_to(307, first.url() + "/back"));
  first.route("GET", "/back", Reply{200, "{}"});
  auto client = direct_client();
  auto r = send(*client, {"GET", first.url() + "/from", {{"authorization", "Bearer t0k"}}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("authorization"), std::nullopt);
  auto got = first.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target, "/back");
  // The credential belongs to the origin, not to the chain: the other
  // origin chose where it goes next, and it goes to the first again.
  EXPECT_EQ(got[1].header("authorization"), "Bearer t0k");
}

TEST(HttpClient, SameOriginRedirectsRefuseAnyOtherOrigin) {
  RecordingServer first, other;
  first.route("GET", "/same", redirect_to(302, "/to"));
  first.route("GET", "/to", Reply{200, "{}"});
  first.route("GET", "/port", redirect_to(302, other.url() + "/to"));
  first.route("GET", "/name", redirect_to(302, "http://localhost:" + std::to_string(first.port()) + "/to"));
  first.route("GET", "/later", redirect_to(308, first.url() + "/port"));
  other.route("GET", "/to", Reply{200, "{}"});
  auto client = direct_client();
  struct Case {
    const char* path;
    const char* refused_at;  // nullptr: followed to the end
  } cases[] = {
      {"/same", nullptr},
      {"/port", "/port"},
      {"/name", "/name"},
      // Refused at the hop that leaves, after one that stays.
      {"/later", "/port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    first.clear();
    other.clear();
    HttpRequest req{"GET", first.url() + c.path, {{"authorization", "Bearer t0k"}}, {}, {}};
    req.same_origin_redirects = true;
    auto r = send(*client, req);
    if (!c.refused_at) {
      ASSERT_TRUE(r.has_value()) << error_text(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(first.requests().back().header("authorization"), "Bearer t0k");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Redirect);
    EXPECT_EQ(r.error().message(), "error following redirect for url (" + first.url() + c.refused_at + ")");
    EXPECT_EQ(first.requests().back().target, c.refused_at);
    EXPECT_TRUE(other.requests().empty());
  }
}

TEST(HttpClient, RedirectsAreCountedAcrossOrigins) {
  // "/N" redirects to "/N-1" on the other server, down to "/0", which
  // answers.
  RecordingServer a, b;
  for (auto [self, next] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    self->route("GET", "/*", [next = next](const RecordedRequest& req) {
      const int n = std::stoi(req.path.substr(1));
      if (n == 0) return Reply{200, "done", "text/plain"};
      return Reply{302, "", "", {{"Location", next->url() + "/" + std::to_string(n - 1)}}};
    });
  }
  auto client = direct_client();
  auto ten = send(*client, {"GET", a.url() + "/10", {}, {}, {}});
  ASSERT_TRUE(ten.has_value()) << error_text(ten);
  EXPECT_EQ(ten->body, "done");

  a.clear();
  b.clear();
  auto eleven = send(*client, {"GET", a.url() + "/11", {}, {}, {}});
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, HttpError::Kind::Redirect);
  // Named by the request that got the eleventh redirect; where it pointed is
  // never asked.
  EXPECT_EQ(eleven.error().message(), "error following redirect for url (" + a.url() + "/1)");
  EXPECT_EQ(a.requests().size() + b.requests().size(), 11u);
  for (const auto& g : b.requests()) EXPECT_NE(g.target, "/0");
}

TEST(HttpClient, SequentialRequestsReuseTheirConnections) {
  RecordingServer server;
  server.route("GET", "/n/*", Reply{200, "{}"});
  auto client = direct_client();
  for (int i = 0; i < 50; ++i) {
    auto r = send(*client, {"GET", server.url() + "/n/" + std::to_string(i), {}, {}, {}});
    ASSERT_TRUE(r.has_value()) << error_text(r);
  }
  std::set<int> ports;
  for (const auto& g : server.requests()) ports.insert(g.remote_port);
  // All on one loop, so all on one connection; a client that reconnected
  // per request would show 50.
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpClient, BodyThatBreaksOffKeepsTheHead) {
  ScriptedServer server(ScriptedServer::answer_and_close(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\nonly part"));
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/x", {}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->status, 404);
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_EQ(r->body_error->kind, HttpError::Kind::Body);
  EXPECT_EQ(r->header("content-type"), "text/plain");
}

TEST(HttpClient, ConnectionClosedBeforeAnyHeadIsASendError) {
  ScriptedServer server(ScriptedServer::answer_and_close(""));
  auto client = direct_client();
  auto r = send(*client, {"GET", server.url() + "/x", {}, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "error sending request for url (" + server.url() + "/x)");
}

TEST(ProxySettings, UpperCaseFirstThenLowerCaseAndSchemeBeforeAll) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    ProxySettings expected;
  } cases[] = {
      {"nothing set", {}, {}},
      {"upper case http", {{"HTTP_PROXY", "http://p:1"}}, {"http://p:1", "", ""}},
      {"lower case http", {{"http_proxy", "http://p:1"}}, {"http://p:1", "", ""}},
      {"upper wins", {{"HTTP_PROXY", "http://up"}, {"http_proxy", "http://low"}}, {"http://up", "", ""}},
      {"empty upper falls to lower", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low"}}, {"", "http://low", ""}},
      {"all proxy for both", {{"all_proxy", "socks5://a"}}, {"socks5://a", "socks5://a", ""}},
      {"scheme before all", {{"ALL_PROXY", "http://a"}, {"https_proxy", "http://s"}}, {"http://a", "http://s", ""}},
      {"no proxy both cases", {{"no_proxy", "localhost,.corp"}}, {"", "", "localhost,.corp"}},
      {"no proxy upper wins", {{"NO_PROXY", "*"}, {"no_proxy", "x"}}, {"", "", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(proxy_settings_from(lookup), c.expected);
  }
}

TEST(HttpClient, GoesThroughTheChosenProxyUnlessTheHostIsExempt) {
  RecordingServer origin;
  RecordingServer proxy;
  origin.route("GET", "*", Reply{200, "{}"});
  proxy.route("GET", "*", Reply{200, "via proxy", "text/plain"});
  auto through = direct_client(with_proxy({proxy.url(), proxy.url(), ""}));
  auto r = send(*through, {"GET", origin.url() + "/x?q=1", {{"authorization", "Bearer t"}}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, origin.url() + "/x?q=1");
  EXPECT_TRUE(origin.requests().empty());

  auto exempt = direct_client(with_proxy({proxy.url(), proxy.url(), "127.0.0.1"}));
  auto d = send(*exempt, {"GET", origin.url() + "/y", {}, {}, {}});
  ASSERT_TRUE(d.has_value()) << error_text(d);
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, ManyConcurrentRequestsEachGetTheirOwnAnswer) {
  // A thread for each connection: the client opens one per request in
  // flight.
  testing::ScriptedServer server([](testing::Connection& c, const testing::RawRequest& req) {
    return c.send(testing::http_reply(200, "OK", "answer " + req.path(), "Content-Type: text/plain\r\n"));
  });
  auto client = direct_client();
  constexpr int kCount = 1000;
  asio::thread_pool pool(4);
  std::vector<std::future<HttpResult>> futures;
  futures.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    futures.push_back(asio::co_spawn(pool, client->send({"GET", server.url() + "/" + std::to_string(i), {}, {}, {}}),
                                     asio::use_future));
  }
  for (int i = 0; i < kCount; ++i) {
    auto r = futures[i].get();
    ASSERT_TRUE(r.has_value()) << i << ": " << error_text(r) << " / " << r.error().reason;
    EXPECT_EQ(r->body, "answer /" + std::to_string(i));
  }
  pool.join();
  std::multiset<std::string> targets;
  for (const auto& g : server.requests()) targets.insert(g.target);
  EXPECT_EQ(targets.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(targets.count(std::string("/").append(std::to_string(i))), 1u);
}

TEST(HttpClient, ARequestResumesWhereItWasSentFrom) {
  // A worker for each of the connections the requests in flight may open.
  RecordingServer server({.workers = 64});
  server.route("GET", "*", [](const RecordedRequest& req) { return Reply{200, "answer " + req.path, "text/plain"}; });
  auto client = direct_client();
  auto loops = std::move(*runtime::Loops::start(2));
  asio::thread_pool pool(1);
  auto thread_of = [](auto& executor_source) {
    return asio::co_spawn(
               executor_source, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }(),
               asio::use_future)
        .get();
  };
  const std::thread::id threads[] = {thread_of((*loops)[0]), thread_of((*loops)[1]), thread_of(pool)};

  struct Outcome {
    HttpResult result;
    std::thread::id resumed_on;
  };
  constexpr int kCount = 60;
  std::vector<std::future<Outcome>> futures;
  for (int i = 0; i < kCount; ++i) {
    auto op = [](const HttpClient& c, std::string url) -> asio::awaitable<Outcome> {
      auto send = c.send({"GET", std::move(url), {}, {}, {}});
      auto r = co_await std::move(send);
      co_return Outcome{std::move(r), std::this_thread::get_id()};
    };
    auto work = op(*client, server.url() + "/" + std::to_string(i));
    // On each loop, and on a pool, which is no loop.
    if (i % 3 == 2)
      futures.push_back(asio::co_spawn(pool, std::move(work), asio::use_future));
    else
      futures.push_back(asio::co_spawn((*loops)[i % 3], std::move(work), asio::use_future));
  }
  for (int i = 0; i < kCount; ++i) {
    auto o = futures[i].get();
    ASSERT_TRUE(o.result.has_value()) << i << ": " << error_text(o.result);
    EXPECT_EQ(o.result->body, "answer /" + std::to_string(i));
    EXPECT_EQ(o.resumed_on, threads[i % 3]) << i;
  }
  pool.join();
}

TEST(HttpClient, DestroyingTheClientFailsWhatIsStillRunning) {
  RecordingServer server;
  std::promise<void> release;
  auto released = release.get_future().share();
  server.route("GET", "/slow", [released](const RecordedRequest&) {
    released.wait();
    return Reply{200, "late", "text/plain"};
  });
  auto client = direct_client();
  std::promise<HttpResult> got;
  client->submit({"GET", server.url() + "/slow", {}, {}, {}}, [&](HttpResult r) { got.set_value(std::move(r)); });
  ASSERT_TRUE(server.wait_for_requests(1));
  client.reset();
  auto r = got.get_future().get();
  release.set_value();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
}

TEST(HttpClient, CancellingTheAwaitingOperationAbandonsTheRequest) {
  RecordingServer server;
  std::promise<void> release;
  auto released = release.get_future().share();
  server.route("GET", "*", [released](const RecordedRequest& req) {
    if (req.path == "/slow") released.wait();
    return Reply{200, "answer", "text/plain"};
  });
  auto client = direct_client();
  using namespace asio::experimental::awaitable_operators;
  auto race = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    // Named first: g++ 12 destroys an aggregate built inside a co_await
    // expression twice.
    HttpRequest slow{"GET", server.url() + "/slow", {}, {}, {}};
    auto sending = client->send(std::move(slow));
    auto winner = co_await (std::move(sending) || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  // The slow request never answers before the release: the race can only end
  // because the request was abandoned.
  EXPECT_EQ(run_on_pool(race()), 1u);
  release.set_value();
  // The client stays usable.
  auto r = send(*client, {"GET", server.url() + "/fast", {}, {}, {}});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->body, "answer");
}

// The bytes of address space the process has mapped.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(HttpClient, AClientThatCannotStartItsOwnLoopFailsTheRequestWithoutThrowing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
#endif
  auto client = direct_client();
  ASSERT_TRUE(HttpClient::prepare().has_value());
  // Sent from no loop, the request needs the client's own, whose thread asks
  // for a stack larger than the address space left.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
  std::size_t default_stack = 0;
  ASSERT_EQ(pthread_attr_getstacksize(&attr, &default_stack), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t(1) << 30), 0);
  ASSERT_EQ(pthread_setattr_default_np(&attr), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = mapped_bytes() + (256u << 20);

  asio::io_context io;
  bool threw = false;
  std::optional<HttpResult> got;
  asio::co_spawn(io, client->send({"GET", "http://127.0.0.1:9/", {}, {}, {}}), [&](std::exception_ptr e, HttpResult r) {
    threw = e != nullptr;
    got = std::move(r);
  });
  const bool limited = setrlimit(RLIMIT_AS, &tight) == 0;
  if (limited) io.run();
  setrlimit(RLIMIT_AS, &saved);
  pthread_attr_setstacksize(&attr, default_stack);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);

  ASSERT_TRUE(limited);
  ASSERT_FALSE(threw);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().kind, HttpError::Kind::Send);
  EXPECT_EQ(got->error().message(), "error sending request");
  EXPECT_EQ(got->error().reason, "the HTTP client cannot start its thread");
}

TEST(FormEncoding, KeepsUnreservedAndEncodesTheRest) {
  std::string out;
  append_form_pair(out, "since", "2026-01-02T07:08:09.500+00:00");
  append_form_pair(out, "a b", "*-._~/?#%&=\xc3\xa9");
  EXPECT_EQ(out, "since=2026-01-02T07%3A08%3A09.500%2B00%3A00&a+b=*-._%7E%2F%3F%23%25%26%3D%C3%A9");
}

TEST(CheckUrl, AKnownOriginGivesWhatAFullParseGives) {
  // On a thread of its own the first check parses in full; later ones with
  // the same scheme and authority may skip the parse, and must agree.
  auto fresh = [](const std::string& url) {
    std::optional<std::expected<detail::CheckedUrl, HttpError>> out;
    std::thread([&] { out = detail::check_url(url); }).join();
    return *out;
  };
  const char* origins[] = {"http://127.0.0.1:18080", "HTTP://Example.ORG", "https://user:pw@h.example:8443",
                           "http://h.example:80"};
  const char* rests[] = {"/notes/0f8fad5b-d9cb-469f-a165-70867728950e",
                         "/notes?board_id=7c9e6679-7425-40de-944b-e07fc1f90ae7",
                         "/journal?since=2026-01-02T07%3A08%3A09.500%2B00%3A00",
                         "/link/by-code/a%20b%2F..%2E",
                         "/a/./b/../c",
                         "/a/%7e/%2f",
                         "/sp ace",
                         "/x#frag",
                         "/.hidden/..dots/end.",
                         "/q?x=1&y=*()!$'+,;=:@"};
  for (const char* origin : origins) {
    std::thread([&] {
      (void)detail::check_url(std::string(origin) + "/prime");
      for (const char* rest : rests) {
        const std::string url = std::string(origin) + rest;
        SCOPED_TRACE(url);
        auto quick = detail::check_url(url);
        auto full = fresh(url);
        ASSERT_EQ(quick.has_value(), full.has_value());
        if (quick) {
          EXPECT_EQ(quick->url, full->url);
          EXPECT_EQ(quick->https, full->https);
        } else {
          EXPECT_EQ(quick.error().message(), full.error().message());
        }
      }
    }).join();
  }
}

TEST(RedactedUrl, HidesThePasswordAndNothingElse) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://alice:s3cret@host/boards", "http://alice:***@host/boards"},
      {"https://alice:p%40ss@host:8443/a?b=c", "https://alice:***@host:8443/a?b=c"},
      {"http://a:b:c@host", "http://a:***@host"},
      {"http://alice@host/x", "http://alice@host/x"},
      {"http://alice:@host/x", "http://alice:@host/x"},
      {"http://host/path@with:colon", "http://host/path@with:colon"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"no scheme alice:pw@host", "no scheme alice:pw@host"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted_url(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace qel::http
