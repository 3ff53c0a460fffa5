// The REST record readers on any body: they never crash; a record (or list)
// that reads is written as a JSON value whose compact text reads back to the
// same record, and the pretty writers' text reads back too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/records.hpp"

namespace {

namespace json = qel::json;
namespace p = qel::protocol;

template <class T, class Read, class ToValue>
void round_trip(std::string_view body, Read read, ToValue to_value) {
  auto record = read(body);
  if (!record) {
    QEL_FUZZ_CHECK(!record.error().message.empty() && record.error().line >= 1);
    return;
  }
  const std::string text = json::to_compact(to_value(*record));
  auto again = read(text);
  QEL_FUZZ_CHECK(again && *again == *record);
}

template <class T, class Read, class ToValue>
void list_round_trip(std::string_view body, Read read, ToValue to_value) {
  auto list = read(body);
  if (!list) return;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0:
      round_trip<p::NoteMetadata>(body, p::read_note_metadata, p::note_metadata_to_value);
      pretty_round_trip<p::NoteMetadata>(body, p::read_note_metadata, p::write_note_metadata_pretty);
      break;
    case 1: round_trip<p::BlockDto>(body, p::read_block_dto, p::block_dto_to_value); break;
    case 2:
      round_trip<p::BoardResponse>(body, p::read_board_response, p::board_response_to_value);
      pretty_round_trip<p::BoardResponse>(body, p::read_board_response, p::write_board_response_pretty);
      break;
    case 3:
      round_trip<p::JournalNoteResponse>(body, p::read_journal_note_response, p::journal_note_response_to_value);
      break;
    case 4: round_trip<p::DekResponse>(body, p::read_dek_response, p::dek_response_to_value); break;
    case 5: round_trip<p::InitLinkResponse>(body, p::read_init_link_response, p::init_link_response_to_value); break;
    case 6: round_trip<p::LinkInfoResponse>(body, p::read_link_info_response, p::link_info_response_to_value); break;
    case 7:
      round_trip<p::LinkStatusResponse>(body, p::read_link_status_response, p::link_status_response_to_value);
      break;
    case 8: list_round_trip<p::NoteMetadata>(body, p::read_note_metadata_list, p::note_metadata_to_value); break;
    case 9: list_round_trip<p::BlockDto>(body, p::read_block_dto_list, p::block_dto_to_value); break;
    case 10: list_round_trip<p::BoardResponse>(body, p::read_board_response_list, p::board_response_to_value); break;
    default:
      list_round_trip<p::JournalNoteResponse>(body, p::read_journal_note_response_list,
                                              p::journal_note_response_to_value);
      break;
  }
  return 0;
}
