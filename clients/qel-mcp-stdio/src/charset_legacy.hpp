// The part of decoding that each platform does its own way: the legacy
// (pre-Unicode) encodings, through iconv on Linux and through the system's
// code pages on Windows. charset.cpp keeps the labels and the Unicode
// decoders, shared by both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::host::detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, std::uint32_t code_point);

// The Encoding Standard's UTF-8 decoder: each maximal invalid subpart becomes
// one U+FFFD.
std::string decode_utf8(std::string_view in);

// A legacy encoding by the names each platform knows it by.
struct LegacyEncoding {
  const char* iconv_name;  // glibc's
  unsigned code_page;      // Windows's (28600 and the like where Windows has none)
  // The few bytes of 0x80-0x9F that the encoding leaves undefined are the C1
  // controls of the same value, as browsers take them (windows-125x).
  bool c1_holes;
};

// UTF-8 text of `in`: a byte that does not decode becomes U+FFFD and decoding
// goes on after it; a sequence cut short by the end becomes U+FFFD.
std::string decode_legacy(const LegacyEncoding& encoding, std::string_view in);

}  // namespace qel::host::detail
