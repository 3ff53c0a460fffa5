// Legacy encodings through the system's code pages (MultiByteToWideChar),
// with the few the system lacks done here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <array>
#include <cstdint>

#include "charset_legacy.hpp"

namespace qel::host::detail {
namespace {

// Code pages that Windows names but does not have: the upper halves of the
// ISO 8859 parts missing from it (0x80-0x9F are the C1 controls in all).
struct UpperHalf {
  unsigned code_page;
  std::array<std::uint16_t, 96> from_a0;
};

// A row for each 8 bytes, 0xA0 first.
// clang-format off
constexpr UpperHalf kUpperHalves[] = {
    {28600,  // ISO-8859-10
     {0x00A0, 0x0104, 0x0112, 0x0122, 0x012A, 0x0128, 0x0136, 0x00A7,
      0x013B, 0x0110, 0x0160, 0x0166, 0x017D, 0x00AD, 0x016A, 0x014A,
      0x00B0, 0x0105, 0x0113, 0x0123, 0x012B, 0x0129, 0x0137, 0x00B7,
      0x013C, 0x0111, 0x0161, 0x0167, 0x017E, 0x2015, 0x016B, 0x014B,
      0x0100, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x012E,
      0x010C, 0x00C9, 0x0118, 0x00CB, 0x0116, 0x00CD, 0x00CE, 0x00CF,
      0x00D0, 0x0145, 0x014C, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0168,
      0x00D8, 0x0172, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
      0x0101, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x012F,
      0x010D, 0x00E9, 0x0119, 0x00EB, 0x0117, 0x00ED, 0x00EE, 0x00EF,
      0x00F0, 0x0146, 0x014D, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x0169,
      0x00F8, 0x0173, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x0138}},
    {28604,  // ISO-8859-14
     {0x00A0, 0x1E02, 0x1E03, 0x00A3, 0x010A, 0x010B, 0x1E0A, 0x00A7,
      0x1E80, 0x00A9, 0x1E82, 0x1E0B, 0x1EF2, 0x00AD, 0x00AE, 0x0178,
      0x1E1E, 0x1E1F, 0x0120, 0x0121, 0x1E40, 0x1E41, 0x00B6, 0x1E56,
      0x1E81, 0x1E57, 0x1E83, 0x1E60, 0x1EF3, 0x1E84, 0x1E85, 0x1E61,
      0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
      0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
      0x0174, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x1E6A,
      0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x0176, 0x00DF,
      0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
      0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
      0x0175, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x1E6B,
      0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x0177, 0x00FF}},
    {28606,  // ISO-8859-16
     {0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,
      0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,
      0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
      0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,
      0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,
      0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
      0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
      0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,
      0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
      0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
      0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
      0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF}},
};
// clang-format on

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
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF)
      out.append(kReplacement);
    else
      append_utf8(out, u);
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

std::string decode_code_page(unsigned code_page, std::string_view in, bool c1_holes) {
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
    const auto b = static_cast<unsigned char>(in[i]);
    if (c1_holes && b >= 0x80 && b <= 0x9F)
      append_utf8(out, b);
    else
      out.append(kReplacement);
    ++i;
  }
  return out;
}

std::string decode_upper_half(const UpperHalf& table, std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0xA0 ? b : table.from_a0[b - 0xA0]);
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
          append_utf8(out, 0x00A5);
        else if (b == 0x7E)
          append_utf8(out, 0x203E);
        else
          out.push_back(static_cast<char>(b));
        ++i;
        break;
      case Set::Katakana:
        if (b <= 0x5F)
          append_utf8(out, 0xFF61 + (b - 0x21));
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
  for (const UpperHalf& table : kUpperHalves) {
    if (table.code_page == encoding.code_page) return decode_upper_half(table, in);
  }
  if (encoding.code_page == kIso2022Jp) return decode_iso2022jp(in);
  unsigned code_page = encoding.code_page;
  // Systems without GB18030 still have its two-byte part, GBK.
  if (code_page == kGb18030 && !::IsValidCodePage(code_page)) code_page = kGbk;
  if (!::IsValidCodePage(code_page)) return decode_utf8(in);
  return decode_code_page(code_page, in, encoding.c1_holes);
}

}  // namespace qel::host::detail
