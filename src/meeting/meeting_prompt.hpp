#pragma once
// The meeting prompt: its window (built, placed, protected and shown
// without focus by the detector thread), the tasks that keep it on top and
// close it after 15 s, and the start request it hands to the home window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/notifier.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"
#include "records/meeting_prompt_state.hpp"

namespace briva::meeting {

using records::MeetingPromptState;

inline constexpr std::string_view kPromptLabel = "meeting-prompt";
inline constexpr std::string_view kDetectorTarget = "briva_assistant_lib::meeting_detector";
inline constexpr double kPromptWidth = 548;
inline constexpr double kPromptHeight = 72;
inline constexpr double kPromptMargin = 16;  // from the work area's top and right edges
inline constexpr std::chrono::seconds kPromptLifetime{15};
inline constexpr std::chrono::milliseconds kTopmostPeriod{250};

// Sends an event without payload to every window, or to the home window.
using EventSender = std::function<Status(shell::App&, std::string_view event)>;
Status send_to_all_windows(shell::App& app, std::string_view event);
Status send_to_home_window(shell::App& app, std::string_view event);

// Asks the home window to start a meeting, once: sets `start_requested`
// and, when it was not set yet, sends "meeting-start-requested". When the
// send fails the flag is cleared again and the error is "meeting start
// event failed: {}".
Status emit_meeting_start_requested(shell::App& app, MeetingPromptState& state,
                                    const EventSender& send = EventSender(send_to_home_window));

// The overlay toggle shortcut has hidden the application's windows.
bool app_windows_hidden_by_user(const shell::App& app);
// Suggestions on, signed in, the home window able to start, and the
// application's windows not hidden by the user.
bool prompt_gate_open(const shell::App& app, const MeetingPromptState& state);
// Hides the prompt (when shown) and closes its window at once.
void hide_and_close_prompt(shell::App& app, MeetingPromptState& state);

// The prompt's page with the stored theme, percent-encoded: a stored value
// is outside text to the page's query.
std::string prompt_window_url(std::string_view theme);

// The prompt's top-left corner on a monitor: 16 logical pixels from the
// work area's top and right edges.
shell::PhysicalPosition prompt_position(const shell::Monitor& monitor);
// The monitor that holds the centre of the foreground window of ours,
// else (an outside application, nothing in front, or a centre on no
// monitor) the primary one; none without monitors.
std::optional<shell::Monitor> prompt_monitor(const shell::App& app);

// Shows without activation and puts the window in the topmost band.
Status show_prompt_topmost(shell::Window& window);

// The clock of the prompt's tasks, and the wake of the test control
// surface's "prompt-auto-close", which ends the 15 s wait of every prompt
// up to the generation it names.
struct MeetingPromptTiming {
  TaskClock clock = steady_task_clock();
  Notifier auto_close_now;
  std::atomic<std::uint64_t> auto_close_through{0};
};
std::shared_ptr<MeetingPromptTiming> prompt_timing(const shell::App& app);
// Registers "prompt-auto-close" (only while the surface is on).
void add_prompt_auto_close_test_action(shell::App& app);

enum class PromptShowEnd { Completed, Aborted };
// Builds or reuses the window and shows prompt `generation`, then starts
// its two tasks. Aborted when the gate closed, the prompt was hidden or the
// generation moved on meanwhile (the window is closed then); an error when
// the window could not be built, protected or shown.
Result<PromptShowEnd> show_meeting_prompt(shell::App& app, const std::shared_ptr<MeetingPromptState>& state, std::uint64_t generation);

// After 15 s, closes the prompt of `generation` unless it went away already.
shell::Task<void> prompt_auto_close_task(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                                         std::uint64_t generation);
// Keeps the prompt of `generation` on top every 250 ms while it is up.
shell::Task<void> prompt_topmost_task(std::shared_ptr<shell::App> app, std::shared_ptr<MeetingPromptState> state,
                                      std::uint64_t generation);

}  // namespace briva::meeting
