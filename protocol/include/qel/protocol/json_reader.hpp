// A one-pass pull reader over JSON bytes.
//
// Every read_* call skips leading white space (space, tab, line feed,
// carriage return), reads one token or value and returns false on failure.
// The first failure is kept (message and byte offset) and error() turns it
// into a ReadError with its line and column; callers just return false up
// the chain. Nothing recurses on the input: read_value(), check_value() and
// skip_value() are one walk with a small explicit stack (the same
// separators, the same messages as next_member()/next_element()); only
// read_value() and check_value() enforce the nesting allowance and the range
// of numbers, so that a skipped value may be of any depth and hold any
// number. The check_* calls fail exactly where the read_* calls fail, but
// keep nothing: a checked string is not copied, a checked value not built.
//
//   qel::json::Reader r(bytes);
//   std::string name;
//   if (!r.read_string(name) || !r.finish()) return std::unexpected(r.error());
//
// Records are read through the declarations of qel/protocol/record.hpp,
// which drive next_field()/next_element() below. offset() after peek() and
// after a read brackets a value's own text within the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/protocol/json.hpp"

namespace qel::json {

// The string values of more than `threshold` bytes (of token content) that
// read_value() leaves in the input instead of copying: the value read holds
// an empty placeholder for each, known by its buffer's address, until
// fill() decodes them from the input. The longest then takes the input's
// own buffer, decoded in place, so a line holding one large string needs
// no second buffer of that size.
class LongStrings {
 public:
  explicit LongStrings(std::size_t threshold) noexcept : threshold_(threshold) {}

  // Whether read_value() left any string in the input.
  bool empty() const noexcept { return tokens_.empty(); }
  // Gives the placeholders left in `root` their text from `input`, the text
  // that was read (its buffer is taken over when a placeholder is found).
  // Placeholders that the reading dropped (an object's repeated key) are
  // passed over.
  void fill(Value& root, std::string&& input);

 private:
  friend class Reader;
  struct Token {
    const char* placeholder;  // the placeholder's buffer
    std::size_t begin, end;   // the token's content within the input
  };
  std::size_t threshold_;
  std::vector<Token> tokens_;
};

class Reader {
 public:
  static constexpr int kEnd = -1;
  // The longest key that next_field() gives in full.
  static constexpr std::size_t kMaxFieldName = 64;

  explicit Reader(std::string_view bytes, std::size_t max_depth = 128) noexcept
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), depth_(max_depth) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- Cursor ----------------------------------------------------------------

