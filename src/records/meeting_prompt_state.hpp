#pragma once
// The meeting prompt's shared switches: the detector thread, the prompt
// commands, the tray and the settings all read and flip them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shell/app.hpp"

namespace briva::records {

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

void close_meeting_prompt(shell::App& app);

// Clears `shown`; when it was set, the prompt on screen is gone and the
// generation moves on, so the detector's tasks for it stop acting.
void take_prompt_down(MeetingPromptState& state);

}  // namespace briva::records
