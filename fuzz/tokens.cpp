// The token-file readers and the RFC 3339 reader on any text: they never
// crash; a stored record that reads back is written by the pretty writer as
// text that reads back to the same record; an instant of the years 1 to
// 9999 that reads formats as text that reads back to the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace host = qel::startup;

  if (auto stored = host::read_stored_tokens(text)) {
    const std::string written = host::write_stored_tokens_pretty(*stored);
    auto again = host::read_stored_tokens(written);
    QEL_FUZZ_CHECK(again && *again == *stored);
  }
  (void)host::read_refresh_response(text);
  const std::string_view trimmed = host::trim_unicode_whitespace(text);
  QEL_FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());

  // An offset can carry a text at the edges just outside the years 1 to 9999,
  // which the formatter does not cover.
  constexpr std::int64_t kYear1 = -62'135'596'800, kAfterYear9999 = 253'402'300'800;
  if (auto instant = host::parse_rfc3339(text);
      instant && instant->seconds >= kYear1 && instant->seconds < kAfterYear9999) {
    QEL_FUZZ_CHECK(instant->nanos <= 999'999'999);
    auto again = host::parse_rfc3339(host::format_rfc3339(*instant));
    QEL_FUZZ_CHECK(again && *again == *instant);
  }
  return 0;
}
