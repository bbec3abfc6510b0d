#pragma once
// What a bound start needs before its overlay is shown: the capture of that
// meeting running on both channels with their speech-to-text streams
// connected, the rollback of a start that did not come up (with the
// "MEETING_START_FAILED:{reason}" text the pages read), and the timing log
// of the start's phases.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::chrono::seconds kCaptureReadyLimit{8};
inline constexpr std::chrono::milliseconds kCaptureReadyPoll{20};
// In browser tabs the overlay's page runs only once its tab has connected and
// taken the start, which may take a person opening the printed address by
// hand a while.
inline constexpr std::chrono::seconds kOverlayPageLimit{60};
inline constexpr std::string_view kStartFailedPrefix = "MEETING_START_FAILED:";
inline constexpr std::uint64_t kLongestLoggedElapsedMs = 999'999'999'999;

// Ready: the meeting is still the bound one, capture runs, both channels
// deliver audio, have their stream connected and were started, and neither
// reconnects. Called with the lock held.
bool capture_ready_for(const records::AppStateInner& inner, const std::string& meeting_id);

// True once the capture of `meeting_id` is ready, checked every 20 ms for at
// most 8 s; false at once when another meeting is bound or the capture
// stopped with an issue code.
shell::Task<bool> wait_for_capture_ready(std::shared_ptr<records::AppState> state, std::string meeting_id, TaskClock clock);

// True once `page_running` says the overlay's page runs the start, checked
// every 20 ms for at most 60 s; false at once when `meeting_id` is no longer
// the bound meeting. The capture's 8 s count from then: the page starts the
// capture.
shell::Task<bool> wait_for_overlay_page(std::function<bool()> page_running, std::shared_ptr<records::AppState> state,
                                        std::string meeting_id, TaskClock clock);

// Undoes the bind of a start that did not come up: the meeting unbound (if
// it still is), the overlay's autostart forgotten, the capture stopped and
// the windows back to idle. Returns the reply's error text: the reason is
// "overlay_unavailable" when the capture was ready, else the capture's
// issue code, else "startup_timeout".
std::string abandon_meeting_start(shell::App& app, records::AppState& state, const std::string& meeting_id, bool ready);

// Whole milliseconds, at most 999,999,999,999.
std::uint64_t start_phase_elapsed_ms(std::chrono::nanoseconds elapsed);
// Logs "meeting_start phase={} outcome={} elapsed_ms={}" under `client_meeting_start`.
void session_transition(std::string_view phase, std::string_view outcome, std::chrono::nanoseconds elapsed);

}  // namespace briva::meeting
