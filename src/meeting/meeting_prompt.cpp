#include "meeting/meeting_prompt.hpp"

#include "logging/log.hpp"

namespace briva::meeting {

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::meeting_detector";
}

void detect_meeting_loop(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state, std::chrono::milliseconds period) {
  std::uint64_t polls = 0;
  while (!state->stop.load()) {
    // The scan of meeting applications lands with the detector itself.
    ++polls;
    std::unique_lock lock(state->wake_mutex);
    state->wake.wait_for(lock, period, [&] { return state->stop.load(); });
  }
  log::debug(kTarget, "meeting detector: stopped", {{"polls", polls}});
  (void)app;
}

void stop_meeting_detector(MeetingPromptState& state) {
  {
    std::lock_guard lock(state.wake_mutex);
    state.stop = true;
  }
  state.wake.notify_all();
}

Status send_to_all_windows(shell::App& app, std::string_view event) {
  app.emit(event, nullptr);
  return {};
}

Status emit_meeting_start_requested(shell::App& app, MeetingPromptState& state, const EventSender& send) {
  if (state.start_requested.exchange(true)) return {};
  if (auto sent = send(app, "meeting-start-requested"); !sent) {
    state.start_requested = false;
    return err("meeting start event failed: " + sent.error());
  }
  return {};
}

}  // namespace briva::meeting
