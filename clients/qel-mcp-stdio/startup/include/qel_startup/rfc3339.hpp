// UTC instants and their RFC 3339 text, over the years 1 to 9999.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::startup {

struct UtcInstant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 to 999'999'999

  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
  friend bool operator==(const UtcInstant&, const UtcInstant&) = default;
};

UtcInstant utc_now();

// `t` moved by `seconds`; absent when the result leaves the years 1 to 9999.
std::optional<UtcInstant> add_seconds(UtcInstant t, std::int64_t seconds);

// An RFC 3339 date-time with any offset ("Z", "z", "+hh:mm", "-hh:mm", or
// "UTC" in any case), the date and time joined by "T", "t" or a space, any
// number of fraction digits (beyond nine ignored). Absent for anything else.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" in UTC, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when
// the fraction is not zero (the shortest of the three that is exact), "Z".
// `t` must lie in the years 1 to 9999.
std::string format_rfc3339(UtcInstant t);

}  // namespace qel::startup