  // Skips white space; the next byte, or kEnd at the end of the input.
  int peek() noexcept {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return c;
      ++p_;
    }
    return kEnd;
  }
  // Takes the byte that peek() returned.
  void bump() noexcept { ++p_; }
  // Bytes taken so far.
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

  // ---- Failures --------------------------------------------------------------

  // Records a failure located after the bytes taken so far. Returns false.
  bool fail(std::string_view message);
  // Records a failure at the byte under the cursor (that byte counts).
  bool fail_peek(std::string_view message);
  bool failed() const noexcept { return failed_; }
  // The first failure with its line (from 1) and column (bytes within the
  // line, 0 at its start).
  ReadError error() const;

  // Fails with "invalid type: {found}, expected {expected}", reading the
  // value under the cursor to describe it (objects and arrays are not read).
  bool fail_invalid_type(std::string_view expected);

  // ---- Nesting allowance -----------------------------------------------------

  // Takes one level; taking the last fails with "recursion limit exceeded".
  bool enter();
  void leave() noexcept { ++depth_; }

  // ---- Scalars ---------------------------------------------------------------

  // `expected` names the wanted type in "invalid type" messages.
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool check_string(std::string_view expected = "a string");
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  bool read_i32(std::int32_t& out, std::string_view expected = "i32");
  bool read_i64(std::int64_t& out, std::string_view expected = "i64");
  bool read_u64(std::uint64_t& out, std::string_view expected = "u64");
  bool read_f64(double& out, std::string_view expected = "f64");
  bool read_f32(float& out, std::string_view expected = "f32");
  // When the next value is null, takes it and sets `was_null`.
  bool read_null_if_present(bool& was_null);

  // ---- Whole values ----------------------------------------------------------

  // Any JSON value; each array and object takes one level of the allowance.
  bool read_value(Value& out);
  // As read_value, building nothing.
  bool check_value();
  // Any well-formed JSON value of any depth, dropped; uses no allowance and
  // takes numbers of any magnitude.
  bool skip_value();
  // After the document: only white space may follow ("trailing characters").
  bool finish();
  // From now on read_value() leaves long strings in the input (see
  // LongStrings); it reads and fails as before.
  void leave_long_strings(LongStrings& strings) noexcept { long_strings_ = &strings; }

  // ---- Objects and arrays (driven by record and list readers) ---------------

  // With the cursor on "{" or "[" (peeked): takes it and one level.
  bool begin_object() { return enter() && (bump(), true); }
  bool begin_array() { return enter() && (bump(), true); }

  // The next key of an object: 1 with `key` set (valid until the next read),
  // 0 at the closing brace (not taken), -1 on failure. `first` starts true.
  int next_member(bool& first, std::string_view& key);
  // As next_member, for keys compared only with names of at most
  // kMaxFieldName bytes: a key with escapes is decoded into a fixed buffer,
  // and one that decodes to more is checked to its end but given as some
  // kMaxFieldName + 1 bytes, which match no such name. `likely`, the name
  // expected next (ASCII with no quote, backslash or control), is taken at
  // once when it is there.
  int next_field(bool& first, std::string_view& key, std::string_view likely = {});
  // The colon after a key.
  bool read_colon();
  // The closing brace after next_member() or next_field() gave 0; gives the
  // level back.
  void end_object() noexcept {
    bump();
    leave();
  }

  // Whether another element follows: 1 yes (cursor on it), 0 at the closing
  // bracket (not taken), -1 on failure. `first` starts true.
  int next_element(bool& first);
  // Closes an array whose elements are all read: "]" or a failure (a comma
  // then "]" is "trailing comma", anything else "trailing characters").
  bool end_array();
  // The closing bracket after next_element() gave 0; gives the level back.
  void end_array_here() noexcept {
    bump();
    leave();
  }

 private:
  struct Number;
  // Where a string's text goes: nowhere, or the field name buffer (a
  // std::string is the third place).
  struct Discard {
    void clear() noexcept {}
    void append(const char*, std::size_t) noexcept {}
    void push_back(char) noexcept {}
  };
  struct FieldName {
    char bytes[kMaxFieldName + 1];
    std::size_t size = 0;  // may exceed the buffer: only counted then
    void clear() noexcept { size = 0; }
    void append(const char* p, std::size_t n) noexcept;
    void push_back(char c) noexcept { append(&c, 1); }
  };
  // A number under the cursor: its value into `n` when Keep, else only its
  // grammar checked, so that a dropped number may be of any magnitude.
  template <bool Keep>
  bool read_number(Number& n);
  bool read_ident(const char* rest);
  // A string's text after its opening quote into `out` (a std::string,
  // Discard or FieldName), or borrowed into `view` when it has no escapes.
  template <class Out>
  bool read_string_body(Out& out, std::string_view* view);
  template <class Int>
  bool read_integer(Int& out, std::string_view expected);
  // The separators and the key before the next member (next_member's
  // answers); the key goes to `out`, or to `view` when it can borrow.
  template <class Out>
  int member_step(bool& first, Out& out, std::string_view* view, std::string_view likely = {});
  // next_element's answers.
  int element_step(bool& first);
  // One whole value: built into `*out` (build), checked with the nesting
  // allowance and the range of numbers (check), or only its grammar checked
  // (skip).
  enum class Walk { build, check, skip };
  template <Walk M>
  bool walk(Value* out);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_;
  bool failed_ = false;
  std::size_t fail_offset_ = 0;
  std::string message_;
  std::string scratch_;
  FieldName field_name_;
  LongStrings* long_strings_ = nullptr;
};

}  // namespace qel::json
