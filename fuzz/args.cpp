// The tool argument readers on random JSON values: a value built from the
// input (keys mostly the records' own member names, values of every kind)
// is handed to the reader of every record. None may crash; each either
// fails with a message or gives a record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/mcp/args.hpp"

namespace {

namespace json = qel::json;
namespace mcp = qel::protocol::mcp;

// Names the readers look for, plus "ID" and a name with one trailing control byte, near misses
// that differ from a real name only in case or by one byte.
const char* const kKeys[] = {"query",    "limit",     "id",   "note_id", "content_b64", "block_type",
                             "board_id", "bytes_b64", "code", "since",   "ID",          "note_id\x01"};
// Fixed texts chosen often: one identifier in four spellings (hyphenated, bare uppercase, braced
// and as a URN), an empty text, and a few others.
const char* const kTexts[] = {"67e55044-10b1-426f-9247-bb680e5fe0c8",
                              "67E5504410B1426F9247BB680E5FE0C8",
                              "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                              "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                              "",
                              "text",
                              "aGVsbG8=",
                              "\xff\xfe"};

// Declared ahead because make_object and make_value call each other.
json::Value make_value(FuzzedDataProvider& in, int depth);

// One consumed bool decides: a known name from kKeys, or up to 16 random bytes.
std::string make_key(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return kKeys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)];
  return in.ConsumeRandomLengthString(16);
}

json::Object make_object(FuzzedDataProvider& in, int depth) {
  json::Object o;
  // At most 8 members; the loop also stops once the input is used up, and insert_or_assign lets a
  // repeated key overwrite the earlier value, so the object may end with fewer than n members.
  const auto n = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) o.insert_or_assign(make_key(in), make_value(in, depth + 1));
  return o;
}

json::Value make_value(FuzzedDataProvider& in, int depth) {
  // Past depth 6 the choice narrows to 0..6, leaving out arrays and objects, so nesting ends: the
  // top object is depth 0 and a value at depth 7 is always a scalar or a text.
  switch (in.ConsumeIntegralInRange<int>(0, depth > 6 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::uint64_t>();
    case 3: return in.ConsumeIntegral<std::int64_t>();
    case 4: return in.ConsumeFloatingPoint<double>();
    case 5: return kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
    case 6: return in.ConsumeRandomLengthString(64);
    case 7: {
      json::Array a;
      const auto n = in.ConsumeIntegralInRange<int>(0, 4);
      for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) a.push_back(make_value(in, depth + 1));
      return a;
    }
    // Choice 8 builds an object at the same depth; its members are made at depth + 1.
    default: return make_object(in, depth);
  }
}

// Only failures are checked: a failed read must carry a non-empty message, and a record that reads
// is accepted as it is.
template <class T>
void read_as(const json::Object& args) {
  auto r = mcp::args_from_value<T>(args);
  if (!r) QEL_FUZZ_CHECK(!r.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One object is built and handed to all thirteen readers, so every reader sees the same input.
  const json::Object args = make_object(in, 0);
  read_as<mcp::SearchArgs>(args);
  read_as<mcp::GetNoteArgs>(args);
  read_as<mcp::DeleteNoteArgs>(args);
  read_as<mcp::ListBlocksArgs>(args);
  read_as<mcp::AppendBlockArgs>(args);
  read_as<mcp::GetBoardArgs>(args);
  read_as<mcp::DeleteBoardArgs>(args);
  read_as<mcp::DownloadAudioArgs>(args);
  read_as<mcp::UploadAudioArgs>(args);
  read_as<mcp::LinkStatusArgs>(args);
  read_as<mcp::LinkInfoArgs>(args);
  read_as<mcp::GetDekArgs>(args);
  read_as<mcp::NotesQuery>(args);
  return 0;
}
