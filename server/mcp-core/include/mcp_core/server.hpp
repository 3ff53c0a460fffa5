// How the tool server answers MCP requests: its identity, the routing of
// methods, and the tool-call dispatch.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mcp_core/core.hpp"
#include "mcp_core/tools.hpp"
#include "mcp_rpc/handler.hpp"
#include "qel/protocol/json.hpp"
#include "qel/version.hpp"

namespace qel::core {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kServerName = "qel";
inline constexpr std::string_view kServerVersion = kVersion;
extern const std::string_view kInstructions;

// The version the handshake answers: the client's when it sorts bytewise
// before ours, else ours.
std::string_view negotiated_version(const json::Object& initialize_params);

// The initialize answer (protocolVersion, capabilities, serverInfo,
// instructions, in that order). Keeps `params` in the connection's peer
// record unless some are kept already.
rpc::RawJson server_info(const json::Object& params, const rpc::RequestContext& context,
                         std::string_view protocol_version = kProtocolVersion);

// One request, answered as the tool server answers it: a result, or an error
// with code and message (-32601 with the method name for methods it does
// not implement and for parameters that do not fit the method).
asio::awaitable<rpc::Reply> answer_request(const ToolServer& server, rpc::Request request, rpc::RequestContext context);

// One tools/call: a tool result, or -32602 for an unknown tool or arguments
// that do not read as the tool's record.
asio::awaitable<ToolOutcome> run_tool(const ToolServer& server, std::string name,
                                      std::optional<json::Object> arguments);

// The handler that the stdio layer serves.
class McpHandler final : public rpc::Handler {
 public:
  explicit McpHandler(std::shared_ptr<const ToolServer> server) : server_(std::move(server)) {}

  asio::awaitable<rpc::Reply> handle_request(rpc::Request request, rpc::RequestContext context) override;
  // Everything but the tools whose answers grow with the data (lists, audio).
  bool may_run_on_input_loop(std::string_view method, const std::optional<json::Value>& params) const override;
  void handle_notification(const rpc::Notification& notification) override;

 private:
  std::shared_ptr<const ToolServer> server_;
};

}  // namespace qel::core
