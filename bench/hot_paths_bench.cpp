// The per-call work of qel-mcp without the network: a request line read,
// routed and dispatched over an in-memory Backend that reads its replies
// from fixed bodies as the HTTPS bridge does, the reply readers, and the
// tool results and whole answer lines made and written (to /dev/null) as the
// stdio layer does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "mcp_core/core.hpp"
#include "mcp_core/server.hpp"
#include "mcp_rpc/message.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"

namespace {

using namespace qel;
using core::Caller;
using core::Op;

// The note the benchmark's REST server answers: 16 members, a snippet with
// non-ASCII text and escaped quotes.
std::string note_body(int i) {
  static const char* const kColors[] = {"yellow", "blue", "green", "red", "purple", "grey"};
  static const char* const kExtra[] = {"milk", "cheese", "apples", "honey", "pasta", "tea"};
  char id[40];
  std::snprintf(id, sizeof id, "3f2b8c1e-5a4d-4e7f-9b21-%012d", i);
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "{\"id\":\"%s\",\"note_type\":\"text\",\"color\":\"%s\","
                "\"board_id\":\"b7e4a1c2-9d3f-4b8a-a5e6-1f2c3d4e5f60\",\"position\":%d,"
                "\"blob_key\":\"blobs/%s\",\"size\":%d,\"created_at\":\"2026-01-%02dT09:30:%02d.123456Z\","
                "\"updated_at\":\"2026-02-%02dT18:45:%02d.654321Z\",\"shared\":true,"
                "\"snippet\":\"Caf\xc3\xa9 list: \\\"good\\\" bread \xe2\x80\x94 %s\",\"encrypted\":true,"
                "\"schema_version\":1,\"title_b64\":\"U2hvcHBpbmcgbGlzdA==\",\"is_journal\":true,"
                "\"journal_date\":\"2026-01-%02d\"}",
                id, kColors[i % 6], i, id, 1024 + (i * 37) % 65536, i % 28 + 1, i % 60, i % 28 + 1, (i * 7) % 60,
                kExtra[i % 6], i % 28 + 1);
  return buf;
}

const std::string& one_note() {
  static const std::string body = note_body(17);
  return body;
}

// 10,000 notes, about 4.8 MB.
const std::string& note_list() {
  static const std::string body = [] {
    std::string out = "[";
    for (int i = 0; i < 10'000; ++i) {
      if (i) out.push_back(',');
      out += note_body(i);
    }
    out.push_back(']');
    return out;
  }();
  return body;
}

template <class T>
T must(std::expected<T, json::ReadError> r) {
  if (!r) {
    std::fprintf(stderr, "unreadable body: %s\n", r.error().text().c_str());
    std::terminate();
  }
  return std::move(*r);
}

// Answers the note and the note list; every other operation is not
// implemented. With `read_bodies` it reads the fixed bodies on every call, as
// the HTTPS bridge does; without, it hands out copies of records read once.
class MemoryBackend final : public core::UnimplementedBackend {
 public:
  explicit MemoryBackend(bool read_bodies) : read_bodies_(read_bodies) {}

  Op<std::vector<protocol::NoteMetadata>> list_notes(const Caller&, protocol::NotesQuery) override {
    if (!read_bodies_) co_return list_;
    co_return must(protocol::read_note_metadata_list(note_list()));
  }
  Op<protocol::NoteMetadata> get_note(const Caller&, Uuid) override {
    if (!read_bodies_) co_return note_;
    co_return must(protocol::read_note_metadata(one_note()));
  }

 private:
  bool read_bodies_;
  protocol::NoteMetadata note_ = must(protocol::read_note_metadata(one_note()));
  std::vector<protocol::NoteMetadata> list_ = must(protocol::read_note_metadata_list(note_list()));
};

std::shared_ptr<const core::ToolServer> make_server(bool read_bodies) {
  Caller caller;
  caller.subject = *parse_uuid("0b8e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
  caller.identity_id = *parse_uuid("1c9f6d2b-3a4e-4f60-9bac-1d2e3f4a5b6c");
  caller.scopes = {"mcp:*"};
  return core::ToolServer::create(std::make_shared<MemoryBackend>(read_bodies), std::move(caller));
}

// The server whose backend reads the bodies on every call.
std::shared_ptr<const core::ToolServer> tool_server() {
  static const auto server = make_server(true);
  return server;
}

// The server whose backend hands out records already read.
std::shared_ptr<const core::ToolServer> record_server() {
  static const auto server = make_server(false);
  return server;
}

// Runs an awaitable to its end on `io` (one thread: this one).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.restart();
  io.run();
  return std::move(*out);
}

std::string call_line(std::string_view tool, std::string_view arguments) {
  return std::string(R"({"jsonrpc":"2.0","id":12345,"method":"tools/call","params":{"name":")")
      .append(tool)
      .append(R"(","arguments":)")
      .append(arguments)
      .append("}}");
}

const std::string kGetNoteLine = call_line("qel.get_note", R"({"id":"3f2b8c1e-5a4d-4e7f-9b21-000000000017"})");
const std::string kListNotesLine =
    call_line("qel.list_notes", R"({"board_id":"b7e4a1c2-9d3f-4b8a-a5e6-1f2c3d4e5f60"})");

