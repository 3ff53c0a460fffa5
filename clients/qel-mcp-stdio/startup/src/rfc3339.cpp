/*
 * Converts between RFC 3339 date-time text and UtcInstant, which holds seconds since 1970-01-01
 * UTC plus nanoseconds. Parsing walks the text with a Cursor and checks each field's range. It
 * turns the date into a day count with days_from_civil and subtracts the zone offset. Formatting
 * splits the seconds into days and time of day, maps the days back with civil_from_days, and
 * always writes UTC ending in Z. add_seconds rejects results outside years 1 to 9999, which keeps
 * them to four year digits.
 */
#include "qel_startup/rfc3339.hpp"

#include <chrono>

#include <fmt/format.h>

#include "qel/protocol/ascii.hpp"

namespace qel::startup {

namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Floors the division for negative years so that each era covers exactly 400 years, or 146097
  // days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Years are counted from March, so January 1st is day (153*10+2)/5 = 306. For 1970-01-01 the
  // adjusted year is 1969, giving era 4, yoe 369 and doe 135080. Then 4*146097 + 135080 - 719468 =
  // 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. It shifts the count to start at 0000-03-01 and finds the 400-year
// era, then the year and the day within it. It then turns the March-based day of year back into a
// month and day, moving January and February into the next calendar year.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Seconds at 0001-01-01T00:00:00 and at 9999-12-31T23:59:59, the bounds add_seconds enforces.
constexpr std::int64_t kMinSeconds = days_from_civil(1, 1, 1) * kDay;
constexpr std::int64_t kMaxSeconds = days_from_civil(10000, 1, 1) * kDay - 1;

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be in 1..12 to index kDays; parse_rfc3339 checks the month before calling.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads forward through a string view. Each successful read consumes what it matched, and a failed
// read leaves the position unchanged, because nothing is removed before every check passes.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // Exactly `n` digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (s_.size() < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  bool eat(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool eat_any(std::string_view set) {
    if (s_.empty() || set.find(s_.front()) == std::string_view::npos) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool next_is_digit() const { return !s_.empty() && s_.front() >= '0' && s_.front() <= '9'; }
  std::string_view rest() const { return s_; }

 private:
  std::string_view s_;
};

}  // namespace

UtcInstant utc_now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Integer division truncates toward zero, so before 1970 the remainder is negative and borrows
  // one second. For example, -1.5 s gives s=-1 and frac=-500000000, which becomes s=-2 and
  // frac=500000000.
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --s;
  }
  return {s, static_cast<std::uint32_t>(frac)};
}

std::optional<UtcInstant> add_seconds(UtcInstant t, std::int64_t seconds) {
  std::int64_t s = 0;
  // __builtin_add_overflow reports signed overflow instead of wrapping, so a huge `seconds` fails
  // rather than producing a bogus time.
  if (__builtin_add_overflow(t.seconds, seconds, &s)) return std::nullopt;
  if (s < kMinSeconds || s > kMaxSeconds) return std::nullopt;
  return UtcInstant{s, t.nanos};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  const auto year = c.digits(4);
  if (!year || !c.eat('-')) return std::nullopt;
  const auto month = c.digits(2);
  if (!month || *month < 1 || *month > 12 || !c.eat('-')) return std::nullopt;
  const auto day = c.digits(2);
  // The leap-year check uses the parsed year, so 2023-02-29 is rejected and 2024-02-29 is
  // accepted.
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!c.eat_any("Tt ")) return std::nullopt;
  const auto hour = c.digits(2);
  if (!hour || *hour > 23 || !c.eat(':')) return std::nullopt;
  const auto minute = c.digits(2);
  if (!minute || *minute > 59 || !c.eat(':')) return std::nullopt;
  const auto second = c.digits(2);
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second

  std::uint32_t nanos = 0;
  if (c.eat('.')) {
    if (!c.next_is_digit()) return std::nullopt;
    // Each digit is weighted by its place, so ".25" gives 2*100000000 + 5*10000000 = 250000000 ns.
    // After nine digits the scale reaches 0, so further digits are consumed but add nothing.
    std::uint32_t scale = 100'000'000;
    while (c.next_is_digit()) {
      // This read cannot fail, because next_is_digit just confirmed a digit is present.
      const auto d = *c.digits(1);
      nanos += d * scale;
      scale /= 10;
    }
  }

  std::int64_t offset = 0;
  const std::string_view rest = c.rest();
  // The whole remainder must be one of these suffixes; anything else must be a signed HH:MM offset
  // that ends the text.
  if (rest == "Z" || rest == "z" || ascii::iequal(rest, "UTC")) {
    offset = 0;
  } else {
    const bool negative = c.eat('-');
    if (!negative && !c.eat('+')) return std::nullopt;
    const auto oh = c.digits(2);
    if (!oh || *oh > 23 || !c.eat(':')) return std::nullopt;
    const auto om = c.digits(2);
    if (!om || *om > 59 || !c.rest().empty()) return std::nullopt;
    // For example, +05:30 gives (5*60+30)*60 = 19800 s.
    offset = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60;
    if (negative) offset = -offset;
  }

  // A second of 60 is simply added, so 23:59:60 lands on the first second of the next day.
  const std::int64_t local =
      days_from_civil(*year, *month, *day) * kDay + static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second;
  // Local time minus the offset gives UTC, so 12:00+05:30 becomes 06:30Z.
  return UtcInstant{local - offset, nanos};
}

std::string format_rfc3339(UtcInstant t) {
  // Floors like utc_now: -1 s gives days -1 and secs 86399, which formats as 1969-12-31T23:59:59Z.
  std::int64_t days = t.seconds / kDay;
  std::int64_t secs = t.seconds % kDay;
  if (secs < 0) {
    secs += kDay;
    --days;
  }
  const Civil date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, secs / 3600,
                                secs / 60 % 60, secs % 60);
  // Writes the shortest exact fraction among 3, 6 or 9 digits: 250000000 gives .250, 1000 gives
  // .000001, and 1500 gives .000001500.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  out += 'Z';
  return out;
}

}  // namespace qel::startup
