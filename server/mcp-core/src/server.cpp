/*
 * Holds helpers that the tools share. has_scope tests a Caller's scopes, allowing wildcards.
 * error_text and error_source turn a CoreError into its message and its underlying cause.
 * ToolServer::create builds a server that answers for one fixed Caller.
 */
#include "mcp_core/core.hpp"

namespace qel::core {

// "*" or "mcp:*" grant every scope, so {"mcp:*"} passes a "notes:write" check.
bool has_scope(const Caller& caller, std::string_view scope) {
  const auto& s = caller.scopes;
  return s.find(scope) != s.end() || s.find(std::string_view("*")) != s.end() ||
         s.find(std::string_view("mcp:*")) != s.end();
}

// MissingScope with payload "notes:write" gives "missing scope: notes:write". Other returns the
// wrapped message with no prefix.
std::string error_text(const CoreError& e) {
  auto with = [&](std::string_view prefix) {
    std::string out;
    out.reserve(prefix.size() + e.payload().size());
    out.append(prefix).append(e.payload());
    return out;
  };
  switch (e.kind()) {
    case CoreError::Kind::Unauthorized: return with("unauthorized: ");
    case CoreError::Kind::MissingScope: return with("missing scope: ");
    case CoreError::Kind::NotFound: return with("not found: ");
    case CoreError::Kind::InvalidArgument: return with("invalid argument: ");
    case CoreError::Kind::Other: return e.wrapped().message;
  }
  return {};
}

std::shared_ptr<const Error> error_source(const CoreError& e) {
  if (e.kind() == CoreError::Kind::Other) return e.wrapped().cause;
  return nullptr;
}

std::shared_ptr<const ToolServer> ToolServer::create(std::shared_ptr<Backend> backend, Caller caller) {
  // The lambda returns its captured Caller by value, so each call of the source yields the same
  // Caller.
  auto source = std::make_shared<const CallerSource>([owned = std::move(caller)] { return owned; });
  return std::make_shared<const ToolServer>(std::move(backend), std::move(source));
}

}  // namespace qel::core
