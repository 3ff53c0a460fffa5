// Redirect locations against request URLs: resolve_reference and origin_of
// never crash; what resolves against an absolute URL is absolute, has no
// fragment, stands for itself once its dot segments are gone, and keeps the
// base's origin unless it names a scheme or an authority of its own; an
// absolute reference without dot segments comes back as it is, less its
// fragment; an origin is empty or a lower-case scheme, "://", then a host
// and port without path, query or user information.
//
// The input is the base, a newline, then the reference; without a newline,
// the whole input is the reference against a fixed request URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qel_http/http_client.hpp"

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the scheme that `s` starts with (letters first, then
// letters, digits, "+", "-" or ".", up to ":"), or 0 when it has none.
std::size_t scheme_length(std::string_view s) {
  if (s.empty() || !alpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && (alpha(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

std::string_view before_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

// The path of an absolute reference, which starts after its scheme.
std::string_view path_of(std::string_view absolute) {
  std::string_view rest = absolute.substr(scheme_length(absolute) + 1);
  if (rest.starts_with("//")) {
    const std::size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

bool has_dot_segment(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

void check_origin(std::string_view origin) {
  if (origin.empty()) return;
  const std::size_t scheme = scheme_length(origin);
  QEL_FUZZ_CHECK(scheme > 0);
  QEL_FUZZ_CHECK(origin.substr(scheme, 3) == "://");
  for (char c : origin) QEL_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  const std::string_view authority = origin.substr(scheme + 3);
  QEL_FUZZ_CHECK(authority.find_first_of("/?#@") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qel::http::origin_of;
  using qel::http::resolve_reference;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view base = newline == std::string_view::npos
                                    ? std::string_view("https://h.example:8443/b/c/d;p?q#f")
                                    : input.substr(0, newline);
  const std::string_view reference = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const std::string resolved = resolve_reference(base, reference);
  const std::string origin = origin_of(resolved);
  check_origin(origin);
  check_origin(origin_of(base));
  QEL_FUZZ_CHECK(resolved.find('#') == std::string::npos);

  const std::size_t reference_scheme = scheme_length(reference);
  const std::size_t base_scheme = scheme_length(base);
  if (reference_scheme == 0 && base_scheme == 0) return 0;

  // Absolute, with the reference's scheme, else the base's.
  const std::string_view scheme =
      reference_scheme ? reference.substr(0, reference_scheme) : base.substr(0, base_scheme);
  QEL_FUZZ_CHECK(scheme_length(resolved) == scheme.size() && resolved.starts_with(scheme));

  // An absolute result stands for itself, against any base, once its dot
  // segments are gone: a reference of no path takes the base's path as it
  // is, and request URLs come without them.
  const std::string again = resolve_reference("http://other.example/x/y?z", resolved);
  QEL_FUZZ_CHECK(resolve_reference(base, again) == again);
  QEL_FUZZ_CHECK(resolve_reference(again, again) == again);
  if (reference_scheme || !has_dot_segment(path_of(base))) QEL_FUZZ_CHECK(again == resolved);

  if (reference_scheme) {
    // So does an absolute reference: the base plays no part.
    QEL_FUZZ_CHECK(resolve_reference("x:", reference) == resolved);
    if (!has_dot_segment(path_of(reference))) QEL_FUZZ_CHECK(resolved == before_fragment(reference));
    return 0;
  }

  // Resolving nothing, or a fragment alone, gives the base less its fragment.
  if (before_fragment(reference).empty()) QEL_FUZZ_CHECK(resolved == before_fragment(base));

  // A reference with neither scheme nor authority stays at the base's origin:
  // a relative Location never takes the credential elsewhere.
  const std::string base_origin = origin_of(base);
  if (!base_origin.empty() && !reference.starts_with("//")) QEL_FUZZ_CHECK(origin == base_origin);
  return 0;
}
