// caller_from_token on any text, and on tokens built from two JSON texts of
// the input (so that the header and claims readers are reached): it never
// crashes, fails only with its three kinds of message, and a Caller always
// holds the eleven granted scopes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base64url_encode.hpp"
#include "check.hpp"
#include "qel_startup/caller.hpp"

namespace {

void check_token(std::string_view token) {
  auto caller = qel::startup::caller_from_token(token);
  if (caller) {
    QEL_FUZZ_CHECK(caller->scopes == qel::startup::granted_scopes());
    return;
  }
  const std::string& m = caller.error().message;
  QEL_FUZZ_CHECK(m == "InvalidToken" || m.starts_with("Base64 error: ") || m.starts_with("JSON error: "));
  QEL_FUZZ_CHECK(caller.error().cause == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    check_token(rest);
    return 0;
  }
  // "HEADER\nPAYLOAD\nSIGNATURE", each JSON part encoded as a token part.
  const std::size_t a = rest.find('\n');
  const std::string_view header = rest.substr(0, a);
  const std::string_view after = a == std::string_view::npos ? std::string_view() : rest.substr(a + 1);
  const std::size_t b = after.find('\n');
  const std::string_view payload = after.substr(0, b);
  const std::string_view signature = b == std::string_view::npos ? std::string_view() : after.substr(b + 1);
  check_token(fuzz_base64url(header) + "." + fuzz_base64url(payload) + "." + std::string(signature));
  return 0;
}
