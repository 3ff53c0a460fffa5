// Reading JSON-RPC messages and writing answer lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp_rpc/handler.hpp"
#include "qel/protocol/json.hpp"

namespace qel::rpc {

// One answer line, in the parts it was built in (written together).
struct LineParts {
  std::string head;
  std::string body;
  std::size_t size() const { return head.size() + body.size(); }
};

struct Message {
  enum class Kind { Request, Notification, Response };
  Kind kind = Kind::Request;
  json::Value id;       // requests only: a string or a number
  std::string id_text;  // the id as it is echoed: the client's own text
  std::string method;
  std::optional<json::Value> params;
};

// A line that is not a usable message: the error to answer it with, and the
// id to answer it under (null when none could be read).
struct Unusable {
  std::string id_text;  // "null" when none could be read
  RpcError error;
};

std::expected<Message, Unusable> read_message(std::string_view line);

// One whole line each, line feed included.
// `id_text` is the id as JSON text.
std::string result_line(std::string_view id_text, const RawJson& result);
std::string error_line(std::string_view id_text, const RpcError& error);

// An answer line in two parts that are written together: the envelope's
// head, and the result text (its buffer taken over) with the line's end.
// An error answer is all head.
LineParts reply_parts(std::string_view id_text, Reply&& reply);
// The start of a result line, up to and including "result":.
std::string result_head(std::string_view id_text);

// A short compact rendering of a message for handshake failures.
std::string describe(const Message& message);

}  // namespace qel::rpc
