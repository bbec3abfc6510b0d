/*
 * Collects log events in memory and answers questions about them. A layer in the default log stack
 * passes each event to record(), which appends it under the mutex. The queries work on the copy
 * that events() returns, so the lock is not held while they flatten and compare, and events logged
 * meanwhile are not seen by that query.
 */
#include "support/log_recorder.hpp"

#include <memory>

#include <fmt/format.h>

namespace briva::testing {

namespace {
class RecordingLayer final : public log::Layer {
 public:
  explicit RecordingLayer(LogRecorder& recorder) : recorder_(recorder) {}
  void on_event(const log::Event& event) override { recorder_.record(event); }

 private:
  // A plain reference is enough, because the one recorder installed() creates is never deleted.
  LogRecorder& recorder_;
};
}  // namespace

LogRecorder& LogRecorder::installed() {
  // Never destroyed: other threads may still log while the program exits.
  static LogRecorder* recorder = [] {
    auto* created = new LogRecorder;
    log::Stack stack;
    stack.filter = log::filter_from("trace");
    stack.console = false;
    stack.layers = {std::make_shared<RecordingLayer>(*created)};
    (void)log::install_default(std::move(stack));
    return created;
  }();
  return *recorder;
}

void LogRecorder::record(const log::Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void LogRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<log::Event> LogRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> LogRecorder::lines() const {
  std::vector<std::string> out;
  for (const auto& event : events()) {
    auto flat = log::flatten(event);
    // Nothing is put between message and fields here; any space there has to come from flatten().
    out.push_back(fmt::format("{} {}{}", log::level_name(event.level), flat.message, flat.fields));
  }
  return out;
}

// An event counts once however often the text occurs in it. Message and fields are searched as one
// string, so a match may run from one into the other.
std::size_t LogRecorder::count_containing(log::Level level, const std::string& text) const {
  std::size_t count = 0;
  for (const auto& event : events()) {
    if (event.level != level) continue;
    auto flat = log::flatten(event);
    if ((flat.message + flat.fields).find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<std::string> LogRecorder::messages(log::Level level) const {
  std::vector<std::string> out;
  for (const auto& event : events())
    if (event.level == level) out.push_back(log::flatten(event).message);
  return out;
}

// Compares the whole message, where count_containing() accepts a part of it.
bool LogRecorder::has(log::Level level, const std::string& message) const {
  for (const auto& text : messages(level))
    if (text == message) return true;
  return false;
}

// Events of any level are considered. One that has the message but lacks the field is passed over,
// and the search goes on with later ones.
std::optional<std::string> LogRecorder::field(const std::string& message, const std::string& name) const {
  for (const auto& event : events()) {
    if (log::flatten(event).message != message) continue;
    for (const auto& entry : event.fields)
      if (entry.name == name) return log::value_text(entry.value);
  }
  return std::nullopt;
}

}  // namespace briva::testing
