/*
 * A JSON reader that walks a byte range with the cursor `p_` and checks the grammar as it goes.
 * Each read method either stores what it found or records the first failure (message and byte
 * offset) and returns false, so callers stop at the first false. Numbers and strings go through
 * read_number and read_string_body, which are templates on `Keep`: with false they check the
 * grammar and build nothing. walk reads whole values with its own stack of frames rather than by
 * recursion, and only kept values draw on the depth budget through enter and leave. error() turns
 * the failure offset into a line and column.
 */
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qel/protocol/ascii.hpp"
#include "qel/protocol/json.hpp"
#include "qel/protocol/json_reader.hpp"
#include "qel/protocol/utf8.hpp"

namespace qel::json {

namespace {

using ascii::is_digit;

// Bytes that end the plain run of a string: quote, backslash, controls and
// the start of a multi-byte character (validated on its own).
constexpr auto kStringStop = [] {
  // True for bytes 0x00–0x1F, 0x80–0xFF, the quote and the backslash; the byte-by-byte tail of
  // read_string_body stops at these.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Multiplying a byte by kOnes copies it into all eight lanes of a word (kOnes * '"' puts 0x22 in
// every byte); kHighs selects the top bit of every byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Lowest set high bit marks the first byte that needs attention; bits above
// it may be spurious, which is fine since only the lowest is used.
inline std::uint64_t string_stops(std::uint64_t w) {
  // XOR with the copied quote leaves a zero byte exactly where `w` holds a quote; the (x - ones) &
  // ~x test below then sets the high bit of such a zero byte.
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t zero_q = (q - kOnes) & ~q;
  const std::uint64_t zero_b = (b - kOnes) & ~b;
  // Sets the high bit of bytes below 0x20: for 0x0A, 0x0A - 0x20 borrows to 0xEA, and 0xEA & ~0x0A
  // = 0xE0; for 0x41, 0x21 & 0xBE = 0x20 has no high bit. `~w` drops bytes of 0x80 and up, so
  // OR-ing in `w` marks those instead.
  const std::uint64_t ctl = (w - kOnes * 0x20) & ~w;
  return (zero_q | zero_b | ctl | w) & kHighs;
}

// Whether a number that from_chars found out of range is too large (rather
// than too small): the decimal exponent of its first non-zero digit is
// positive. `s` is a valid JSON number.
bool exceeds_range(const char* s, const char* end) {
  // Works out the decimal exponent of the first non-zero digit, int_len - 1 - first_nonzero + exp.
  // For "1e400" that is 1 - 1 - 0 + 400 = 400 > 0, too large; for "0.001e-400" the digits are
  // 0,0,0,0,1 and it is 1 - 1 - 4 - 400 < 0, too small.
  if (*s == '-') ++s;
  std::int64_t int_len = 0;
  std::int64_t first_nonzero = -1;  // index among all mantissa digits
  std::int64_t index = 0;
  for (; s != end && is_digit(*s); ++s, ++index, ++int_len)
    if (first_nonzero < 0 && *s != '0') first_nonzero = index;
  if (s != end && *s == '.') {
    for (++s; s != end && is_digit(*s); ++s, ++index)
      if (first_nonzero < 0 && *s != '0') first_nonzero = index;
  }
  // Every mantissa digit is zero: the value is zero and cannot be too large.
  if (first_nonzero < 0) return false;
  std::int64_t exp = 0;
  if (s != end && (*s | 0x20) == 'e') {
    ++s;
    bool neg = false;
    // A valid number has at least one exponent digit, so reading `*s` after the `e` stays in
    // range.
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    for (; s != end; ++s)
      if (exp < 1'000'000'000) exp = exp * 10 + (*s - '0');
    if (neg) exp = -exp;
  }
  return int_len - 1 - first_nonzero + exp > 0;
}

}  // namespace

// A parsed number: `kind` tells which of `u`, `i` or `d` holds it, and `text` spans the literal in
// the input.
struct Reader::Number {
  enum Kind { kU64, kI64, kF64 } kind = kU64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  // An integer literal beyond 64 bits: `d` is its nearest float.
  bool big_integer = false;
  std::string_view text;

  // Names the number for an error message, such as "integer `42`"; a float is printed with the
  // shortest digits of `d`, not with its literal text.
  std::string describe() const {
    std::string s;
    switch (kind) {
      case kU64:
        s = "integer `";
        write_u64(s, u);
        break;
      case kI64:
        s = "integer `";
        write_i64(s, i);
        break;
      case kF64:
        s = "floating point `";
        write_f64(s, d);
        break;
    }
    s.push_back('`');
    return s;
  }
};

// ---- Failures ----------------------------------------------------------------

bool Reader::fail(std::string_view message) {
  // Only the first failure is kept, and later calls change nothing. Returning false lets a caller
  // write `return fail(...)`.
  if (!failed_) {
    failed_ = true;
    message_.assign(message);
    fail_offset_ = offset();
  }
  return false;
}

bool Reader::fail_peek(std::string_view message) {
  if (!failed_) {
    failed_ = true;
    message_.assign(message);
    // Unless at end of input, the reported position is one past offset(), as if the byte that does
    // not fit had been read.
    fail_offset_ = p_ == end_ ? offset() : offset() + 1;
  }
  return false;
}

ReadError Reader::error() const {
  ReadError e;
  e.message = message_;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < fail_offset_; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column = fail_offset_ - line_start;
  return e;
}

bool Reader::enter() {
  // `depth_` is the nesting budget left; opening fails once it is down to 1. Each successful enter
  // needs a matching leave().
  if (depth_ <= 1) return fail_peek("recursion limit exceeded");
  --depth_;
  return true;
}

// ---- Tokens ------------------------------------------------------------------

bool Reader::read_ident(const char* rest) {
  // The caller has already taken the first letter; `rest` is what must follow. A mismatched byte
  // is consumed before the failure, so the error points past it.
  for (; *rest; ++rest) {
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_++ != *rest) return fail("expected ident");
  }
  return true;
}

// Checks the number grammar: optional '-', then '0' or a non-zero digit run, an optional fraction
// and an optional exponent. With `Keep` it also works out the value: a u64, an i64 for a negative
// number, or a double otherwise.
template <bool Keep>
bool Reader::read_number(Number& n) {
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    // A lone '-' at end of input.
    if (++p_ == end_) return fail("EOF while parsing a value");
  }
  std::uint64_t mant = 0;
  bool overflow = false;
  const auto c = static_cast<unsigned char>(*p_);
  if (c == '0') {
    // A leading zero followed by a digit, as in "01", is rejected.
    if (++p_ != end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (is_digit(c)) {
    ++p_;
    if constexpr (Keep) {
      mant = c - '0';
      // 19 digits always fit; check only beyond.
      const char* safe = end_ - p_ > 18 ? p_ + 18 : end_;
      while (p_ != safe && is_digit(*p_)) mant = mant * 10 + static_cast<unsigned>(*p_++ - '0');
      while (p_ != end_ && is_digit(*p_)) {
        const unsigned d = static_cast<unsigned>(*p_++ - '0');
        // mant * 10 + d fits in u64 exactly when mant <= (max - d) / 10. After an overflow the
        // remaining digits are still consumed, and the literal is then read as a double.
        if (overflow || mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          mant = mant * 10 + d;
      }
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
  } else {
    // The byte that cannot start a number is consumed, so the error column lands after it.
    ++p_;
    return fail("invalid number");
  }
  bool is_float = false;
  if (p_ != end_ && *p_ == '.') {
    is_float = true;
    // A fraction needs at least one digit: "1." fails here.
    if (++p_ == end_) return fail_peek("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ | 0x20) == 'e') {
    is_float = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    // "1e" or "1e+" at end of input.
    if (p_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  // A skipped number is checked for its grammar alone: no magnitude is out of
  // range for a value that nobody reads.
  if constexpr (!Keep) return true;
  n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  if (!is_float && !overflow) {
    if (!neg) {
      n.kind = Number::kU64;
      n.u = mant;
      return true;
    }
    // A negative integer fits in i64 when its magnitude is at most 2^63. ~mant + 1 negates in
    // unsigned arithmetic: mant = 5 gives ...FFFB, which is -5, and mant = 2^63 gives INT64_MIN.
    // "-0" lands here as i64 zero.
    if (mant <= (std::uint64_t{1} << 63)) {
      n.kind = Number::kI64;
      n.i = static_cast<std::int64_t>(~mant + 1);
      return true;
    }
  }
  n.kind = Number::kF64;
  // Set for an integer literal that did not fit: a positive one above u64, or a negative one below
  // INT64_MIN.
  n.big_integer = !is_float;
  double d = 0;
  const auto r = std::from_chars(start, p_, d);
  // from_chars reports out of range both for overflow and underflow. Only overflow fails;
  // underflow becomes zero with the literal's sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (exceeds_range(start, p_)) return fail("number out of range");
    d = neg ? -0.0 : 0.0;
  }
  n.d = d;
  return true;
}

// Reads a string whose opening quote has been consumed, up to and including its closing quote.
// With `view` set, a string without escapes is borrowed: `view` points into the input and `out` is
// left alone. At the first escape it switches to copying into `out`, and `view` then points at
// `out`. With no `view`, everything is copied. Without `Keep`, it only checks the string.
template <bool Keep>
bool Reader::read_string_body(std::string& out, std::string_view* view) {
  const char* run = p_;
  bool into_out = !view;  // `out` is the destination (else try to borrow)
  if (Keep && into_out) out.clear();
  for (;;) {
    {
      // The scan keeps its cursor in a register.
      const char* p = p_;
#if defined(__SSE2__)
      // SSE2 path: checks 16 bytes per step.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i space = _mm_set1_epi8(0x20);
      while (end_ - p >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A signed compare with 0x20 catches controls and, as negative
        // bytes, everything from 0x80 up.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                          _mm_cmplt_epi8(w, space));
        if (const int m = _mm_movemask_epi8(stop)) {
          // The lowest mask bit is the index of the first byte that stops the run.
          p += __builtin_ctz(static_cast<unsigned>(m));
          goto found;
        }
        p += 16;
      }
#endif
      // Eight bytes per step without SSE2; the lowest marked high bit, shifted right by three, is
      // the byte index of the first stop in the word as loaded.
      while (end_ - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t m = string_stops(w)) {
          p += __builtin_ctzll(m) >> 3;
          goto found;
        }
        p += 8;
      }
      while (p != end_ && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
    found:
      p_ = p;
    }
    // The input ended before the closing quote.
    if (p_ == end_) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if constexpr (Keep) {
        if (!into_out) {
          *view = std::string_view(run, static_cast<std::size_t>(p_ - run));
        } else {
          out.append(run, static_cast<std::size_t>(p_ - run));
          if (view) *view = out;
        }
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if constexpr (Keep) {
        if (!into_out) {
          // First escape while borrowing: `run` still starts at the opening quote, so `out` takes
          // everything read so far.
          out.clear();
          into_out = true;
        }
        out.append(run, static_cast<std::size_t>(p_ - run));
      }
      if (++p_ == end_) return fail("EOF while parsing a string");
      const char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          if constexpr (Keep) out.push_back(e);
          break;
        case 'b':
          if constexpr (Keep) out.push_back('\b');
          break;
        case 'f':
          if constexpr (Keep) out.push_back('\f');
          break;
        case 'n':
          if constexpr (Keep) out.push_back('\n');
          break;
        case 'r':
          if constexpr (Keep) out.push_back('\r');
          break;
        case 't':
          if constexpr (Keep) out.push_back('\t');
          break;
        case 'u': {
          // Always takes four characters, even after a bad hex digit, and then fails; `h & 15`
          // keeps a bad digit's -1 from spreading into `v`.
          auto hex4 = [this](std::uint32_t& v) {
            if (end_ - p_ < 4) {
              p_ = end_;
              return fail("EOF while parsing a string");
            }
            v = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
              const int h = ascii::hex_value(p_[k]);
              ok = ok && h >= 0;
              v = v << 4 | static_cast<std::uint32_t>(h & 15);
            }
            p_ += 4;
            return ok || fail("invalid escape");
          };
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate with no high surrogate before it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (const char want : {'\\', 'u'}) {
              if (p_ == end_) return fail("EOF while parsing a string");
              if (*p_++ != want) return fail("unexpected end of hex escape");
            }
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if constexpr (Keep) utf8::append(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
      // A new plain run starts after the escape.
      run = p_;
      continue;
    }
    // A raw control byte inside a string is an error.
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A multi-byte character, checked on its own.
    const utf8::Step ch = utf8::decode(p_, end_);
    // Length zero means the sequence did not decode: `cut_short` means the input ended inside it
    // and is reported as EOF. The bytes stay in the current run and are copied with it.
    if (ch.length == 0) {
      if (!ch.cut_short) return fail_peek("invalid unicode code point");
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    p_ += ch.length;
  }
}

// ---- Scalars -----------------------------------------------------------------

bool Reader::fail_invalid_type(std::string_view expected) {
  // Reads the value that was not expected only so the message can name it, as in "invalid type:
  // boolean `true`, expected ...". Scalars are consumed, and a grammar error inside one wins over
  // the type message. Containers are named and not consumed.
  std::string found;
  const int c = peek();
  switch (c) {
    case kEnd: return fail_peek("EOF while parsing a value");
    case 'n':
      bump();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      bump();
      // The string is copied into scratch_ only to quote it in the message.
      if (!read_string_body<true>(scratch_, nullptr)) return false;
      found = "string ";
      write_string(found, scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!read_number<true>(n)) return false;
      found = n.describe();
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail(message);
}

// Always copies into `out`; nothing is borrowed.
bool Reader::read_string(std::string& out, std::string_view expected) {
  if (peek() != '"') return fail_invalid_type(expected);
  bump();
  return read_string_body<true>(out, nullptr);
}

// `out` is set before the rest of the word is checked, so it holds the guess even if read_ident
// fails.
bool Reader::read_bool(bool& out, std::string_view expected) {
  const int c = peek();
  if (c == 't') {
    bump();
    out = true;
    return read_ident("rue");
  }
  if (c == 'f') {
    bump();
    out = false;
    return read_ident("alse");
  }
  return fail_invalid_type(expected);
}

// `was_null` only says the next byte was 'n'; if "ull" does not follow, the call fails.
bool Reader::read_null_if_present(bool& was_null) {
  was_null = peek() == 'n';
  if (!was_null) return true;
  bump();
  return read_ident("ull");
}

// Reads an integer into `Int`, with the same message wording for each width. A value out of range,
// as in read_i32 on "3000000000", gives "invalid value: integer `3000000000`, expected ...".
template <class Int>
bool Reader::read_integer(Int& out, std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
  Number n;
  if (!read_number<true>(n)) return false;
  auto invalid_value = [&](std::string_view literal) {
    std::string message = "invalid value: integer `";
    message += literal;
    message += "`, expected ";
    message += expected;
    return fail(message);
  };
  switch (n.kind) {
    case Number::kU64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return invalid_value(n.text);
      out = static_cast<Int>(n.u);
      return true;
    // kI64 comes only from a negative literal, so it is never positive and only the lower bound
    // needs a check.
    case Number::kI64:
      if constexpr (std::is_unsigned_v<Int>) {
        return invalid_value(n.text);
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return invalid_value(n.text);
        out = static_cast<Int>(n.i);
        return true;
      }
    case Number::kF64:
      // A huge integer literal is an invalid value; a real fraction or exponent literal is an
      // invalid type.
      if (n.big_integer) return invalid_value(n.text);
      return fail("invalid type: " + n.describe() + ", expected " + std::string(expected));
  }
  return false;
}

bool Reader::read_i32(std::int32_t& out, std::string_view expected) { return read_integer(out, expected); }
bool Reader::read_i64(std::int64_t& out, std::string_view expected) { return read_integer(out, expected); }
bool Reader::read_u64(std::uint64_t& out, std::string_view expected) { return read_integer(out, expected); }

bool Reader::read_f64(double& out, std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
  Number n;
  if (!read_number<true>(n)) return false;
  switch (n.kind) {
    case Number::kU64: out = static_cast<double>(n.u); break;
    // "-0" is read as i64 zero, so the sign in the text restores -0.0.
    case Number::kI64: out = n.i == 0 && n.text[0] == '-' ? -0.0 : static_cast<double>(n.i); break;
    case Number::kF64: out = n.d; break;
  }
  return true;
}

// Reads as a double, then narrows to float.
bool Reader::read_f32(float& out, std::string_view expected) {
  double d = 0;
  if (!read_f64(d, expected)) return false;
  out = static_cast<float>(d);
  return true;
}

// ---- Objects and arrays ------------------------------------------------------

// Inlined into the walker, where it runs once per member.
template <bool Keep>
[[gnu::always_inline]] inline int Reader::member_step(bool& first, std::string& out, std::string_view* view) {
  int c = peek();
  // '}' is checked before the comma, so "{}" and the end after a member both close; a '}' right
  // after a comma is a trailing comma.
  if (c == '}') return 0;
  if (c == kEnd) return fail_peek("EOF while parsing an object"), -1;
  if (!first) {
    if (c != ',') return fail_peek("expected `,` or `}`"), -1;
    bump();
    c = peek();
  } else {
    first = false;
  }
  if (c == '"') {
    bump();
    return read_string_body<Keep>(out, view) ? 1 : -1;
  }
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c == kEnd) return fail_peek("EOF while parsing a value"), -1;
  return fail_peek("key must be a string"), -1;
}

// `key` borrows the input when the key has no escapes and points at scratch_ otherwise, so it
// lasts only until the next string read.
int Reader::next_member(bool& first, std::string_view& key) { return member_step<true>(first, scratch_, &key); }

bool Reader::read_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == kEnd) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Returns 1 when a value should follow at the cursor, 0 at a ']' that is left in place, and -1 on
// failure.
[[gnu::always_inline]] inline int Reader::element_step(bool& first) {
  int c = peek();
  if (c == ']') return 0;
  if (c == kEnd) return fail_peek("EOF while parsing a list"), -1;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_peek("expected `,` or `]`"), -1;
  bump();
  c = peek();
  if (c == ']') return fail_peek("trailing comma"), -1;
  if (c == kEnd) return fail_peek("EOF while parsing a value"), -1;
  return 1;
}

int Reader::next_element(bool& first) { return element_step(first); }

// When an array must end here, a following ',' is named a trailing comma if ']' comes next, and
// trailing characters otherwise.
bool Reader::end_array() {
  int c = peek();
  if (c == ']') {
    end_array_here();
    return true;
  }
  if (c == ',') {
    bump();
    c = peek();
    return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == kEnd) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// After the top-level value only the end of input may follow.
bool Reader::finish() { return peek() == kEnd || fail_peek("trailing characters"); }

// ---- Whole values ------------------------------------------------------------

namespace {

// One open container of the walk. Frames that keep values also keep their
// buffers for the next container at the same depth.
template <bool Keep>
struct WalkFrame {
  bool object = false;
  bool first = true;
};

// Frames that keep values hold the items gathered so far and the pending key. These buffers stay
// allocated when the frame is reused at the same depth.
template <>
struct WalkFrame<true> {
  bool object = false;
  bool first = true;
  Array elements;
  std::vector<Object::Member> members;
  std::string key;
};

}  // namespace

// Reads one whole value without recursion. The outer loop starts a value: a scalar is read in
// full, and a bracket pushes a frame. The inner loop hands each finished value to the top frame
// and asks that frame for its next item, closing frames that end, until a new value must be read
// or the stack is empty.
template <bool Keep>
bool Reader::walk(Value* result) {
  // The stack never shrinks; `depth` counts the live frames, and frames above it wait for reuse.
  std::vector<WalkFrame<Keep>> stack;
  std::size_t depth = 0;
  for (;;) {
    // A value starts here: a scalar ends at once, a container opens.
    [[maybe_unused]] std::conditional_t<Keep, Value, char> v{};
    bool opened = false;
    const int c = peek();
    switch (c) {
      case kEnd: return fail_peek("EOF while parsing a value");
      case 'n':
        bump();
        if (!read_ident("ull")) return false;
        break;
      case 't':
        bump();
        if (!read_ident("rue")) return false;
        if constexpr (Keep) v = Value(true);
        break;
      case 'f':
        bump();
        if (!read_ident("alse")) return false;
        if constexpr (Keep) v = Value(false);
        break;
      case '"':
        bump();
        if constexpr (Keep) {
          std::string s;
          if (!read_string_body<true>(s, nullptr)) return false;
          v = Value(std::move(s));
        } else {
          if (!read_string_body<false>(scratch_, nullptr)) return false;
        }
        break;
      case '[':
      case '{': {
        // Only kept values take levels: a skipped value may be of any depth.
        if constexpr (Keep) {
          // Skipping draws nothing from the depth budget, since the explicit stack needs no call
          // depth.
          if (!enter()) return false;
        }
        bump();
        // Reuses a frame left from an earlier container at this depth, or adds one.
        if (depth == stack.size()) stack.emplace_back();
        WalkFrame<Keep>& f = stack[depth++];
        f.object = c == '{';
        f.first = true;
        if constexpr (Keep) {
          f.elements.clear();
          f.members.clear();
        }
        opened = true;
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek("expected value");
        Number n;
        if (!read_number<Keep>(n)) return false;
        if constexpr (Keep) {
          switch (n.kind) {
            case Number::kU64: v = Value(n.u); break;
            case Number::kI64: v = Value(n.i); break;
            case Number::kF64: v = Value(n.d); break;
          }
        }
      }
    }
    // Hand a finished value to its container and ask the container for its
    // next item, closing those that end.
    for (;;) {
      // No open container: this value is the result.
      if (depth == 0) {
        if constexpr (Keep) *result = std::move(v);
        return true;
      }
      WalkFrame<Keep>& f = stack[depth - 1];
      int k;
      if (f.object) {
        if constexpr (Keep) {
          // `opened` means the value just started is the new container itself, so there is nothing
          // yet to add. Otherwise the key read last, held in f.key, is paired with `v`.
          // member_step then clears f.key and writes the next key into it, since `view` is null.
          if (!opened) f.members.emplace_back(std::move(f.key), std::move(v));
          k = member_step<true>(f.first, f.key, nullptr);
        } else {
          k = member_step<false>(f.first, scratch_, nullptr);
        }
        // The colon is read right after its key, before the outer loop reads the value.
        if (k > 0 && !read_colon()) return false;
      } else {
        if constexpr (Keep) {
          if (!opened) f.elements.push_back(std::move(v));
        }
        k = element_step(f.first);
      }
      // Only the first pass after opening skips the append; closed containers passed upward are
      // added.
      opened = false;
      if (k < 0) return false;
      if (k > 0) break;
      // k == 0: consume the closing bracket.
      bump();
      if constexpr (Keep) {
        // Balances the enter() made when this container opened.
        leave();
        if (f.object) {
          // from_members moves the members out of the frame, sorts them and keeps the last of any
          // duplicate keys; the frame's vector keeps its capacity.
          v = Value(Object::from_members(f.members.data(), f.members.data() + f.members.size()));
        } else {
          // Exactly sized: the frame's buffer stays for reuse.
          Array a;
          a.reserve(f.elements.size());
          for (auto& e : f.elements) a.push_back(std::move(e));
          v = Value(std::move(a));
        }
      }
      // Pops the frame; the loop then hands the closed container, now in `v`, to its parent.
      --depth;
    }
  }
}

// Checks one value of any depth and builds nothing.
bool Reader::skip_value() { return walk<false>(nullptr); }

bool Reader::read_value(Value& out) { return walk<true>(&out); }

// Reads one value and requires the input to end after it; either failure becomes the ReadError
// with line and column.
std::expected<Value, ReadError> parse(std::string_view bytes, std::size_t max_depth) {
  Reader r(bytes, max_depth);
  Value v;
  if (!r.read_value(v) || !r.finish()) return std::unexpected(r.error());
  return v;
}

}  // namespace qel::json
