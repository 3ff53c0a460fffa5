#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "mcp_core/server.hpp"
#include "mcp_core/tools.hpp"
#include "tool_binding.hpp"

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

ToolResult tool_text(std::string_view text, bool is_error) {
  constexpr std::string_view kErrorTail = R"("}],"isError":true})";
  std::string out;
  out.reserve(binding::kTextHead.size() + text.size() + text.size() / 8 + binding::kTextTail.size() + 8);
  out.append(binding::kTextHead);
  json::write_string_content(out, text);
  out.append(is_error ? kErrorTail : binding::kTextTail);
  return ToolResult{rpc::RawJson{std::move(out), {}}, is_error};
}

namespace binding {
namespace {

// Each byte as the escaped pretty array of integers writes it: a comma, an
// escaped line feed, the indent and the digits ("," is left out before the
// first). Eight bytes at most.
struct Entry {
  char text[8];
  std::uint8_t size;
};

constexpr std::array<Entry, 256> kEntries = [] {
  std::array<Entry, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Entry& e = t[b];
    const char lead[] = {',', '\\', 'n', ' ', ' '};
    for (char c : lead) e.text[e.size++] = c;
    if (b >= 100) e.text[e.size++] = static_cast<char>('0' + b / 100);
    if (b >= 10) e.text[e.size++] = static_cast<char>('0' + b / 10 % 10);
    e.text[e.size++] = static_cast<char>('0' + b % 10);
  }
  return t;
}();

// Streamed bytes are written a piece at a time (about 7 bytes of text each).
constexpr std::size_t kChunk = std::size_t{64} << 10;

std::size_t entries_size(const unsigned char* p, std::size_t n) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < n; ++i) size += kEntries[p[i]].size;
  return size;
}

// Appends the entries of `n` bytes; `first` leaves out the leading comma.
void append_entries(std::string& out, const unsigned char* p, std::size_t n, bool first) {
  const std::size_t size = entries_size(p, n) - (first ? 1 : 0);
  const std::size_t old = out.size();
  // Room for whole eight-byte copies; the string ends where the text does.
  out.resize_and_overwrite(old + size + 8, [&](char* data, std::size_t) {
    char* at = data + old;
    for (std::size_t i = 0; i < n; ++i) {
      const Entry& e = kEntries[p[i]];
      const std::size_t skip = (first && i == 0) ? 1 : 0;
      std::memcpy(at, e.text + skip, 8 - skip);
      at += e.size - skip;
    }
    return old + size;
  });
}

void append_array(std::string& out, const Bytes& bytes) {
  if (bytes.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  append_entries(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
  out.append("\\n]");
}

}  // namespace

ToolResult text_of(Bytes bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() <= kStreamAbove) {
    std::string out;
    out.reserve(kTextHead.size() + entries_size(p, bytes.size()) + 4 + kTextTail.size() + kLineTail);
    out.append(kTextHead);
    append_array(out, bytes);
    out.append(kTextTail);
    return ToolResult{rpc::RawJson{std::move(out), {}}, false};
  }
  rpc::RawJson json;
  json.expected_size = entries_size(p, bytes.size());
  json.stream = [bytes = std::move(bytes)](rpc::ResultSink& sink) {
    std::string& out = sink.buffer();
    out.append(kTextHead);
    out.push_back('[');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      append_entries(out, data + at, std::min(kChunk, bytes.size() - at), at == 0);
      if (!sink.flush()) return;
    }
    out.append("\\n]");
    out.append(kTextTail);
  };
  return ToolResult{std::move(json), false};
}

}  // namespace binding

}  // namespace qel::core
