#include "tray/tray_exit.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "logging/log.hpp"
#include "meeting/meeting_windows.hpp"
#include "overlay/stealth.hpp"
#include "platform/services.hpp"
#include "records/tray_icon.hpp"
#include "update/update_gate.hpp"
#include "windows/home_window.hpp"

namespace briva::tray {

namespace {

constexpr std::string_view kTrayExitTarget = log::kRoot;

// Set while a waiting task runs, so that at most one waits at a time.
std::atomic<bool> g_tray_exit_waiting{false};

class SteadyTrayExitClock final : public TrayExitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  shell::Task<void> sleep_for(std::chrono::milliseconds duration) override { co_await shell::sleep_for(duration); }
};

std::shared_ptr<TrayExitClock> clock_of(const shell::App& app) {
  static const auto steady = std::make_shared<SteadyTrayExitClock>();
  auto hooks = app.try_state<TrayExitHooks>();
  return hooks && hooks->clock ? hooks->clock : steady;
}

// The waiting task's hold on the flag: cleared once, by the task's own end
// or when the task is dropped unfinished.
class WaitingFlagHold {
 public:
  WaitingFlagHold() = default;
  WaitingFlagHold(const WaitingFlagHold&) = delete;
  WaitingFlagHold& operator=(const WaitingFlagHold&) = delete;
  ~WaitingFlagHold() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    g_tray_exit_waiting.store(false);
  }

 private:
  bool released_ = false;
};

void end_process_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void exit_watchdog(const std::function<void(int)>& end_process) {
  std::this_thread::sleep_for(kExitWatchdogGrace);
  log::warn(kTrayExitTarget, "tray_exit: forced process exit after graceful teardown timeout");
  end_process(0);
}

// Stops what the shared record still drives for the audio tests.
void stop_audio_tests(shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return;
  std::shared_ptr<std::atomic<bool>> level_test_stop;
  std::shared_ptr<std::atomic<bool>> signal_stop;
  std::shared_ptr<records::CaptureStopHandle> test_capture;
  {
    auto inner = state->lock();
    level_test_stop = std::exchange(inner->level_test_stop, nullptr);
    signal_stop = std::exchange(inner->signal_stop, nullptr);
    test_capture = std::exchange(inner->test_capture, nullptr);
  }
  if (level_test_stop) level_test_stop->store(true);
  if (signal_stop) signal_stop->store(true);
  if (test_capture) test_capture->stop();
}

struct ExitCheck {
  bool meeting_idle = true;
  bool settling = false;
  bool finish_accepted = false;
  bool finish_in_progress = false;
};

}  // namespace

bool tray_exit_waiting() { return g_tray_exit_waiting.load(); }

bool meeting_blocks_exit(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return false;
  auto inner = state->lock();
  return inner->capture_status.running || inner->current_meeting_id.has_value() || inner->pending_start;
}

void request_tray_quit(shell::App& app) {
  log::info(kTrayExitTarget, "tray: quit requested");
  if (meeting_blocks_exit(app)) {
    // The exit now waits for the overlay page to call complete_tray_exit.
    shell::spawn(app, reveal_overlay_for_exit(app.shared_from_this()));
    return;
  }
  if (shutdown_application(app)) return;
  if (g_tray_exit_waiting.exchange(true)) return;  // the running waiter covers this request
  shell::spawn(app, await_tray_exit(app.shared_from_this()));
}

shell::Task<void> reveal_overlay_for_exit(std::shared_ptr<shell::App> app) {
  auto overlay = app->get_window("main");
  if (!overlay) {
    log::warn(kTrayExitTarget, "tray exit: overlay window missing, restoring home");
    signal_tray_exit_blocked(*app);
    co_return;
  }
  auto hooks = app->try_state<TrayExitHooks>();
  Status revealed;
  if (hooks && hooks->reveal_overlay) {
    auto reveal = hooks->reveal_overlay(app, overlay);
    revealed = co_await std::move(reveal);
  } else {
    auto reveal = meeting::request_overlay_reveal(app, overlay, false);
    revealed = co_await std::move(reveal);
  }
  if (!revealed) log::warn(kTrayExitTarget, "tray exit could not reveal overlay", {{"error", log::ErrorText{revealed.error()}}});
  app->emit("tray-exit-requested", nullptr);
}

shell::Task<void> await_tray_exit(std::shared_ptr<shell::App> app) {
  WaitingFlagHold hold;
  auto clock = clock_of(*app);
  const auto deadline = clock->now() + kTrayExitWaitWindow;
  for (;;) {
    if (meeting_blocks_exit(*app)) break;
    if (shutdown_application(*app)) {
      hold.release();
      co_return;
    }
    // The sleep is cut at the deadline; a deadline reached during it ends the wait.
    const auto now = clock->now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    co_await clock->sleep_for(std::min(kTrayExitPollStep, left));
    if (clock->now() >= deadline) break;
  }
  hold.release();
  log::warn(kTrayExitTarget, "tray exit did not complete within wait window");
  // A meeting that became busy keeps the program running; the user is not told.
  if (!meeting_blocks_exit(*app)) signal_tray_exit_blocked(*app);
}

