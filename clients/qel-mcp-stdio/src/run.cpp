#include "run.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "mcp_core/core.hpp"
#include "mcp_core/server.hpp"
#include "mcp_stdio/serve.hpp"
#include "qel_bridge/bridge.hpp"
#include "qel_http/http_client.hpp"
#include "qel_platform/platform.hpp"
#include "qel_startup/caller.hpp"
#include "qel_startup/cli.hpp"
#include "qel_startup/config.hpp"
#include "qel_startup/logging.hpp"
#include "qel_startup/tokens.hpp"

namespace qel::app {

using http::HttpClient;
using http::HttpRequest;
using http::HttpResponse;
using http::HttpResult;

namespace {

// The refresh waits this long for its reply, then counts as failed, so that
// a server that never answers cannot hold start-up forever.
constexpr auto kRefreshTimeout = std::chrono::seconds(30);

// One POST on an HTTP client of its own, without the bearer header; the
// calling thread waits for the reply.
std::expected<HttpResponse, Error> post_form(const std::string& url, const std::string& body) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(std::move(client).error());

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  // The same defaults as the bridge's, set here rather than left to the
  // platform's HTTP library.
  request.headers = {{"accept", "*/*"}};
  request.body = body;
  request.content_type = "application/x-www-form-urlencoded";
  // The body holds the refresh token: it goes nowhere but the server's own
  // origin, and tokens from anywhere else are not taken.
  request.same_origin_redirects = true;

  auto done = std::make_shared<std::promise<HttpResult>>();
  auto reply = done->get_future();
  (*client)->submit(std::move(request), [done](HttpResult r) { done->set_value(std::move(r)); });
  if (reply.wait_for(kRefreshTimeout) != std::future_status::ready) {
    return std::unexpected(Error("no reply in time"));
  }
  HttpResult result = reply.get();
  if (!result) return std::unexpected(result.error().to_error());
  if (result->body_error) return std::unexpected(result->body_error->to_error());
  return std::move(*result);
}

}  // namespace

std::expected<int, Error> run(runtime::Loops& loops, int argc, const char* const* argv) {
  startup::init_logging();

  auto cli = startup::parse_cli(argc, argv);
  if (!cli) return cli.error();

  auto server_url = startup::resolve_server_url(*cli);
  if (!server_url) return std::unexpected(std::move(server_url).error());

  auto token = startup::acquire_access_token(*server_url, startup::default_token_files(), post_form);
  if (!token) return std::unexpected(std::move(token).error());

  // The Bridge judges the token first: a token it refuses is reported by it
  // even when no Caller could be read from it either.
  auto bridge = bridge::Bridge::create(*server_url, *token);
  if (!bridge) return std::unexpected(std::move(bridge).error());

  auto caller = startup::caller_from_token(*token);
  if (!caller) return std::unexpected(std::move(caller).error());

  auto server = core::ToolServer::create(std::move(*bridge), std::move(*caller));
  auto handler = std::make_shared<core::McpHandler>(std::move(server));
  stdio::ServeOptions serve_options;
  serve_options.release_memory = platform::release_free_memory;
  // The HTTP stack is loaded while the client reads the initialize answer,
  // not before it: the answer does not need it. An HTTP client that cannot
  // be set up ends start-up ("builder error") before any call is answered.
  serve_options.after_initialize = [] { return HttpClient::prepare(); };
  if (auto served = stdio::serve(loops, std::move(handler), 0, 1, std::move(serve_options)); !served) {
    return std::unexpected(std::move(served).error());
  }
  return 0;
}

}  // namespace qel::app