// The output the answer lines are written to.
int null_output() {
  static const int fd = [] {
    const int d = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (d < 0) std::terminate();
    return d;
  }();
  return fd;
}

// Writes one answer line as the stdio layer's writer does: its two parts
// in one writev, empty parts left out. Returns the line's size.
std::size_t write_line(const rpc::LineParts& parts) {
  iovec pieces[2];
  int count = 0;
  for (const std::string* part : {&parts.head, &parts.body}) {
    if (!part->empty()) pieces[count++] = iovec{const_cast<char*>(part->data()), part->size()};
  }
  const std::size_t size = parts.head.size() + parts.body.size();
  if (::writev(null_output(), pieces, count) != static_cast<ssize_t>(size)) std::terminate();
  return size;
}

// What the stdio layer does with one request line: read it, route and
// dispatch it, make the answer line's parts and write them. Returns the
// line's size.
std::size_t answer_line(asio::io_context& io, const std::string& line) {
  auto msg = rpc::read_message(line);
  if (!msg) std::terminate();
  auto reply =
      run(io, core::answer_request(*tool_server(), rpc::Request{std::move(msg->method), std::move(msg->params)},
                                   rpc::RequestContext{}));
  return write_line(rpc::reply_parts(msg->id_text, std::move(reply)));
}

// ---- Reading ------------------------------------------------------------------

void BM_ReadRequestLine(benchmark::State& state) {
  for (auto _ : state) {
    auto msg = rpc::read_message(kGetNoteLine);
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_ReadRequestLine);

void BM_ReadNote(benchmark::State& state) {
  const std::string& body = one_note();
  for (auto _ : state) {
    auto note = protocol::read_note_metadata(body);
    benchmark::DoNotOptimize(note);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadNote);

void BM_ReadNoteList10k(benchmark::State& state) {
  const std::string& body = note_list();
  for (auto _ : state) {
    auto list = protocol::read_note_metadata_list(body);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadNoteList10k)->Unit(benchmark::kMillisecond);

// ---- Building and printing results ---------------------------------------------

// The tool's text: the records (copied from the backend) built into the
// result and pretty-printed.
void BM_ToolText(benchmark::State& state, const std::string* line) {
  asio::io_context io;
  auto msg = rpc::read_message(*line);
  if (!msg) std::terminate();
  const json::Object& params = msg->params->as_object();
  const std::string& name = params.find("name")->as_string();
  const json::Object& args = params.find("arguments")->as_object();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto outcome = run(io, core::run_tool(*record_server(), name, args));
    if (!outcome || outcome->is_error) std::terminate();
    bytes += outcome->json.text.size();
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_ToolText, get_note, &kGetNoteLine);
BENCHMARK_CAPTURE(BM_ToolText, list_notes_10k, &kListNotesLine)->Unit(benchmark::kMillisecond);

// The tool's result for a request line, made once.
core::ToolResult result_of(const std::string& line) {
  asio::io_context io;
  auto msg = rpc::read_message(line);
  if (!msg) std::terminate();
  auto outcome = run(io, core::run_tool(*record_server(), msg->params->as_object().find("name")->as_string(),
                                        msg->params->as_object().find("arguments")->as_object()));
  if (!outcome) std::terminate();
  return std::move(*outcome);
}

// A copy of the result that keeps the room the tool made for the line's
// end, as the serving path's own result does.
rpc::RawJson copy_with_room(const core::ToolResult& result) {
  std::string text;
  text.reserve(result.json.text.capacity());
  text = result.json.text;
  return rpc::RawJson{std::move(text), {}};
}

// The answer line's two parts around a result, as the serving path makes
// them.
void BM_ResultLine(benchmark::State& state, const std::string* line) {
  const core::ToolResult result = result_of(*line);
  const std::string id_text = rpc::read_message(*line)->id_text;
  std::size_t bytes = 0;
  for (auto _ : state) {
    rpc::Reply reply = copy_with_room(result);
    auto parts = rpc::reply_parts(id_text, std::move(reply));
    bytes += parts.head.size() + parts.body.size();
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_ResultLine, get_note, &kGetNoteLine);
BENCHMARK_CAPTURE(BM_ResultLine, list_notes_10k, &kListNotesLine)->Unit(benchmark::kMillisecond);

// The writer's system call for one answer line, its parts made once.
void BM_WriteLine(benchmark::State& state, const std::string* line) {
  rpc::Reply reply = std::move(result_of(*line).json);
  const auto parts = rpc::reply_parts(rpc::read_message(*line)->id_text, std::move(reply));
  std::size_t bytes = 0;
  for (auto _ : state) bytes += write_line(parts);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_WriteLine, get_note, &kGetNoteLine);
BENCHMARK_CAPTURE(BM_WriteLine, list_notes_10k, &kListNotesLine);

// ---- Whole calls -------------------------------------------------------------

// Request line in, answer line written out (one writev to /dev/null: the
// server's writer puts lines queued meanwhile into the same call), the
// backend reading the reply body.
void BM_CallLine(benchmark::State& state, const std::string* line) {
  asio::io_context io;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += answer_line(io, *line);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_CallLine, get_note, &kGetNoteLine);
BENCHMARK_CAPTURE(BM_CallLine, list_notes_10k, &kListNotesLine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The allocator settings of qel-mcp itself: freed memory is kept for reuse.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
