#pragma once
// The meeting prompt's shared switches: the detector thread, the prompt
// commands, the tray and the settings all read and flip them.
#include <atomic>
#include <cstdint>
#include <memory>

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
  // The application is exiting; set once, never cleared.
  std::atomic<bool> stopping{false};
};

std::shared_ptr<MeetingPromptState> meeting_prompt_state(const shell::App& app);

void close_meeting_prompt(shell::App& app);

// Clears `shown`; when it was set, the prompt on screen is gone and the
// generation moves on, so the detector's tasks for it stop acting.
void take_prompt_down(MeetingPromptState& state);

}  // namespace briva::records
