// The stdio layer fed random lines (after a proper handshake, or not): it
// never crashes or hangs, and everything it writes is whole lines, each a
// JSON-RPC 2.0 answer that reads back as JSON, never more answers than lines.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "check.hpp"
#include "mcp_stdio/serve.hpp"
#include "qel/protocol/json.hpp"

namespace {

namespace json = qel::json;
namespace rpc = qel::rpc;
namespace runtime = qel::runtime;
namespace stdio = qel::stdio;

// Answers initialize with a fixed protocol version, "fail" with an invalid-params error, "throw"
// by throwing an int, and any other request by echoing its params, or an empty object when there
// are none.
class EchoHandler : public rpc::Handler {
 public:
  asio::awaitable<rpc::Reply> handle_request(rpc::Request request, rpc::RequestContext) override {
    if (request.method == "initialize") co_return rpc::RawJson{R"({"protocolVersion":"2025-11-25"})"};
    if (request.method == "fail") co_return std::unexpected(rpc::RpcError{rpc::kInvalidParams, "no"});
    // Throws a value that is not a std::exception, so serve's handling of an exception of any type
    // is reached by the inputs.
    if (request.method == "throw") throw 1;
    co_return request.params ? rpc::raw(*request.params) : rpc::RawJson{"{}"};
  }
  void handle_notification(const rpc::Notification&) override {}
};

// An initialize request followed by the initialized notification, each on its own line; it is put
// in front of the input when the first byte is odd.
constexpr std::string_view kHandshake =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

// An in-memory file holding bytes, rewound to offset 0 so that serve reads it from the start;
// every write must make progress, or the run aborts.
int memfd_with(std::string_view bytes) {
  const int fd = memfd_create("fuzz", 0);
  QEL_FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    QEL_FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  QEL_FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

// Rewinds first, so the whole output is read whatever offset serve's writes left behind.
std::string read_all(int fd) {
  QEL_FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

void check_answer(std::string_view line) {
  auto v = json::parse(line);
  QEL_FUZZ_CHECK(v && v->is_object());
  const json::Object& o = v->as_object();
  const json::Value* version = o.find("jsonrpc");
  QEL_FUZZ_CHECK(version && version->is_string() && version->as_string() == "2.0");
  const json::Value* id = o.find("id");
  QEL_FUZZ_CHECK(id && (id->is_null() || id->is_string() || id->is_number()));
  // Exactly one of result and error; with the size check below, the answer holds nothing beyond
  // jsonrpc, id and that one member.
  QEL_FUZZ_CHECK(o.contains("result") != o.contains("error"));
  QEL_FUZZ_CHECK(o.size() == 3);
  // An error must be an object with an integer code and a string message.
  if (const json::Value* e = o.find("error")) {
    QEL_FUZZ_CHECK(e->is_object());
    const json::Value* code = e->as_object().find("code");
    const json::Value* message = e->as_object().find("message");
    QEL_FUZZ_CHECK(code && code->is_int() && message && message->is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the two-thread loops are started on the first call and reused for every later
  // input.
  static auto loops = std::move(*runtime::Loops::start(2));
  if (size == 0) return 0;
  std::string input;
  // The first byte only chooses whether the handshake comes first and is not itself fed, so inputs
  // reach serve both before and after a completed handshake.
  if (data[0] & 1) input.append(kHandshake);
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const int in = memfd_with(input);
  const int out = memfd_with("");
  (void)stdio::serve(*loops, std::make_shared<EchoHandler>(), in, out);
  const std::string written = read_all(out);
  close(in);
  close(out);

  // Counted as newlines plus one, so a final line without a newline still counts: "a\nb" gives 2.
  std::size_t input_lines = 1;
  for (char c : input) input_lines += c == '\n';
  std::size_t answers = 0;
  // Non-empty output must end in a newline, which also makes the find in the loop below always
  // succeed.
  QEL_FUZZ_CHECK(written.empty() || written.back() == '\n');
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = written.find('\n', start);
    check_answer(std::string_view(written).substr(start, end - start));
    ++answers;
    start = end + 1;
  }
  // At most one answer per input line overall; notifications and lines that get no answer leave
  // room below that bound.
  QEL_FUZZ_CHECK(answers <= input_lines);
  return 0;
}
