#pragma once
// Every log event of the test program, kept so tests can look at what a
// routine logged. The first call installs it as the process's log stack,
// with everything passing and no console output.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace briva::testing {

class LogRecorder {
 public:
  static LogRecorder& installed();
  void clear();
  std::vector<log::Event> events() const;
  // "LEVEL message field=value …" of every event so far.
  std::vector<std::string> lines() const;
  // Events at `level` whose message and fields contain `text`.
  std::size_t count_containing(log::Level level, const std::string& text) const;
  // Messages of events at `level` (any target) in order.
  std::vector<std::string> messages(log::Level level) const;
  bool has(log::Level level, const std::string& message) const;
  // The text of field `name` of the first event with `message`.
  std::optional<std::string> field(const std::string& message, const std::string& name) const;

  void record(const log::Event& event);

 private:
  mutable std::mutex mutex_;
  std::vector<log::Event> events_;
};

}  // namespace briva::testing
