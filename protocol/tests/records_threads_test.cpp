// The record readers and writers on several threads at once: they keep no
// state of their own. In a test program of its own, which the
// ThreadSanitizer run takes, so that it need not build the rest of the
// protocol suite.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol {
namespace {

constexpr const char* kFullNoteBody =
    R"({"id":"n1","note_type":"text","color":"blue","board_id":"b1","position":3,"blob_key":"k",)"
    R"("size":42,"created_at":"c","updated_at":"u","shared":true,"snippet":"s","encrypted":true,)"
    R"("schema_version":1,"title_b64":"dA==","is_journal":true,"journal_date":"2026-01-02"})";
constexpr const char* kMinimalNoteBody =
    R"({"id":"n1","note_type":"text","color":"blue","board_id":"b1","position":3,"blob_key":"k",)"
    R"("size":42,"created_at":"c","updated_at":"u","encrypted":true,"schema_version":1})";

TEST(RecordConcurrent, ReadersAndWritersShareNothing) {
  auto full = read_note_metadata(kFullNoteBody);
  ASSERT_TRUE(full);
  std::string pretty;
  write_note_metadata_pretty(pretty, *full);
  const std::string list = "[" + pretty + "," + kMinimalNoteBody + "]";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto notes = read_note_metadata_list(list);
        auto bad = read_note_metadata("{\"id\":5}");
        auto value = json::parse(list);
        std::string out;
        if (notes) write_json_pretty(out, *notes);
        if (!notes || bad || !value || out.empty()) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qel::protocol