void signal_tray_exit_blocked(shell::App& app) {
  if (auto actions = app.try_state<records::TrayHomeActions>()) {
    std::lock_guard lock(actions->mutex);
    actions->exit_blocked = true;
  }
  windows::queue_home_window_action(app);
  // Sending never fails here: the shell queues the event for the listening
  // pages, and the flag waits for the home page's next call anyway.
  app.emit("tray-home-actions", nullptr);
}

void prune_finished_capture_tasks(records::AppStateInner& inner) {
  if (inner.capture_status.running || inner.current_meeting_id || inner.pending_start || inner.capture_busy) return;
  auto& receivers = inner.outcome_receivers;
  std::vector<OneShotReceiver<records::CaptureOutcome>> kept;
  for (auto& receiver : receivers) {
    if (!receiver.ready()) {
      kept.push_back(std::move(receiver));
      continue;
    }
    // Ready: the value is there, or its sender went without one.
    auto outcome = receiver.wait();
    if (!outcome || !outcome->transcript_persisted) inner.persistence_failed = true;
  }
  receivers = std::move(kept);
}

bool app_state_idle(const records::AppStateInner& inner, bool recovery_idle) {
  if (inner.capture_status.running || inner.current_meeting_id || inner.pending_start || inner.capture_busy ||
      !inner.outcome_receivers.empty() || inner.finish_in_progress)
    return false;
  // The last capture's transcript is not confirmed persisted and its
  // meeting's finish is not yet durable.
  if (inner.persistence_failed && inner.capture_meeting_id && !inner.finish_accepted) return false;
  return recovery_idle;
}

bool meeting_not_idle(const shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return false;
  auto inner = state->lock();
  return !app_state_idle(*inner, true);
}

bool program_idle_for_exit(shell::App& app) {
  const bool recovery_idle = update::recovery_sessions_idle(app);
  auto state = app.try_state<records::AppState>();
  if (!state) return false;
  auto inner = state->lock();
  prune_finished_capture_tasks(*inner);
  return app_state_idle(*inner, recovery_idle);
}

bool shutdown_application(shell::App& app) {
  auto gate = app.try_state<update::UpdateGate>();
  if (!gate) return false;
  // Asked with the gate locked, so no install, capture guard or second
  // shutdown comes between the checks and setting shutting_down.
  if (!update::try_begin_shutdown(*gate, [&app] { return program_idle_for_exit(app); })) return false;

  log::info(kTrayExitTarget, "tray_exit: shutting down application");
  stop_audio_tests(app);
  if (auto icon = app.tray(std::string(records::kTrayIconId))) icon->set_visible(false);
  spawn_exit_watchdog(app);
  app.exit(0);
  return true;
}

void spawn_exit_watchdog(shell::App& app) {
  auto hooks = app.try_state<TrayExitHooks>();
  std::function<void(int)> end_process = hooks && hooks->end_process ? hooks->end_process : end_process_now;
  (void)platform::spawn_named_thread("exit-watchdog", [end_process] { exit_watchdog(end_process); });
}

records::JsonResult complete_tray_exit(records::CommandContext& ctx) {
  if (ctx.window_label != "main") return err("overlay window only");
  shell::App& app = *ctx.app;
  auto state = app.try_state<records::AppState>();

  // Quit now when the meeting is over but something still settles, writes
  // or finishes: the waiting task holds the exit until it is done.
  const bool recovery_idle = update::recovery_sessions_idle(app);
  ExitCheck check;
  if (state) {
    auto inner = state->lock();
    prune_finished_capture_tasks(*inner);
    check.meeting_idle = !inner->capture_status.running && !inner->current_meeting_id && !inner->pending_start;
    check.settling = inner->capture_busy || !inner->outcome_receivers.empty();
    check.finish_accepted = inner->finish_accepted;
    check.finish_in_progress = inner->finish_in_progress;
  }
  if (state && check.meeting_idle &&
      ((check.finish_accepted && check.settling) || !recovery_idle || check.finish_in_progress)) {
    request_tray_quit(app);
    return shell::Json(nullptr);
  }

  if (state) {
    auto inner = state->lock();
    const bool meeting_idle = !inner->capture_status.running && !inner->current_meeting_id && !inner->pending_start;
    const bool settling = inner->capture_busy || !inner->outcome_receivers.empty();
    if (!meeting_idle || settling) return err(std::string(kMeetingNotFinished));
  }
  if (!update::recovery_sessions_idle(app)) return err(std::string(kLocalSaveNotFinished));
  if (shutdown_application(app)) return shell::Json(nullptr);

  // Refused: say why when it is ours to say, otherwise leave it to the waiter.
  if (!update::recovery_sessions_idle(app)) return err(std::string(kLocalSaveNotFinished));
  if (meeting_not_idle(app)) return err(std::string(kMeetingNotFinished));
  request_tray_quit(app);
  return shell::Json(nullptr);
}

void register_tray_exit_test_actions(shell::App& app) {
  std::weak_ptr<shell::App> weak = app.weak_from_this();
  (void)app.add_test_action("tray-home-actions", [weak](const shell::Json& body) -> Result<shell::Json> {
    auto strong = weak.lock();
    if (!strong) return err("the application is gone");
    if (!body.contains("exit_blocked") || body["exit_blocked"] != true) return err("only {\"exit_blocked\": true} is supported");
    signal_tray_exit_blocked(*strong);
    return shell::Json{{"ok", true}};
  });
}

}  // namespace briva::tray
