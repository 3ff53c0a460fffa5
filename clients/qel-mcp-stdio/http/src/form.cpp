/*
 * Percent-encodes text for form bodies and query strings and joins name=value pairs with "&". Each
 * function appends to one output string: form_urlencode calls append_form_pair for each pair,
 * which encodes name and value with append_form_encoded.
 */
#include "qel_http/form.hpp"

#include "qel/protocol/ascii.hpp"

namespace qel::http {

void append_form_encoded(std::string& out, std::string_view text) {
  for (char ch : text) {
    // Taken as unsigned so a byte at or above 0x80 splits into two hex digits: "é" in UTF-8 (0xC3
    // 0xA9) becomes "%C3%A9", and "a b" becomes "a+b".
    auto c = static_cast<unsigned char>(ch);
    if (ascii::is_alpha(ch) || ascii::is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(ascii::kUpperHexDigits[c >> 4]);
      out.push_back(ascii::kUpperHexDigits[c & 15]);
    }
  }
}

void append_form_pair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back('&');
  append_form_encoded(out, name);
  out.push_back('=');
  append_form_encoded(out, value);
}

std::string form_urlencode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) append_form_pair(out, name, value);
  return out;
}

}  // namespace qel::http
