// JSON value, writers and reader shared by the whole system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel::json {

class Value;
using Array = std::vector<Value>;

// An object holds each key once and keeps its keys sorted bytewise; printing
// and iteration walk them in that order whatever order they were inserted in.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;

  // Builds an object from members in any order; of a key given more than
  // once, the last value stays.
  static Object from_members(std::vector<Member> members);
  // The same, moving the members out of [first, last).
  static Object from_members(Member* first, Member* last);

  // Inserts or replaces the value of `key`.
  void insert_or_assign(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Defined below Value: clang instantiates the constexpr vector members
  // at once, and they need Value complete.
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(std::int64_t i) : v_(i) {}
  Value(unsigned u) : v_(std::uint64_t{u}) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_uint() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_uint() || is_int() || is_double(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  // Unchecked accessors: call only after the matching is_*().
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }

// ---- Writing ---------------------------------------------------------------

// A JSON string: quotes, the escapes \" \\ \b \t \n \f \r, \u00xx (lower-case
// hex) for other bytes below 0x20; everything else copied as it is.
void write_string(std::string& out, std::string_view text);
// Turns `text` into `head` followed by `text` as write_string writes it,
// reusing text's buffer: no second copy of a large text.
void wrap_string_in_place(std::string& text, std::string_view head);

// Inside another string: for answers that carry JSON text in a string
// member, written in one pass rather than written and then escaped.
//
// write_string without its quotes.
void write_string_content(std::string& out, std::string_view text);
// What write_string writes, escaped once more as string content: the same
// bytes that write_string_content would make of write_string's output.
void write_string_in_string(std::string& out, std::string_view text);
// The number of bytes write_string_in_string writes.
std::size_t string_in_string_size(std::string_view text);
// write_pretty's text, escaped as string content.
void write_pretty_in_string(std::string& out, const Value& v, int level = 0);

// Shortest round-trip decimal in the plain form for exponents -5..15, else
// mantissa "e" sign exponent; whole values end in ".0"; non-finite is null.
void write_f64(std::string& out, double v);
// As write_f64 for a 32-bit float, with the plain form for exponents -6..12.
void write_f32(std::string& out, float v);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);

// No white space anywhere, no final line feed.
void write_compact(std::string& out, const Value& v);
// Two-space indent, one member or element a line, "{}" and "[]" when empty,
// no final line feed. `level` is the nesting level of `v` itself.
void write_pretty(std::string& out, const Value& v, int level = 0);

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// What a value is, as reader messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "map", "sequence".
std::string describe_found(const Value& v);

// ---- Reading ---------------------------------------------------------------

// A reading failure: the message, and the line (from 1) and column (bytes
// within the line, 0 at its start) where it was detected.
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string text() const;
};

// Reads one complete JSON document into a value. Each array or object takes
// one level of `max_depth`; taking the last fails with "recursion limit
// exceeded". The reader needs no native stack per level, but values are
// printed and destroyed recursively: keep the allowance in the hundreds.
std::expected<Value, ReadError> parse(std::string_view bytes, std::size_t max_depth = 128);

}  // namespace qel::json
