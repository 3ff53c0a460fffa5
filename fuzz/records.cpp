// The REST record readers on any body: they never crash; a record (or list)
// that reads is written as a JSON value whose compact text reads back to the
// same record, and the pretty writers' text reads back too. The sorted pretty
// text that tool results carry, written straight from the record, is byte
// for byte the record's JSON value pretty-printed. Checking a body fails
// exactly where reading it fails; the escaped sorted text written straight
// from a checked body is the one written from the record read, whether it
// goes out in pieces or whole, and on any other body that writer stays
// within the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/record_sorted_body.hpp"
#include "qel/protocol/records.hpp"
#include "qel/protocol/records_decl.hpp"

namespace {

namespace json = qel::json;
namespace p = qel::protocol;

// The fast writer against the reference, at the top level and nested.
template <class T>
void sorted_pretty_matches_value(const T& v) {
  const json::Value value = p::to_json_value(v);
  for (const int level : {0, 2}) {
    std::string expected;
    json::write_pretty(expected, value, level);
    std::string got;
    p::write_json_pretty_sorted(got, v, level);
    QEL_FUZZ_CHECK(got == expected);
  }
}

// Keeps every piece: the writer's flushes cut the text as often as it offers.
class Pieces final : public p::TextOut {
 public:
  bool flush() override {
    text_ += buffer_;
    buffer_.clear();
    return true;
  }
  std::string text() const { return text_ + buffer_; }

 private:
  std::string text_;
};

class Whole final : public p::TextOut {
 public:
  bool flush() override { return true; }
};

template <class T>
void checked_and_written_from_body(std::string_view body, std::size_t depth) {
  const auto read = p::read_json<T>(body, depth);
  const auto checked = p::check_json<T>(body, depth);
  QEL_FUZZ_CHECK(checked.has_value() == read.has_value());
  if (!read) {
    QEL_FUZZ_CHECK(checked.error().message == read.error().message && checked.error().line == read.error().line &&
                   checked.error().column == read.error().column);
    Pieces any;
    (void)p::write_json_pretty_sorted_in_string_from<T>(body, any);
    return;
  }
  for (const int level : {0, 1}) {
    std::string want;
    p::write_json_pretty_sorted_in_string(want, *read, level);
    Pieces pieces;
    QEL_FUZZ_CHECK(p::write_json_pretty_sorted_in_string_from<T>(body, pieces, level));
    QEL_FUZZ_CHECK(pieces.text() == want);
    Whole whole;
    QEL_FUZZ_CHECK(p::write_json_pretty_sorted_in_string_from<T>(body, whole, level));
    QEL_FUZZ_CHECK(whole.buffer() == want);
  }
}

// The record and its list, at an allowance the first byte chooses.
template <class T>
void checked_and_written_from_body(std::string_view body, std::uint8_t selector) {
  static constexpr std::size_t kDepths[] = {128, 1, 2, 3};
  const std::size_t depth = kDepths[selector / 14 % 4];
  checked_and_written_from_body<T>(body, depth);
  checked_and_written_from_body<std::vector<T>>(body, depth);
}

template <class T, class Read, class ToValue>
void round_trip(std::string_view body, Read read, ToValue to_value) {
  auto record = read(body);
  if (!record) {
    QEL_FUZZ_CHECK(!record.error().message.empty() && record.error().line >= 1);
    return;
  }
  sorted_pretty_matches_value(*record);
  const std::string text = json::to_compact(to_value(*record));
  auto again = read(text);
  QEL_FUZZ_CHECK(again && *again == *record);
}

template <class T, class Read, class ToValue>
void list_round_trip(std::string_view body, Read read, ToValue to_value) {
  auto list = read(body);
  if (!list) return;
  sorted_pretty_matches_value(*list);
  json::Array values;
  for (const T& r : *list) values.push_back(to_value(r));
  auto again = read(json::to_compact(json::Value(std::move(values))));
  QEL_FUZZ_CHECK(again && *again == *list);
}

template <class T, class Read, class Pretty>
void pretty_round_trip(std::string_view body, Read read, Pretty pretty) {
  auto record = read(body);
  if (!record) return;
  std::string text;
  pretty(text, *record, 0);
  auto again = read(text);
  QEL_FUZZ_CHECK(again && *again == *record);
}

template <class T>
void sorted_pretty_of_read(std::string_view body) {
  if (auto v = p::read_json<T>(body)) sorted_pretty_matches_value(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 14) {
    case 0:
      checked_and_written_from_body<p::NoteMetadata>(body, data[0]);
      round_trip<p::NoteMetadata>(body, p::read_note_metadata, p::note_metadata_to_value);
      pretty_round_trip<p::NoteMetadata>(body, p::read_note_metadata, p::write_note_metadata_pretty);
      break;
    case 1:
      checked_and_written_from_body<p::BlockDto>(body, data[0]);
      round_trip<p::BlockDto>(body, p::read_block_dto, p::block_dto_to_value);
      break;
    case 2:
      checked_and_written_from_body<p::BoardResponse>(body, data[0]);
      round_trip<p::BoardResponse>(body, p::read_board_response, p::board_response_to_value);
      pretty_round_trip<p::BoardResponse>(body, p::read_board_response, p::write_board_response_pretty);
      break;
    case 3:
      checked_and_written_from_body<p::JournalNoteResponse>(body, data[0]);
      round_trip<p::JournalNoteResponse>(body, p::read_journal_note_response, p::journal_note_response_to_value);
      break;
    case 4:
      checked_and_written_from_body<p::DekResponse>(body, data[0]);
      round_trip<p::DekResponse>(body, p::read_dek_response, p::dek_response_to_value);
      break;
    case 5:
      checked_and_written_from_body<p::InitLinkResponse>(body, data[0]);
      round_trip<p::InitLinkResponse>(body, p::read_init_link_response, p::init_link_response_to_value);
      break;
    case 6:
      checked_and_written_from_body<p::LinkInfoResponse>(body, data[0]);
      round_trip<p::LinkInfoResponse>(body, p::read_link_info_response, p::link_info_response_to_value);
      break;
    case 7:
      checked_and_written_from_body<p::LinkStatusResponse>(body, data[0]);
      round_trip<p::LinkStatusResponse>(body, p::read_link_status_response, p::link_status_response_to_value);
      break;
    case 8: list_round_trip<p::NoteMetadata>(body, p::read_note_metadata_list, p::note_metadata_to_value); break;
    case 9: list_round_trip<p::BlockDto>(body, p::read_block_dto_list, p::block_dto_to_value); break;
    case 10: list_round_trip<p::BoardResponse>(body, p::read_board_response_list, p::board_response_to_value); break;
    case 11:
      list_round_trip<p::JournalNoteResponse>(body, p::read_journal_note_response_list,
                                              p::journal_note_response_to_value);
      break;
    // Search hits: their 32-bit scores print as their 64-bit widening, the
    // form most likely to set the two writers apart. A score beyond the 32-bit
    // range reads as infinite and prints as null, so it does not round-trip.
    case 12:
      checked_and_written_from_body<p::SuggestionHit>(body, data[0]);
      sorted_pretty_of_read<p::SuggestionHit>(body);
      break;
    default: sorted_pretty_of_read<std::vector<p::SuggestionHit>>(body); break;
  }
  return 0;
}
