#include "message.hpp"

#include <optional>
#include <string>
#include <utility>

namespace qel::rpc {

RawJson raw(const json::Value& value) { return RawJson{json::to_compact(value)}; }

}  // namespace qel::rpc

namespace qel::rpc::detail {
namespace {

Unusable invalid(std::string id_text = "null") {
  return Unusable{std::move(id_text), RpcError{kInvalidRequest, "Invalid Request"}};
}

bool usable_id(const json::Value& id) { return id.is_string() || id.is_number(); }

void open_line(std::string& out, std::string_view id_text) {
  out.append(R"({"jsonrpc":"2.0","id":)");
  out.append(id_text);
}

// A light walk over text already known to be valid JSON, to find the raw
// text of the top-level member "id": a number that is not an integer would
// not come back the same from its value (1e3, 1.50).
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

std::optional<std::string_view> raw_id(std::string_view s) {
  std::size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> found;
  for (;;) {
    i = skip_ws(s, i);
    if (i >= s.size() || s[i] != '"') break;
    std::size_t key_start = i;
    i = skip_string(s, i);
    std::string_view key = s.substr(key_start, i - key_start);
    i = skip_ws(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_ws(s, i + 1);
    std::size_t value_start = i;
    i = skip_value(s, i);
    if (key == "\"id\"") found = s.substr(value_start, i - value_start);  // the last one wins, as in the value
    i = skip_ws(s, i);
    if (i < s.size() && s[i] == ',') ++i;
  }
  return found;
}

std::string id_text_of(std::string_view line, const json::Value& id) {
  if (id.is_double()) {
    if (auto raw = raw_id(line); raw && !raw->empty() && raw->front() != '"') return std::string(*raw);
  }
  return json::to_compact(id);
}

}  // namespace

std::expected<Message, Unusable> read_message(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) {
    return std::unexpected(
        Unusable{"null", RpcError{kParseError, "Parse error: " + parsed.error().text()}});
  }
  if (!parsed->is_object()) return std::unexpected(invalid());
  json::Object& obj = parsed->as_object();

  json::Value* id = obj.find("id");
  std::string answer_id = (id != nullptr && usable_id(*id)) ? id_text_of(line, *id) : std::string("null");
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
      m.id_text = std::move(answer_id);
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
  m.id_text = std::move(answer_id);
  return m;
}

std::string result_line(std::string_view id, const RawJson& result) {
  std::string out;
  out.reserve(result.text.size() + 48);
  open_line(out, id);
  out.append(R"(,"result":)").append(result.text).append("}\n");
  return out;
}

std::string error_line(std::string_view id, const RpcError& error) {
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

LineParts reply_parts(std::string_view id, Reply&& reply) {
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
