// The error-body decoder on any Content-Type and body: it never crashes and
// always gives valid UTF-8, whatever the charset and the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qel_charset/charset.hpp"

namespace {

// Content-Types picked by the second input byte: many charset labels, a quoted one, an unknown one
// and a type with no charset parameter at all.
const char* const kTypes[] = {
    "text/plain; charset=utf-8",       "text/html; charset=windows-1252",
    "text/plain; charset=iso-8859-2",  "text/plain; charset=koi8-r",
    "text/plain; charset=shift_jis",   "text/plain; charset=euc-jp",
    "text/plain; charset=gbk",         "text/plain; charset=gb18030",
    "text/plain; charset=big5",        "text/plain; charset=euc-kr",
    "text/plain; charset=iso-2022-jp", "text/plain; charset=utf-16le",
    "text/plain; charset=utf-16be",    "text/plain; charset=x-user-defined",
    "text/plain; charset=replacement", "application/json",
    "text/plain; charset=\"UTF-16\"",  "text/plain; charset=bogus",
    "text/plain; charset=macintosh",   "text/plain; charset=windows-874",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes steer the run and are not part of the body: data[0] chooses where the
  // Content-Type comes from, and data[1] picks the table entry.
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::optional<std::string> content_type;
  std::string_view body = rest;
  // Below 0xF0 the type is kTypes[data[1] % 20]; for example data[1] = 45 gives index 5, the
  // euc-jp entry, and the whole rest is the body.
  if (data[0] < 0xF0) {
    content_type = kTypes[data[1] % std::size(kTypes)];
  } else {
    // A Content-Type of the input's own: the first line.
    const std::size_t nl = rest.find('\n');
    content_type = std::string(rest.substr(0, nl));
    // Without a newline the whole rest is the type (substr with npos) and the body is empty.
    body = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // 0xEF lies below 0xF0, so it first takes a table entry and then drops it, sending the decoder a
  // body with no Content-Type.
  if (data[0] == 0xEF) content_type.reset();
  (void)qel::charset::content_type_charset(content_type ? *content_type : "");
  // The same optional is passed on, so an absent type reaches decode_body_text as absent rather
  // than as an empty text.
  const std::string text = qel::charset::decode_body_text(content_type, body);
  QEL_FUZZ_CHECK(fuzz_valid_utf8(text));
  return 0;
}
