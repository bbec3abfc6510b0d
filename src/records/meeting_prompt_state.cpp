/*
 * Looks up the shared prompt state, closes the prompt's window and retires a shown prompt; closing
 * the window does not touch the switches.
 */
#include "records/meeting_prompt_state.hpp"

#include "logging/log.hpp"

namespace briva::records {

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::meeting_detector";
}

std::shared_ptr<MeetingPromptState> meeting_prompt_state(const shell::App& app) { return app.try_state<MeetingPromptState>(); }

void close_meeting_prompt(shell::App& app) {
  auto window = app.get_window("meeting-prompt");
  if (!window) return;
  if (auto closed = window->close(); !closed)
    log::warn(kTarget, "meeting detector: prompt close failed", {{"error", closed.error()}});
}

void take_prompt_down(MeetingPromptState& state) {
  // The exchange lets just one of several concurrent callers see true, so the generation moves
  // once per shown prompt.
  if (state.shown.exchange(false)) state.generation.fetch_add(1);
}

}  // namespace briva::records
