// What the catalogue reader tests share: each readable record's reader held
// to its catalogue entry. The check itself is compiled once (in
// catalogue_reader_check.cpp) over a reader whose type is left behind, and
// the table of records is cut into several test files, so that what each
// record costs to compile (its reader and value writer) is spread over files
// that compile side by side.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qel/protocol/catalogue_records.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::protocol::catalogue::test {

inline constexpr std::string_view kUuidText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct ReaderUnderTest {
  std::string_view name;  // the record's catalogue name
  std::string expected_text;
  std::vector<std::string_view> keys;  // in declaration order
  // The compact text of the JSON value of the record read from `body`, or
  // the reader's failure.
  std::expected<std::string, json::ReadError> (*read)(std::string_view body);
};

template <class T>
ReaderUnderTest reader_of(std::string_view name) {
  return ReaderUnderTest{name,
                         expected_text<T>(),
                         {Codec<T>::keys.begin(), Codec<T>::keys.end()},
                         [](std::string_view body) -> std::expected<std::string, json::ReadError> {
                           auto r = read_json<T>(body);
                           if (!r) return std::unexpected(r.error());
                           return json::to_compact(to_json_value(*r));
                         }};
}

// Checks a record's reader against its catalogue entry: same name in its
// messages, same members in the same order, the schema's required members
// required, its nullable members accepting null and no others.
void check_reader_agrees_with_catalogue(const ReaderUnderTest& reader);

template <class T>
struct Named {
  using type = T;
  std::string_view name;
};

// Checks every record of a table of Named<T> entries.
template <class... T>
void check_readers(const Named<T>&... records) {
  (check_reader_agrees_with_catalogue(reader_of<T>(records.name)), ...);
}

}  // namespace qel::protocol::catalogue::test
