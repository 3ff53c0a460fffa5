#include "message.hpp"

#include <utility>

namespace qel::rpc {

RawJson raw(const json::Value& value) { return RawJson{json::to_compact(value)}; }

}  // namespace qel::rpc

namespace qel::rpc::detail {
namespace {

Unusable invalid(json::Value id = nullptr) {
  return Unusable{std::move(id), RpcError{kInvalidRequest, "Invalid Request"}};
}

bool usable_id(const json::Value& id) { return id.is_string() || id.is_number(); }

void open_line(std::string& out, const json::Value& id) {
  out.append(R"({"jsonrpc":"2.0","id":)");
  json::write_compact(out, id);
}

}  // namespace

std::expected<Message, Unusable> read_message(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) {
    return std::unexpected(
        Unusable{nullptr, RpcError{kParseError, "Parse error: " + parsed.error().text()}});
  }
  if (!parsed->is_object()) return std::unexpected(invalid());
  json::Object& obj = parsed->as_object();

  json::Value* id = obj.find("id");
  json::Value answer_id = (id != nullptr && usable_id(*id)) ? *id : json::Value(nullptr);
  const json::Value* version = obj.find("jsonrpc");
  if (version == nullptr || !version->is_string() || version->as_string() != "2.0") {
    return std::unexpected(invalid(std::move(answer_id)));
  }

  Message m;
  json::Value* method = obj.find("method");
  if (method == nullptr) {
    // An answer to a request of ours; this server sends none.
    if (id != nullptr && (obj.contains("result") || obj.contains("error"))) {
      m.kind = Message::Kind::Response;
      m.id = std::move(answer_id);
      return m;
    }
    return std::unexpected(invalid(std::move(answer_id)));
  }
  if (!method->is_string()) return std::unexpected(invalid(std::move(answer_id)));
  m.method = std::move(method->as_string());
  if (json::Value* params = obj.find("params"); params != nullptr && !params->is_null()) {
    m.params = std::move(*params);
  }
  if (id == nullptr) {
    m.kind = Message::Kind::Notification;
    return m;
  }
  if (!usable_id(*id)) return std::unexpected(invalid());
  m.kind = Message::Kind::Request;
  m.id = std::move(*id);
  return m;
}

std::string result_line(const json::Value& id, const RawJson& result) {
  std::string out;
  out.reserve(result.text.size() + 48);
  open_line(out, id);
  out.append(R"(,"result":)").append(result.text).append("}\n");
  return out;
}

std::string error_line(const json::Value& id, const RpcError& error) {
  std::string out;
  out.reserve(error.message.size() + 72);
  open_line(out, id);
  out.append(R"(,"error":{"code":)");
  json::write_i64(out, error.code);
  out.append(R"(,"message":)");
  json::write_string(out, error.message);
  out.append("}}\n");
  return out;
}

std::string reply_line(const json::Value& id, const Reply& reply) {
  return reply ? result_line(id, *reply) : error_line(id, reply.error());
}

LineParts reply_parts(const json::Value& id, Reply&& reply) {
  if (!reply) return LineParts{error_line(id, reply.error()), {}};
  LineParts parts;
  parts.head.reserve(48);
  open_line(parts.head, id);
  parts.head.append(R"(,"result":)");
  parts.body = std::move(reply->text);
  parts.body.append("}\n");
  return parts;
}

std::string describe(const Message& message) {
  json::Object obj;
  obj.insert_or_assign("jsonrpc", "2.0");
  if (message.kind != Message::Kind::Notification) obj.insert_or_assign("id", message.id);
  if (message.kind != Message::Kind::Response) obj.insert_or_assign("method", message.method);
  if (message.params) obj.insert_or_assign("params", *message.params);
  std::string text = json::to_compact(json::Value(std::move(obj)));
  constexpr std::size_t kMax = 512;
  if (text.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text.append("...");
  }
  return text;
}

}  // namespace qel::rpc::detail
