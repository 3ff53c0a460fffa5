// The multi-byte legacy encodings through the system's code pages
// (MultiByteToWideChar), ISO-2022-JP by its escape sequences here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <cstdint>

#include "charset_legacy.hpp"

namespace qel::charset::detail {
namespace {

constexpr unsigned kGb18030 = 54936;
constexpr unsigned kGbk = 936;
constexpr unsigned kIso2022Jp = 50220;
constexpr unsigned kEucJp = 20932;

// The longest sequence of any code page used here (GB18030's four bytes).
constexpr std::size_t kLongestSequence = 4;

void append_utf16(std::string& out, const wchar_t* units, int count) {
  for (int i = 0; i < count; ++i) {
    const std::uint32_t u = static_cast<std::uint16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const std::uint32_t v = static_cast<std::uint16_t>(units[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF)
      out.append(kReplacement);
    else
      utf8::append(out, u);
  }
}

// Appends `in` decoded whole; false (and nothing appended) when some byte of
// it does not decode.
bool decode_strictly(unsigned code_page, std::string_view in, std::string& out) {
  if (in.empty()) return true;
  const int size = static_cast<int>(in.size());
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring units(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, units.data(), n) != n) return false;
  append_utf16(out, units.data(), n);
  return true;
}

std::string decode_code_page(unsigned code_page, std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // Well-formed input, the common case, in one call.
  if (decode_strictly(code_page, in, out)) return out;
  // Else one character at a time: the shortest run of bytes that decodes is
  // the next character; when none does, the first byte is undecodable.
  for (std::size_t i = 0; i < in.size();) {
    std::size_t used = 0;
    for (std::size_t len = 1; len <= kLongestSequence && i + len <= in.size(); ++len) {
      if (decode_strictly(code_page, in.substr(i, len), out)) {
        used = len;
        break;
      }
    }
    if (used != 0) {
      i += used;
      continue;
    }
    out.append(kReplacement);
    ++i;
  }
  return out;
}

// ISO-2022-JP by its escape sequences, the two-byte JIS X 0208 characters
// through the EUC-JP code page, which holds the same set with the high bits
// set (Windows has no ISO-2022-JP that reports malformed input).
std::string decode_iso2022jp(std::string_view in) {
  enum class Set { Ascii, Roman, Katakana, Jis0208 };
  Set set = Set::Ascii;
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == 0x1B) {
      const std::string_view esc = in.substr(i + 1, 2);
      if (esc == "(B")
        set = Set::Ascii;
      else if (esc == "(J")
        set = Set::Roman;
      else if (esc == "(I")
        set = Set::Katakana;
      else if (esc == "$@" || esc == "$B")
        set = Set::Jis0208;
      else {
        out.append(kReplacement);
        ++i;
        continue;
      }
      i += 3;
      continue;
    }
    if (b >= 0x80) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    if (b < 0x21 || b == 0x7F) {
      // Controls (line ends among them) mean themselves in every set.
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    switch (set) {
      case Set::Ascii:
        out.push_back(static_cast<char>(b));
        ++i;
        break;
      case Set::Roman:
        if (b == 0x5C)
          utf8::append(out, 0x00A5);
        else if (b == 0x7E)
          utf8::append(out, 0x203E);
        else
          out.push_back(static_cast<char>(b));
        ++i;
        break;
      case Set::Katakana:
        if (b <= 0x5F)
          utf8::append(out, 0xFF61 + (b - 0x21));
        else
          out.append(kReplacement);
        ++i;
        break;
      case Set::Jis0208: {
        const auto trail = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        if (trail < 0x21 || trail > 0x7E) {
          out.append(kReplacement);
          ++i;
          break;
        }
        const char euc[2] = {static_cast<char>(b | 0x80), static_cast<char>(trail | 0x80)};
        if (!decode_strictly(kEucJp, std::string_view(euc, 2), out)) out.append(kReplacement);
        i += 2;
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string decode_legacy(const LegacyEncoding& encoding, std::string_view in) {
  if (encoding.code_page == kIso2022Jp) return decode_iso2022jp(in);
  unsigned code_page = encoding.code_page;
  // Systems without GB18030 still have its two-byte part, GBK.
  if (code_page == kGb18030 && !::IsValidCodePage(code_page)) code_page = kGbk;
  if (!::IsValidCodePage(code_page)) return decode_utf8(in);
  return decode_code_page(code_page, in);
}

}  // namespace qel::charset::detail
