#pragma once
// The process-wide log stack for this test program: every event is kept so
// tests can count the lines a routine logs. Installed on first use.
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace briva::testing {

struct LoggedLine {
  log::Level level;
  std::string target;
  std::string message;
};

// Forgets what was logged so far.
void clear_logged_lines();
// What was logged since the last clear, in order.
std::vector<LoggedLine> logged_lines();
// How many lines with this message were logged since the last clear.
std::size_t count_logged(std::string_view message);

}  // namespace briva::testing
