// application/x-www-form-urlencoded, as the WHATWG URL standard serializes
// it, for query strings and form bodies: letters, digits and "*", "-", ".",
// "_" stay, a space becomes "+", every other byte "%" and two upper-case hex
// digits.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qel::http {

void append_form_encoded(std::string& out, std::string_view text);
// Appends "name=value", preceded by "&" when `out` is not empty.
void append_form_pair(std::string& out, std::string_view name, std::string_view value);
// The pairs in order, joined by "&".
std::string form_urlencode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace qel::http
