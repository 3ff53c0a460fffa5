/*
 * Answers MCP JSON-RPC requests. answer_request checks that the parameters are an object, picks
 * the method by name and checks its required shape with the fits_* helpers. It then returns a
 * fixed JSON text, builds the initialize result, or awaits the resource or tool coroutine.
 * Malformed parameters and unknown methods both answer kMethodNotFound with the method name.
 * McpHandler passes requests to answer_request with its server, tells the input loop whether a
 * tools/call may run there by the tool row's stays_small flag, and logs the initialized
 * notification.
 */
#include <spdlog/spdlog.h>

#include <utility>

#include "mcp_core/resources.hpp"
#include "mcp_core/server.hpp"
#include "mcp_core/tools.hpp"

namespace qel::core {

// Sent as the initialize result's "instructions" member, escaped there by json::write_string.
const std::string_view kInstructions =
    "qel \u2014 personal end-to-end-encrypted notes. Use tools to read, search, and edit notes, boards, "
    "blocks, journal entries, and audio attachments.";

namespace {

using rpc::Reply;
using rpc::RpcError;

// The method name becomes the error message, whether the method is unknown or its parameters have
// the wrong shape.
Reply not_found(std::string_view method) {
  return std::unexpected(RpcError{rpc::kMethodNotFound, std::string(method)});
}

// The text goes out unparsed as the result, so it must already be valid JSON.
Reply fixed(std::string_view text) { return rpc::RawJson{std::string(text)}; }

// An absent key and a value of another type both give false.
bool is_string(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_string();
}

bool is_object(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_object();
}

// Null or absent counts as absent.
const json::Value* member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// Only the members checked here must be present; any other members are ignored.
bool fits_initialize(const json::Object& p) {
  if (!is_string(p, "protocolVersion") || !is_object(p, "capabilities") || !is_object(p, "clientInfo")) {
    return false;
  }
  // find cannot return null here, since is_object has just seen the key.
  const json::Object& info = p.find("clientInfo")->as_object();
  return is_string(info, "name") && is_string(info, "version");
}

bool fits_completion(const json::Object& p) {
  if (!is_object(p, "ref") || !is_object(p, "argument")) return false;
  const json::Object& argument = p.find("argument")->as_object();
  return is_string(argument, "name") && is_string(argument, "value");
}

// A name that is not a string fails, as do arguments that are present and neither null nor an
// object; {"name":"qel.search","arguments":[]} fails.
bool fits_tools_call(const json::Object& p) {
  if (!is_string(p, "name")) return false;
  const json::Value* args = member(p, "arguments");
  return args == nullptr || args->is_object();
}

// Expects fits_tools_call to have passed, so "name" exists and is a string, and is moved out of
// params.
asio::awaitable<Reply> call_tool(const ToolServer& server, json::Object params) {
  std::string name = std::move(params.find("name")->as_string());
  // Any task but null asks for task-augmented execution, whatever its shape.
  if (member(params, "task") != nullptr) {
    spdlog::info("Enqueueing task for tool call: {}", name);
    co_return std::unexpected(RpcError{rpc::kInternalError, "Task processing not implemented"});
  }
  // Absent or null arguments leave the optional empty, and run_tool gets nullopt.
  std::optional<json::Object> arguments;
  if (json::Value* a = params.find("arguments"); a != nullptr && a->is_object()) {
    arguments = std::move(a->as_object());
  }
  auto op = run_tool(server, std::move(name), std::move(arguments));
  auto outcome = co_await std::move(op);
  // An RpcError from run_tool passes through unchanged; otherwise the outcome's JSON is the reply.
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(outcome->json);
}

// Expects the caller to have checked that "uri" is a string. Every backend error becomes
// kInternalError with the error_text message, so a NotFound reads "not found: " followed by its
// payload.
asio::awaitable<Reply> read_resource(const ToolServer& server, json::Object params) {
  std::string uri = std::move(params.find("uri")->as_string());
  auto op = resolve_resource(server, std::move(uri));
  auto contents = co_await std::move(op);
  if (!contents) co_return std::unexpected(RpcError{rpc::kInternalError, error_text(contents.error())});
  co_return rpc::RawJson{resource_contents_json(*contents)};
}

}  // namespace

// The versions are compared as text, byte by byte. A client version that sorts before
// kProtocolVersion is echoed back; a later, missing or non-string one gives the server's own. The
// result may view the text inside params, so it lives only as long as params.
std::string_view negotiated_version(const json::Object& params) {
  const json::Value* requested = params.find("protocolVersion");
  if (requested != nullptr && requested->is_string() && std::string_view(requested->as_string()) < kProtocolVersion) {
    return requested->as_string();
  }
  return kProtocolVersion;
}

// Gives the peer, when there is one, the client's parameters, then writes the result by hand in a
// fixed member order. Reserving 320 bytes only sizes the buffer; longer text still grows it.
rpc::RawJson server_info(const json::Object& params, const rpc::RequestContext& context,
                         std::string_view protocol_version) {
  if (context.peer) context.peer->record_client_params(json::Value(params));
  std::string out;
  out.reserve(320);
  out.append(R"({"protocolVersion":)");
  json::write_string(out, protocol_version);
  out.append(R"(,"capabilities":{"resources":{},"tools":{}},"serverInfo":{"name":)");
  json::write_string(out, kServerName);
  out.append(R"(,"version":)");
  json::write_string(out, kServerVersion);
  out.append(R"(},"instructions":)");
  json::write_string(out, kInstructions);
  out.push_back('}');
  return rpc::RawJson{std::move(out)};
}

asio::awaitable<Reply> answer_request(const ToolServer& server, rpc::Request request, rpc::RequestContext context) {
  const std::string& method = request.method;
  // Every method takes an object of parameters, or none.
  if (request.params && !request.params->is_object()) co_return not_found(method);
  // Missing parameters act as an empty object, so a bare ping succeeds while a bare initialize
  // fails its shape check.
  json::Object params = request.params ? std::move(request.params->as_object()) : json::Object();

  if (method == "ping") co_return fixed("{}");
  if (method == "initialize") {
    if (!fits_initialize(params)) co_return not_found(method);
    // Without a handshake the server's version is sent whatever the client asked.
    std::string_view version = context.handshake ? negotiated_version(params) : kProtocolVersion;
    // The version text may live in `params`, which server_info copies.
    std::string chosen(version);
    co_return server_info(params, context, chosen);
  }
  if (method == "completion/complete") {
    if (!fits_completion(params)) co_return not_found(method);
    co_return fixed(R"({"completion":{"values":[]}})");
  }
  if (method == "prompts/list") co_return fixed(R"({"prompts":[]})");
  if (method == "resources/list") co_return rpc::RawJson{resources_list_json()};
  if (method == "resources/templates/list") co_return fixed(R"({"resourceTemplates":[]})");
  if (method == "resources/read") {
    if (!is_string(params, "uri")) co_return not_found(method);
    auto op = read_resource(server, std::move(params));
    co_return co_await std::move(op);
  }
  if (method == "tools/list") {
    std::string out = R"({"tools":)";
    // tools_list_array builds its array once, on first use, and reuses it afterwards.
    json::write_compact(out, tools_list_array());
    out.push_back('}');
    co_return rpc::RawJson{std::move(out)};
  }
  if (method == "tools/call") {
    if (!fits_tools_call(params)) co_return not_found(method);
    auto op = call_tool(server, std::move(params));
    co_return co_await std::move(op);
  }
  // logging/setLevel, prompts/get, resources/subscribe and /unsubscribe,
  // tasks/* and every method not named above.
  co_return not_found(method);
}

asio::awaitable<Reply> McpHandler::handle_request(rpc::Request request, rpc::RequestContext context) {
  // Made apart from the co_await, as everywhere here: g++ 12 destroys an
  // aggregate or a capturing lambda built inside a co_await expression twice.
  auto op = answer_request(*server_, std::move(request), std::move(context));
  co_return co_await std::move(op);
}

// Returns false only for a tools/call whose name matches a row that is not stays_small. Any other
// method, malformed parameters or an unknown name give true, and the call fails later in
// answer_request or run_tool. qel.list_notes returns a vector, so its calls give false;
// qel.get_note gives true.
bool McpHandler::may_run_on_input_loop(std::string_view method, const std::optional<json::Value>& params) const {
  if (method != "tools/call") return true;
  if (!params || !params->is_object()) return true;
  const json::Value* name = params->as_object().find("name");
  if (name == nullptr || !name->is_string()) return true;
  const ToolRow* row = find_tool(name->as_string());
  return row == nullptr || row->stays_small;
}

// Every other notification is ignored.
void McpHandler::handle_notification(const rpc::Notification& notification) {
  if (notification.method == "notifications/initialized") spdlog::info("client initialized");
}

}  // namespace qel::core
