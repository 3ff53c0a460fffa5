// The multi-byte legacy encodings through glibc's iconv.
#include <iconv.h>

#include <array>
#include <cerrno>

#include "charset_legacy.hpp"

namespace qel::charset::detail {

// iconv has no replacement mode: an undecodable byte becomes U+FFFD and
// decoding goes on after it.
std::string decode_legacy(const LegacyEncoding& encoding, std::string_view in) {
  iconv_t cd = iconv_open("UTF-8", encoding.iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);
  std::string out;
  std::array<char, 4096> buf;
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf.data();
    std::size_t room = buf.size();
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {
      out.append(kReplacement);
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    out.append(kReplacement);
    left = 0;
    break;
  }
  char* dst = buf.data();
  std::size_t room = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
  iconv_close(cd);
  return out;
}

}  // namespace qel::charset::detail
