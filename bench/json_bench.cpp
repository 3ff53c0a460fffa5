// Reading a ~10 MB list of notes: our reader straight into the records, and
// the same job with nlohmann::json and RapidJSON (parse, then build the same
// records); then the pretty writer over the same list.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace {

using qel::protocol::NoteMetadata;

// Builds a lower-case hex id in the 8-4-4-4-12 pattern from two 64-bit draws. The first draw gives
// the first three groups: its top 32 bits, then two 16-bit slices below them. The second draw
// gives the last two groups: its top 16 bits and its low 48 bits. The generator is passed by
// reference, so each call moves the shared sequence on; ids differ from call to call, yet the
// whole run repeats.
std::string hex_id(std::mt19937_64& rng) {
  char buf[40];
  const auto a = rng(), b = rng();
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16) & 0xffff, static_cast<unsigned>(a) & 0xffff,
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

// Makes notes until their compact texts reach `target_bytes`, each counted with one more byte for
// the separating comma. The last note may push the total past the target. The fixed seed makes
// every run build the same list, so every reader is timed on the same input. Fields cycle on i.
// For example, i = 15 gives type "checklist" (15 % 4 = 3), color "default" (15 % 5 = 0), no
// snippet (15 % 3 == 0), a title, not shared, not encrypted, schema 1 and no journal date.
std::vector<NoteMetadata> make_notes(std::size_t target_bytes) {
  std::mt19937_64 rng(42);
  static const char* const kSnippets[] = {
      "Shopping list: milk, eggs, bread",
      "Meeting notes \xe2\x80\x94 quarterly review with the \"core\" team",
      "Caf\xc3\xa9 ideas\nline two\tindented",
      "TODO: call back about C:\\path\\to\\file",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\xa1\xe3\x83\xa2 and an emoji \xf0\x9f\x98\x80",
  };
  static const char* const kTypes[] = {"text", "voice", "image", "checklist"};
  static const char* const kColors[] = {"default", "red", "yellow", "green", "blue"};
  std::vector<NoteMetadata> notes;
  std::size_t bytes = 0;
  std::string board = hex_id(rng);
  for (std::size_t i = 0; bytes < target_bytes; ++i) {
    NoteMetadata n;
    n.id = hex_id(rng);
    n.note_type = kTypes[i % 4];
    n.color = kColors[i % 5];
    // A new board id every 50 notes, so board ids repeat in runs of 50.
    if (i % 50 == 0) board = hex_id(rng);
    n.board_id = board;
    n.position = static_cast<std::int32_t>(i % 1000);
    n.blob_key = "blobs/" + n.id;
    n.size = static_cast<std::int64_t>(rng() % 10'000'000);
    n.created_at = "2026-03-14T09:26:53.589793Z";
    n.updated_at = "2026-12-16T05:21:51.123456Z";
    n.shared = i % 7 == 0;
    // The optional fields are left unset on a regular share of notes, so every reader meets both
    // present and absent optional members.
    if (i % 3 != 0) n.snippet = kSnippets[i % 5];
    n.encrypted = i % 2 == 0;
    n.schema_version = static_cast<std::int32_t>(i % 2);
    if (i % 4 != 0) n.title_b64 = "VGhlIHRpdGxlIG9mIHRoZSBub3RlLCBlbmNyeXB0ZWQgYW5kIGVuY29kZWQ=";
    n.is_journal = i % 10 == 0;
    if (n.is_journal) n.journal_date = "2026-12-16";
    std::string one;
    // Each note is written alone only to learn its size; the text is then dropped.
    qel::protocol::write_json_compact(one, n);
    bytes += one.size() + 1;
    notes.push_back(std::move(n));
  }
  return notes;
}

const std::vector<NoteMetadata>& notes() {
  // Built once, on first use. Every benchmark and every size check reads this same list.
  static const auto n = make_notes(10 * 1024 * 1024);
  return n;
}

// The whole list as one compact JSON array, written once. Every reader parses identical bytes, and
// its record count can be checked against notes().size().
const std::string& body() {
  static const std::string b = [] {
    std::string out;
    qel::protocol::write_json_compact(out, notes());
    return out;
  }();
  return b;
}

// Reports a bad read through SkipWithError rather than ending the process, so the other benchmarks
// still run.
void check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// ---- Ours ----------------------------------------------------------------------

