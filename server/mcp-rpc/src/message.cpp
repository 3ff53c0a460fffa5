/*
 * Turns one input line into a classified JSON-RPC message, or into the error answer it deserves,
 * and builds the text of answer lines. read_message parses through parse_line so that a fractional
 * numeric id can be echoed as the client spelled it, then sorts the message into request,
 * notification or response and keeps the id text that every answer repeats. The line builders all
 * start from the same envelope written by open_line, and describe renders a message, cut short,
 * for handshake errors.
 */
#include "mcp_rpc/message.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel/protocol/json_reader.hpp"

namespace qel::rpc {

namespace {

// The default id "null" is what an answer carries when no usable id could be read; callers pass
// the id text when there was one.
Unusable invalid(std::string id_text = "null") {
  return Unusable{std::move(id_text), RpcError{kInvalidRequest, "Invalid Request"}};
}

// Only strings and numbers can be echoed back; null, booleans, arrays and objects cannot.
bool usable_id(const json::Value& id) { return id.is_string() || id.is_number(); }

void open_line(std::string& out, std::string_view id_text) {
  out.append(R"({"jsonrpc":"2.0","id":)");
  out.append(id_text);
}

// The line read as json::parse reads it, with the raw text of the
// top-level member "id" taken from the reader's offsets: a number that is
// not an integer would not come back the same from its value (1e3, 1.50).
struct ParsedLine {
  json::Value value;
  std::string_view id_text;  // empty when the line is no object or has no id
};

std::expected<ParsedLine, json::ReadError> parse_line(std::string_view line) {
  json::Reader r(line);
  ParsedLine out;
  if (r.peek() != '{') {
    if (!r.read_value(out.value) || !r.finish()) return std::unexpected(r.error());
    return out;
  }
  if (!r.begin_object()) return std::unexpected(r.error());
  std::vector<json::Object::Member> members;
  bool first = true;
  std::string_view key;
  for (;;) {
    const int k = r.next_member(first, key);
    if (k < 0) return std::unexpected(r.error());
    if (k == 0) break;
    std::string name(key);
    if (!r.read_colon()) return std::unexpected(r.error());
    r.peek();
    const std::size_t start = r.offset();
    json::Value v;
    if (!r.read_value(v)) return std::unexpected(r.error());
    if (name == "id") out.id_text = line.substr(start, r.offset() - start);  // the last one wins, as in the value
    members.emplace_back(std::move(name), std::move(v));
  }
  r.end_object();
  if (!r.finish()) return std::unexpected(r.error());
  out.value = json::Value(json::Object::from_members(members.data(), members.data() + members.size()));
  return out;
}

std::string id_text_of(std::string_view raw, const json::Value& id) {
  // For {"id":1e3} the answer echoes 1e3 as written rather than the double written anew; integers
  // and strings are written from their value.
  if (id.is_double() && !raw.empty()) return std::string(raw);
  return json::to_compact(id);
}

}  // namespace

std::expected<Message, Unusable> read_message(std::string_view line) {
  auto parsed = parse_line(line);
  // Text that is not JSON at all gets -32700 with id null, since no id in it can be relied on.
  if (!parsed) {
    return std::unexpected(Unusable{"null", RpcError{kParseError, "Parse error: " + parsed.error().text()}});
  }
  if (!parsed->value.is_object()) return std::unexpected(invalid());
  json::Object& obj = parsed->value.as_object();

  json::Value* id = obj.find("id");
  // Computed before the id is moved into the message further down; an unusable id, such as an
  // object, is answered as null.
  std::string answer_id = (id != nullptr && usable_id(*id)) ? id_text_of(parsed->id_text, *id) : std::string("null");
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
  // An explicit "params": null counts as no params.
  if (json::Value* params = obj.find("params"); params != nullptr && !params->is_null()) {
    m.params = std::move(*params);
  }
  if (id == nullptr) {
    m.kind = Message::Kind::Notification;
    return m;
  }
  // A request whose id is null or structured is invalid and is answered with id null, not with its
  // own id.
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

// Only the opening up to "result":, leaving the value and the closing "}\n" to the caller, for a
// result sent in pieces.
std::string result_head(std::string_view id) {
  std::string head;
  head.reserve(48);
  open_line(head, id);
  head.append(R"(,"result":)");
  return head;
}

LineParts reply_parts(std::string_view id, Reply&& reply) {
  // An error answer is small and goes out whole as the head, with an empty body.
  if (!reply) return LineParts{error_line(id, reply.error()), {}};
  LineParts parts;
  parts.head.reserve(48);
  open_line(parts.head, id);
  parts.head.append(R"(,"result":)");
  // The result text is moved into the body instead of being copied next to the head; the writer
  // sends both in one call.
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

}  // namespace qel::rpc
