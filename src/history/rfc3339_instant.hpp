#pragma once
// RFC 3339 date-times as the backend writes them ("2025-03-07T09:05:00Z",
// "2025-03-07 12:05:00.25+03:00"), read into the instant they denote.
#include <cstdint>
#include <optional>
#include <string_view>

namespace briva::history {

struct Rfc3339Instant {
  std::int64_t unix_seconds = 0;   // UTC
  std::uint32_t nanoseconds = 0;   // below 1e9, or up to 2e9 - 1 for a leap second
  bool operator==(const Rfc3339Instant&) const = default;
  auto operator<=>(const Rfc3339Instant&) const = default;
};

// Date, then "T", "t" or a blank, then the time with an optional fraction
// (digits past nanoseconds are dropped), then "Z", "z" or "+hh:mm"/"-hh:mm".
// Calendar fields are checked (month lengths, leap years); second 60 is a
// leap second and lies after second 59 of the same minute.
std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);

}  // namespace briva::history
