/*
 * Turns an exit signal into a quit request on the main thread, or into an immediate end of the
 * process. The watcher's callback and the posted job both hold the app weakly, so a signal that
 * comes after the app is gone does nothing. A flag in the app's managed state remembers that a
 * signal was already seen.
 */
#include "tray/exit_signals.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "logging/log.hpp"
#include "tray/tray_exit.hpp"

namespace briva::tray {
namespace {

constexpr std::string_view kExitSignalsTarget = "briva_assistant_lib::tray";

// Whether a signal already asked for the exit; kept with the app.
struct ExitSignalRecord {
  std::atomic<bool> requested{false};
};

ExitSignalRecord& exit_signal_record(shell::App& app) {
  if (auto existing = app.try_state<ExitSignalRecord>()) return *existing;
  (void)app.manage(std::make_shared<ExitSignalRecord>());
  return *app.try_state<ExitSignalRecord>();
}

}  // namespace

void handle_exit_signal(shell::App& app, platform::ExitSignal signal) {
  const bool interrupt = signal == platform::ExitSignal::Interrupt;
  // Reads and sets the flag in one step, so of two signals at once just one counts as the first.
  // Either kind sets it: SIGTERM then SIGINT ends the process, while SIGINT then SIGTERM posts a
  // second quit request.
  const bool repeated = exit_signal_record(app).requested.exchange(true);
  if (interrupt && repeated) {
    log::warn(kExitSignalsTarget, "tray: interrupted again while the exit waits; ending now");
    auto hooks = app.try_state<TrayExitHooks>();
    if (hooks && hooks->end_process) {
      hooks->end_process(kInterruptedExitCode);
      return;
    }
    // std::_Exit does not flush stdio buffers, so pending output is written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kInterruptedExitCode);
  }
  log::info(kExitSignalsTarget, "tray: exit signal received", {{"signal", interrupt ? "SIGINT" : "SIGTERM"}});
  std::weak_ptr<shell::App> weak = app.weak_from_this();
  auto posted = app.run_on_main_thread([weak] {
    if (auto strong = weak.lock()) request_tray_quit(*strong);
  });
  if (!posted) log::warn(kExitSignalsTarget, "tray: exit signal arrived after the main loop ended (non-fatal)");
}

Status watch_exit_signals(shell::App& app) {
  std::weak_ptr<shell::App> weak = app.weak_from_this();
  return platform::watch_exit_signals([weak](platform::ExitSignal signal) {
    if (auto strong = weak.lock()) handle_exit_signal(*strong, signal);
  });
}

}  // namespace briva::tray
