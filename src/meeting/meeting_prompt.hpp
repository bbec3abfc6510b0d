#pragma once
// State shared by the meeting-detector thread and the prompt commands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shell/app.hpp"

namespace briva::meeting {

struct MeetingPromptState {
  explicit MeetingPromptState(bool suggestions) : suggestions_enabled(suggestions) {}
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> suggestions_enabled;
  std::atomic<bool> authenticated{false};
  std::atomic<bool> available{false};
  std::atomic<bool> start_requested{false};
  std::atomic<bool> shown{false};
  std::atomic<bool> stop{false};
  // Wakes the detector early when it is told to stop.
  std::mutex wake_mutex;
  std::condition_variable wake;
};

std::shared_ptr<MeetingPromptState> meeting_prompt_state(const shell::App& app);

// Body of the thread "meeting-detector": polls every `period` until stopped.
void detect_meeting_loop(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                         std::chrono::milliseconds period = std::chrono::seconds(2));

// Sets the stop flag and wakes the detector.
void stop_meeting_detector(MeetingPromptState& state);

void close_meeting_prompt(shell::App& app);

}  // namespace briva::meeting
