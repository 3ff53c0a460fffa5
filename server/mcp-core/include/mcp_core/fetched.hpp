// What a record operation answers: the record (or list of records) itself,
// or the JSON text the service sent it as, already checked to read as one.
// The tool's text is written straight from such a text, so that no tree of
// records is built for a large answer; a fake backend answers the value.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "qel/protocol/record.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::core {

template <class T>
class Fetched {
 public:
  Fetched() = default;
  Fetched(T value) : held_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)

  // `body` is a text that check_json<T> accepts.
  static Fetched checked_body(std::string body) { return Fetched(std::move(body), 0); }

  // The text, when the answer is one.
  const std::string* body() const { return std::get_if<1>(&held_); }
  std::string take_body() && { return std::move(std::get<1>(held_)); }

  // The value, read from the text the first time when the answer is one.
  // A checked text always reads; only memory can run out (std::bad_alloc).
  T& value() {
    if (held_.index() == 1) {
      auto read = protocol::read_json<T>(std::get<1>(held_));
      if (!read) throw std::logic_error("a checked body did not read: " + read.error().text());
      held_.template emplace<0>(std::move(*read));
    }
    return std::get<0>(held_);
  }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }

 private:
  Fetched(std::string body, int) : held_(std::in_place_index<1>, std::move(body)) {}

  std::variant<T, std::string> held_;
};

}  // namespace qel::core
