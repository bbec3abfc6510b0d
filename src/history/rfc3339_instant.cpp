/*
 * Reads a date-time from left to right at fixed positions up to the seconds, then a fraction and
 * an offset of variable place, and converts the result to UTC seconds and nanoseconds. Field
 * ranges are checked before any arithmetic, and text left over at the end makes the whole input
 * invalid.
 */
#include "history/rfc3339_instant.hpp"

namespace briva::history {

namespace {

// On failure the output is left untouched. The bounds check makes it usable at any position, even
// past the end.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 that gives y 1969,
  // era 4, year of era 369, day of year 306 and day of era 135,080; 4 * 146,097 + 135,080 -
  // 719,468 is 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must precede the direct reads of separators, the last of which is at index 16.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  // The month is tested first because days_in_month uses it as a table index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;

  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // ".25" adds 200,000,000 and then 50,000,000. After the ninth digit the scale is 0, so
      // further digits are read but add nothing.
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }

  int offset_minutes = 0;
  // A date-time without an offset is refused, since it names no definite instant.
  if (at >= text.size()) return std::nullopt;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hours = 0, offset_mins = 0;
    if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offset_mins) || offset_hours > 23 || offset_mins > 59)
      return std::nullopt;
    offset_minutes = (offset_hours * 60 + offset_mins) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // A leap second is kept as the last second of its minute plus one whole
  // second of fraction, so it sorts after 59 and equals nothing else.
  if (second == 60) {
    second = 59;
    nanos += 1'000'000'000;
  }
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus offset is UTC: 12:05 at +03:00 loses 10,800 s and becomes 09:05.
  return Rfc3339Instant{local - static_cast<std::int64_t>(offset_minutes) * 60, nanos};
}

}  // namespace briva::history
