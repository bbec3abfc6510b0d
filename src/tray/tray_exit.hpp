#pragma once
// Exit from the tray, which must never lose a meeting. With a meeting busy
// the overlay is brought forward and asked to finish it ("tray-exit-requested");
// its page then confirms with complete_tray_exit. Otherwise the program shuts
// down as soon as nothing holds it (no install, no capture guard, the shared
// record idle, the recovery journals written), waiting at most 35 s in 100 ms
// steps before giving up and telling the home window.
//
// Lock order as everywhere: the update gate before AppState and before the
// journal registry.
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::tray {

inline constexpr std::chrono::milliseconds kTrayExitWaitWindow{35'000};
inline constexpr std::chrono::milliseconds kTrayExitPollStep{100};
inline constexpr std::chrono::milliseconds kExitWatchdogGrace{1'500};

// complete_tray_exit's refusals.
inline constexpr std::string_view kMeetingNotFinished = "Встреча еще не завершена";
inline constexpr std::string_view kLocalSaveNotFinished = "Локальное сохранение встречи ещё не завершено";

// The waiting task's clock; the steady clock and the runtime's timers unless
// a test replaces them.
class TrayExitClock {
 public:
  virtual ~TrayExitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual shell::Task<void> sleep_for(std::chrono::milliseconds duration) = 0;
};

// What the exit flow reaches outside itself. Managed only by tests; without
// it the real clock, the meeting reveal and std::_Exit are used.
struct TrayExitHooks {
  std::shared_ptr<TrayExitClock> clock;
  // Reveals the overlay for the current meeting; the reset flag is false.
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>, std::shared_ptr<shell::Window>)> reveal_overlay;
  // Ends the process with the code, as the watchdog does.
  std::function<void(int)> end_process;
};

// Tray Exit (main thread). Logs "tray: quit requested"; a busy meeting
// reveals the overlay and sends "tray-exit-requested"; otherwise shuts down,
// or starts the one waiting task when shutdown is refused.
void request_tray_quit(shell::App& app);

// Capture runs, a meeting is bound or a start is pending. False without AppState.
bool meeting_blocks_exit(const shell::App& app);

// Brings the overlay forward for the meeting without taking the focus and
// sends "tray-exit-requested" to every window; with no overlay, signals the
// exit as blocked instead.
shell::Task<void> reveal_overlay_for_exit(std::shared_ptr<shell::App> app);

// Tries to shut down every 100 ms for up to 35 s. Gives up early when a
// meeting becomes busy (silently) or at the deadline (the home window is
// told). Holds the process-wide waiting flag while it runs.
shell::Task<void> await_tray_exit(std::shared_ptr<shell::App> app);

// Whether a waiting task runs now.
bool tray_exit_waiting();

// Marks TrayHomeActions exit-blocked, shows the home window and sends
// "tray-home-actions" to every window.
void signal_tray_exit_blocked(shell::App& app);

// Record locked by the caller. With no meeting active or changing, drops
// the capture outcomes that have arrived or can no longer come, keeping the
// others in order; a failed or lost outcome sets persistence_failed.
void prune_finished_capture_tasks(records::AppStateInner& inner);

// Record locked by the caller: nothing captures, starts, settles or
// finishes, the last capture's transcript is persisted or its finish
// durable, and (the given flag) the recovery journals are idle.
bool app_state_idle(const records::AppStateInner& inner, bool recovery_idle);

// The exit's idle test, asked with the update gate locked: the shared record
// is idle (after dropping the capture outcomes that have arrived) and the
// recovery journals are written. False without AppState.
bool program_idle_for_exit(shell::App& app);

// The shared record is present and not idle even with idle journals.
bool meeting_not_idle(const shell::App& app);

// True when shutdown has begun: the update gate is closed for good, a
// running update is cancelled, the audio tests are stopped, the tray is
// hidden, the exit watchdog armed and the shell asked to exit with 0. False,
// with nothing changed, while an install or capture guard holds the gate or
// the program is busy.
bool shutdown_application(shell::App& app);

// Starts the detached "exit-watchdog" thread: after the grace time it logs a
// warning and ends the process with 0. A failed start is dropped.
void spawn_exit_watchdog(shell::App& app);

// Command complete_tray_exit (synchronous, `main` only): null once the exit
// proceeds or is waited for; otherwise "overlay window only",
// "Встреча еще не завершена" or "Локальное сохранение встречи ещё не завершено".
records::JsonResult complete_tray_exit(records::CommandContext& ctx);

// Under the test control surface only: POST "/tray-home-actions" with
// {"exit_blocked": true} runs the give-up signal of a tray exit.
void register_tray_exit_test_actions(shell::App& app);

}  // namespace briva::tray
