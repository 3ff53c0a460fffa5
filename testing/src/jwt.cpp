/*
 * Builds test tokens. base64url encodes bytes without padding, jwt joins the encoded header and
 * payload with a signature given as is, and good_token fills the payload with kSubject, kIdentity
 * and an exp of 1.
 */
#include "qel_testing/jwt.hpp"

namespace qel::testing {

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Each full group of three bytes becomes four characters: the 24-bit value is split into four
  // 6-bit indices, taken from the top bits down.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A trailing single byte gives two characters and two bytes give three; no '=' padding is added.
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string jwt(const std::string& header_json, const std::string& payload_json, const std::string& signature) {
  return base64url(header_json) + "." + base64url(payload_json) + "." + signature;
}

std::string good_token() {
  return jwt(R"({"alg":"HS256","typ":"JWT"})",
             std::string(R"({"sub":")") + kSubject + R"(","identity_id":")" + kIdentity + R"(","exp":1})");
}

}  // namespace qel::testing
