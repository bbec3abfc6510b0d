#pragma once
// State shared by the meeting-detector thread and the prompt commands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/shell/app.hpp"
#include "records/meeting_prompt_state.hpp"

namespace briva::meeting {

using records::MeetingPromptState;

// Body of the thread "meeting-detector": polls every `period` until stopped.
void detect_meeting_loop(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                         std::chrono::milliseconds period = std::chrono::seconds(2));

// Sets the stop flag and wakes the detector.
void stop_meeting_detector(MeetingPromptState& state);

// Sends an event without payload to every window.
using EventSender = std::function<Status(shell::App&, std::string_view event)>;
Status send_to_all_windows(shell::App& app, std::string_view event);

// Asks the home window to start a meeting, once: sets `start_requested`
// and, when it was not set yet, sends "meeting-start-requested". When the
// send fails the flag is cleared again and the error is "meeting start
// event failed: {}".
Status emit_meeting_start_requested(shell::App& app, MeetingPromptState& state,
                                    const EventSender& send = EventSender(send_to_all_windows));

}  // namespace briva::meeting
