#include <utility>

#include "mcp_core/server.hpp"
#include "mcp_core/tools.hpp"

namespace qel::core {

asio::awaitable<ToolOutcome> run_tool(const ToolServer& server, std::string name,
                                      std::optional<json::Object> arguments) {
  const Caller caller = server.caller();
  json::Object args = arguments ? std::move(*arguments) : json::Object();
  const ToolRow* tool = find_tool(name);
  if (tool == nullptr) co_return std::unexpected(rpc::RpcError{rpc::kInvalidParams, "unknown tool: " + name});
  auto op = tool->handler(server.backend(), caller, std::move(args));
  co_return co_await std::move(op);
}

rpc::RawJson tool_result_json(ToolResult&& result) {
  std::string out = std::move(result.text);
  json::wrap_string_in_place(out, R"({"content":[{"type":"text","text":)");
  out.append(result.is_error ? R"(}],"isError":true})" : R"(}],"isError":false})");
  return rpc::RawJson{std::move(out)};
}

}  // namespace qel::core
