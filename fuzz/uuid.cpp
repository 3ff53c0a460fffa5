// parse_uuid on any text: never crashes, and whatever it accepts prints as
// the canonical form, which reads back (in every accepted form) as the same
// value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qel/protocol/uuid.hpp"

namespace {

// On a failed check, abort ends the run, and the fuzzing engine reports this input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Accepts only 36 characters with hyphens at 8, 13, 18 and 23 and lower-case hexadecimal digits
// everywhere else, so output in upper case fails.
bool canonical(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qel::parse_uuid(text);
  if (!parsed) {
    check(!parsed.error().empty());
    return 0;
  }
  const std::string hyphenated = parsed->to_string();
  check(canonical(hyphenated));
  // The "x" prefix shows that append_to adds after what the string already holds rather than
  // replacing it.
  std::string appended = "x";
  parsed->append_to(appended);
  check(appended == "x" + hyphenated);

  std::string simple;
  for (char c : hyphenated)
    if (c != '-') simple += c;
  // The simple, braced and URN forms are all built from the canonical text, so each of the four
  // must parse back to the same value.
  for (const std::string& form : {hyphenated, simple, "{" + hyphenated + "}", "urn:uuid:" + hyphenated}) {
    auto again = qel::parse_uuid(form);
    check(again && *again == *parsed);
  }
  check(parsed->is_nil() == (hyphenated == "00000000-0000-0000-0000-000000000000"));
  return 0;
}
