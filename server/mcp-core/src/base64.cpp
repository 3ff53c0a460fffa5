#include "mcp_core/base64.hpp"

#include <array>
#include <cstddef>

namespace qel::core {
namespace {

constexpr std::int8_t kNotDigit = -1;

constexpr std::array<std::int8_t, 256> make_digit_table() {
  std::array<std::int8_t, 256> t{};
  t.fill(kNotDigit);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  // Only inner "=" are still there when digits are looked up.
  t['='] = 0;
  return t;
}

constexpr auto kDigits = make_digit_table();

std::unexpected<std::string> invalid() { return std::unexpected(std::string("invalid base64 char")); }

// The digits that count: a run of "=" at the very end is dropped.
std::size_t digits_in(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == '=') --n;
  return n;
}

// The bytes that `n` digits decode to.
std::size_t decoded_size(std::size_t n) { return n / 4 * 3 + n % 4 * 3 / 4; }

// Decodes the `n` digits at `in` (n % 4 != 1) to `out`, which may be `in`
// itself: each group is read whole before its fewer bytes are written.
// False at a byte that is no digit.
bool decode_digits(const char* in, std::size_t n, char* out) {
  for (std::size_t pos = 0; pos < n; pos += 4) {
    const std::size_t len = n - pos < 4 ? n - pos : 4;
    std::uint32_t d[4] = {};
    for (std::size_t k = 0; k < len; ++k) {
      const std::int8_t v = kDigits[static_cast<unsigned char>(in[pos + k])];
      if (v == kNotDigit) return false;
      d[k] = static_cast<std::uint32_t>(v);
    }
    *out++ = static_cast<char>(d[0] << 2 | d[1] >> 4);
    if (len >= 3) *out++ = static_cast<char>(d[1] << 4 | d[2] >> 2);
    if (len == 4) *out++ = static_cast<char>(d[2] << 6 | d[3]);
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  const std::size_t n = digits_in(text);
  std::string out;
  if (n == 0) return out;
  // A last group of one digit carries fewer than eight bits.
  if (n % 4 == 1) return invalid();
  bool ok = true;
  // Exactly the length of the result. The size given to the callback is
  // not used: g++ 12's library passes the capacity it grew to instead.
  const std::size_t size = decoded_size(n);
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    ok = decode_digits(text.data(), n, p);
    return ok ? size : 0;
  });
  if (!ok) return invalid();
  return out;
}

std::expected<void, std::string> decode_base64_in_place(std::string& text) {
  const std::size_t n = digits_in(text);
  if (n % 4 == 1) return invalid();
  if (!decode_digits(text.data(), n, text.data())) return invalid();
  text.resize(decoded_size(n));
  return {};
}

}  // namespace qel::core
