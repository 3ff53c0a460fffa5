// Finding one's way in JSON text that the reader has accepted already: no
// grammar is checked, only the ends of tokens and values found, so that a
// second pass over a checked body costs little. On other text these stay
// within [p, end) and give nullptr where they find no value.
#pragma once

namespace qel::json::accepted {

// Past the white space at `p`.
inline const char* skip_space(const char* p, const char* end) noexcept {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// The closing quote of the string whose content starts at `p` (after its
// opening quote); `end` when there is none. Sets `escaped` when the content
// holds an escape (else it is the text itself).
const char* string_end(const char* p, const char* end, bool& escaped) noexcept;

// Past the value that starts at `p` (no white space before it).
const char* skip_value(const char* p, const char* end) noexcept;

}  // namespace qel::json::accepted
