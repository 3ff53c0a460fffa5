/*
 * Finds where a JSON value ends without parsing or checking it. skip_value looks at the first
 * byte. A quote is handled by string_end, an opening brace or bracket by a depth count over
 * structural bytes, and anything else as a scalar run. It returns the pointer just past the value,
 * or nullptr if the input runs out. string_end scans 16 bytes at a time with SSE2 when that is
 * available, and it steps over each backslash together with the byte after it. Leading whitespace
 * is not skipped.
 */
#include "qel/protocol/json_accepted.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::json::accepted {

namespace {

// Bytes that end a scalar (a number or a literal).
constexpr auto kScalarEnd = [] {
  // The lookup table is built at compile time and indexed by the byte taken as unsigned, so every
  // one of the 256 values has an entry.
  std::array<bool, 256> t{};
  for (const unsigned char c : {',', '}', ']', ' ', '\n', '\r', '\t', ':', '"', '{', '['}) t[c] = true;
  return t;
}();

// Bytes a container's walk stops at.
constexpr auto kStructural = [] {
  // Only quotes and the four bracket bytes matter to a container walk. Every other byte is skipped
  // with a single table lookup.
  std::array<bool, 256> t{};
  for (const unsigned char c : {'"', '{', '}', '[', ']'}) t[c] = true;
  return t;
}();

}  // namespace

// p must point just after the opening quote. The result points at the closing quote, or equals end
// if no quote is found. escaped is set to true as soon as any backslash is seen and is never
// reset, so the caller must set it to false first.
const char* string_end(const char* p, const char* end, bool& escaped) noexcept {
  for (;;) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Each bit of m marks a byte of the 16 that is a quote or a backslash, and the count of
      // trailing zeros gives the first one. If byte 5 is a quote, only bit 5 counts, and p moves
      // ahead by 5.
      const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)));
      if (m != 0) {
        p += __builtin_ctz(static_cast<unsigned>(m));
        goto found;
      }
      p += 16;
    }
#endif
    while (p != end && *p != '"' && *p != '\\') ++p;
  found:
    if (p == end || *p == '"') return p;
    // An escape: its second byte is never the end of the string.
    escaped = true;
    if (end - p < 2) return end;
    p += 2;
  }
}

// p must point at the first byte of the value, since whitespace is not skipped. Empty input
// returns nullptr.
const char* skip_value(const char* p, const char* end) noexcept {
  if (p == end) return nullptr;
  const char c = *p;
  bool escaped = false;
  if (c == '"') {
    // On success the result points just past the closing quote.
    const char* q = string_end(p + 1, end, escaped);
    return q == end ? nullptr : q + 1;
  }
  if (c == '{' || c == '[') {
    // The depth starts at 0 and becomes 1 at the opening byte itself. For [1,{}] the depth goes 1,
    // 2, 1, 0 and the function returns just past the final ]. A closing byte of either kind lowers
    // the depth.
    std::size_t depth = 0;
    for (; p != end; ++p) {
      const char b = *p;
      if (!kStructural[static_cast<unsigned char>(b)]) continue;
      if (b == '"') {
        // Brackets inside strings must not change the depth, so each string is skipped whole. p
        // then rests on its closing quote, and the loop's ++p moves past it.
        p = string_end(p + 1, end, escaped);
        if (p == end) return nullptr;
      } else if (b == '{' || b == '[') {
        ++depth;
      } else if (--depth == 0) {
        return p + 1;
      }
    }
    return nullptr;
  }
  // A scalar runs until a byte in kScalarEnd or the end of input. For true, the result points at
  // the comma. An empty run, such as a value starting with a comma, gives nullptr.
  const char* q = p;
  while (q != end && !kScalarEnd[static_cast<unsigned char>(*q)]) ++q;
  return q == p ? nullptr : q;
}

}  // namespace qel::json::accepted
