/*
 * Turns an event into one line of console text. format_console_line lets flatten split the event
 * into message and fields, puts the UTC time, padded level and target before them, and colours the
 * level and target only when asked. The colour choice is made separately from NO_COLOR and passed
 * in as a flag, so formatting itself never reads the environment.
 */
#include <fmt/format.h>

#include "base/env.hpp"
#include "logging/log.hpp"

namespace briva::log {

namespace {

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

bool colour_from_no_color(std::optional<std::string_view> no_color) { return !no_color || no_color->empty(); }

bool colour_from_env() {
  auto value = env::get("NO_COLOR");
  return value ? colour_from_no_color(std::string_view(*value)) : colour_from_no_color(std::nullopt);
}

std::string format_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, so a time before 1970 still falls in the right day and
  // leaves a non-negative time of day.
  auto micros = floor<microseconds>(at);
  auto day = floor<days>(micros);
  year_month_day date{day};
  hh_mm_ss time{micros - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string format_console_line(const Event& event, std::chrono::system_clock::time_point at, bool colour) {
  FlatEvent flat = flatten(event);
  // Flattened fields start with a space, as in " port=80". Without a message that space is cut to
  // give "port=80"; otherwise it separates message and fields.
  std::string text = flat.message.empty() && !flat.fields.empty() ? flat.fields.substr(1) : flat.message + flat.fields;
  std::string level = fmt::format("{:>5}", level_name(event.level));
  std::string line = format_timestamp(at);
  if (colour) {
    line += fmt::format(" {}{}{} {}{}{}:", level_colour(event.level), level, kReset, kDim, event.target, kReset);
  } else {
    line += fmt::format(" {} {}:", level, event.target);
  }
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

}  // namespace briva::log
