/*
 * Builds the text printed for a startup error: an "Error:" line with the top message, then, when
 * the error has causes, a "Caused by:" block with each cause's message indented under it. A lone
 * cause is indented four spaces. Several causes are numbered from 0, right-aligned in five
 * columns, and their later lines line up under the text.
 */
#include "qel_startup/report.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qel::startup {

namespace {

// Appends `text` with `first` before its first line and `rest` before each
// further one (nothing before empty lines).
void indented(std::string& out, std::string_view text, std::string_view first, std::string_view rest) {
  bool at_first = true;
  while (true) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // The first line always gets `first`, even when it is empty. Later empty lines get no prefix,
    // so no line ends in bare spaces.
    if (at_first || !line.empty()) out += at_first ? first : rest;
    out += line;
    at_first = false;
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

std::string_view without_final_newline(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message;
  std::vector<const Error*> causes;
  for (const Error* c = error.cause.get(); c != nullptr; c = c->cause.get()) causes.push_back(c);
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes.size(); ++i) {
      out += '\n';
      // Trailing newlines are dropped so that a message ending in '\n' does not add an empty line
      // to the report.
      const std::string_view text = without_final_newline(causes[i]->message);
      if (causes.size() == 1) {
        indented(out, text, "    ", "    ");
      } else {
        // Index 2 gives "    2: ", which is seven characters and matches the seven-space `rest`
        // prefix, so continuation lines align with the text.
        indented(out, text, fmt::format("{:>5}: ", i), "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace qel::startup
