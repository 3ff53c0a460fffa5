/*
 * Keeps the client's initialize parameters for a connection, the first call winning under a mutex,
 * and writes a json::Value as compact RawJson text.
 */
#include "mcp_rpc/handler.hpp"

namespace qel::rpc {

bool Peer::record_client_params(json::Value params) {
  std::lock_guard lock(mutex_);
  if (client_params_) return false;
  client_params_ = std::move(params);
  return true;
}

std::optional<json::Value> Peer::client_params() const {
  std::lock_guard lock(mutex_);
  return client_params_;
}

RawJson raw(const json::Value& value) { return RawJson{json::to_compact(value)}; }

}  // namespace qel::rpc