void BM_Qel_ReadNoteList(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    auto list = qel::protocol::read_note_metadata_list(b);
    // Comparing the size with notes() catches a reader that succeeds but stops short.
    check(list && list->size() == notes().size(), state, "read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Qel_ReadNoteList)->Unit(benchmark::kMillisecond);

// Parses into the generic JSON value only, building no records, so the parse cost can be set apart
// from the cost of building records.
void BM_Qel_ParseValue(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    auto v = qel::json::parse(b);
    check(v.has_value(), state, "parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Qel_ParseValue)->Unit(benchmark::kMillisecond);

// ---- nlohmann::json ------------------------------------------------------------

std::optional<std::string> nl_opt_text(const nlohmann::json& j, const char* key) {
  // An absent key and a JSON null both give nullopt. Any other non-string value makes
  // get<std::string> throw.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Required fields go through at(), which throws when the key is absent. "shared" and "is_journal"
// count as false when absent.
NoteMetadata nl_note(const nlohmann::json& j) {
  NoteMetadata n;
  n.id = j.at("id").get<std::string>();
  n.note_type = j.at("note_type").get<std::string>();
  n.color = j.at("color").get<std::string>();
  n.board_id = j.at("board_id").get<std::string>();
  n.position = j.at("position").get<std::int32_t>();
  n.blob_key = j.at("blob_key").get<std::string>();
  n.size = j.at("size").get<std::int64_t>();
  n.created_at = j.at("created_at").get<std::string>();
  n.updated_at = j.at("updated_at").get<std::string>();
  auto shared = j.find("shared");
  n.shared = shared != j.end() && shared->get<bool>();
  n.snippet = nl_opt_text(j, "snippet");
  n.encrypted = j.at("encrypted").get<bool>();
  n.schema_version = j.at("schema_version").get<std::int32_t>();
  n.title_b64 = nl_opt_text(j, "title_b64");
  auto journal = j.find("is_journal");
  n.is_journal = journal != j.end() && journal->get<bool>();
  n.journal_date = nl_opt_text(j, "journal_date");
  return n;
}

void BM_Nlohmann_ReadNoteList(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    // A whole DOM first, then a second pass builds the records; the timing counts both steps, as
    // the reader it is compared with does in one.
    auto j = nlohmann::json::parse(b);
    std::vector<NoteMetadata> list;
    // Reserving from the array size keeps the vector from growing again while the records are
    // added.
    list.reserve(j.size());
    for (const auto& e : j) list.push_back(nl_note(e));
    check(list.size() == notes().size(), state, "read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Nlohmann_ReadNoteList)->Unit(benchmark::kMillisecond);

// ---- RapidJSON -----------------------------------------------------------------

std::string rj_text(const rapidjson::Value& o, const char* key) {
  // Copies by pointer and length, so the string keeps any zero byte inside it.
  const auto& v = o[key];
  return std::string(v.GetString(), v.GetStringLength());
}

std::optional<std::string> rj_opt_text(const rapidjson::Value& o, const char* key) {
  auto it = o.FindMember(key);
  if (it == o.MemberEnd() || it->value.IsNull()) return std::nullopt;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Mirrors nl_note field for field, so both libraries build the same records from the same text.
NoteMetadata rj_note(const rapidjson::Value& o) {
  NoteMetadata n;
  n.id = rj_text(o, "id");
  n.note_type = rj_text(o, "note_type");
  n.color = rj_text(o, "color");
  n.board_id = rj_text(o, "board_id");
  n.position = o["position"].GetInt();
  n.blob_key = rj_text(o, "blob_key");
  n.size = o["size"].GetInt64();
  n.created_at = rj_text(o, "created_at");
  n.updated_at = rj_text(o, "updated_at");
  auto shared = o.FindMember("shared");
  n.shared = shared != o.MemberEnd() && shared->value.GetBool();
  n.snippet = rj_opt_text(o, "snippet");
  n.encrypted = o["encrypted"].GetBool();
  n.schema_version = o["schema_version"].GetInt();
  n.title_b64 = rj_opt_text(o, "title_b64");
  auto journal = o.FindMember("is_journal");
  n.is_journal = journal != o.MemberEnd() && journal->value.GetBool();
  n.journal_date = rj_opt_text(o, "journal_date");
  return n;
}

// `Flags` picks RapidJSON's parse flags; one instance is registered for each setting below.
template <unsigned Flags>
void BM_RapidJson_ReadNoteList(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    // A fresh Document each round, so its memory is got and freed every round, as it is for the
    // other readers.
    rapidjson::Document d;
    // Given the length, the parser does not depend on the terminating zero.
    d.Parse<Flags>(b.data(), b.size());
    check(!d.HasParseError() && d.IsArray(), state, "parse failed");
    std::vector<NoteMetadata> list;
    list.reserve(d.Size());
    for (const auto& e : d.GetArray()) list.push_back(rj_note(e));
    check(list.size() == notes().size(), state, "read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
// RapidJSON's default flags do not check the encoding.
BENCHMARK(BM_RapidJson_ReadNoteList<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);
// With UTF-8 validation, which ours always does.
BENCHMARK(BM_RapidJson_ReadNoteList<rapidjson::kParseValidateEncodingFlag>)->Unit(benchmark::kMillisecond);

// ---- Writing -------------------------------------------------------------------

void BM_Qel_WriteNoteListPretty(benchmark::State& state) {
  const auto& list = notes();
  std::size_t bytes = 0;
  // One buffer for all rounds: fresh pages for a 10 MB text each round would
  // measure the kernel's page faults rather than the writer.
  std::string out;
  for (auto _ : state) {
    out.clear();
    qel::protocol::write_json_pretty(out, list);
    // Every round writes the same text, so the last round's size times the iteration count gives
    // the total bytes.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Qel_WriteNoteListPretty)->Unit(benchmark::kMillisecond);

// The tool-result path: the sorted JSON value, then pretty text.
void BM_Qel_ValueThenPretty(benchmark::State& state) {
  const auto& list = notes();
  std::size_t bytes = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();
    // The intermediate value is built again each round, so the time covers building it as well as
    // printing it. The difference from BM_Qel_WriteNoteListPretty is the cost of that step.
    qel::json::write_pretty(out, qel::protocol::to_json_value(list));
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Qel_ValueThenPretty)->Unit(benchmark::kMillisecond);

}  // namespace

// The library's standard main: it reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
