/*
 * Turns the events held by the process-wide LogRecorder into plain level, target and message
 * values for tests; counting matches whole messages, not parts of them.
 */
#include "log_capture.hpp"

#include "support/log_recorder.hpp"

namespace briva::testing {

void clear_logged_lines() { LogRecorder::installed().clear(); }

std::vector<LoggedLine> logged_lines() {
  std::vector<LoggedLine> lines;
  for (const auto& event : LogRecorder::installed().events()) lines.push_back({event.level, event.target, log::flatten(event).message});
  return lines;
}

std::size_t count_logged(std::string_view message) {
  std::size_t count = 0;
  for (const auto& line : logged_lines())
    if (line.message == message) ++count;
  return count;
}

}  // namespace briva::testing
