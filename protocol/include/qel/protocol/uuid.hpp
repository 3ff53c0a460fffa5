// UUID values and the parser shared by tool arguments, resource URIs and
// access-token claims.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qel {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool is_nil() const;
  // The 36-character lowercase hyphenated form.
  std::string to_string() const;
  void append_to(std::string& out) const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Accepts 32 hex digits, the hyphenated 36-character form, that form inside
// "{" "}", and that form after "urn:uuid:"; hex digits in either case. On
// failure returns the reason text ("invalid length: ...", "invalid character:
// found `x` at N", "invalid group count: ...", "invalid group length in
// group N: ...").
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

}  // namespace qel
