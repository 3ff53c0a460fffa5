// What charset.cpp shares with the decoders of the legacy (pre-Unicode)
// encodings: the single-byte ones from one table on every platform
// (charset_indexes.cpp), the multi-byte ones each platform's own way, through
// iconv on Linux and through the system's code pages on Windows. charset.cpp
// keeps the labels and the Unicode decoders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel/protocol/utf8.hpp"

namespace qel::charset::detail {

using utf8::kReplacement;

// The Encoding Standard's UTF-8 decoder: each maximal invalid subpart becomes
// one U+FFFD.
std::string decode_utf8(std::string_view in);

// The code points of bytes 0x80-0xFF; a byte that maps to nothing is U+FFFD.
using SingleByteIndex = std::array<std::uint16_t, 128>;

// The index of a single-byte encoding by its Encoding Standard name, or null
// for any other encoding.
const SingleByteIndex* single_byte_index(std::string_view encoding);

// A multi-byte legacy encoding by the names each platform knows it by.
struct LegacyEncoding {
  const char* iconv_name;  // glibc's
  unsigned code_page;      // Windows's
};

// UTF-8 text of `in`: a byte that does not decode becomes U+FFFD and decoding
// goes on after it; a sequence cut short by the end becomes U+FFFD.
std::string decode_legacy(const LegacyEncoding& encoding, std::string_view in);

}  // namespace qel::charset::detail
