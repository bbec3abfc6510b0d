/*
 * Fills the shell with the states, workers and start-up tasks that the rest of the program looks
 * up by type. Order matters: a state is registered before the code that fetches it, the shortcut
 * channel's sender is stored before its worker starts, and the home window is queued only after
 * that worker exists. The restored stealth value and the quick settings are read once and handed
 * to several later steps. Most failures are logged and passed over, but a shortcut worker that
 * cannot start ends the process.
 */
#include "app/setup.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>

#include "account/backend_config.hpp"
#include "account/meeting_recovery_seam.hpp"
#include "account/prewarm.hpp"
#include "app/fatal.hpp"
#include "history/capture_drain.hpp"
#include "history/local_meeting_data.hpp"
#include "history/meeting_finalization.hpp"
#include "history/recovery_runtime.hpp"
#include "logging/log.hpp"
#include "meeting/bind_test_action.hpp"
#include "meeting/meeting_detector.hpp"
#include "meeting/meeting_prompt.hpp"
#include "meeting/stt_session.hpp"
#include "net/http_client.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/stealth.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "settings/quick_settings.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/ui_locale.hpp"
#include "shortcuts/shortcut_worker.hpp"
#include "tray/exit_signals.hpp"
#include "tray/tray.hpp"
#include "transcription/session_starter.hpp"
#include "tray/tray_exit.hpp"
#include "update/update_gate.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"
#include "windows/window_reveal.hpp"

namespace briva::app {

namespace {
constexpr std::string_view kSetupTarget = "briva_assistant_lib";
}

// Returns at once: the request runs on the blocking executor and its outcome is only logged, so a
// slow or absent backend does not hold up setup. The URL is captured by value because the job
// outlives this call.
void prewarm_backend(shell::App& app) {
  const auto url = account::backend_url(account::backend_base_url(), "/health");
  boost::asio::post(app.blocking_executor(), [url] {
    constexpr std::string_view kCommands = "briva_assistant_lib::commands";
    const auto started = std::chrono::steady_clock::now();
    // Starts as Transport so that a failure is logged as a timeout only when the call reports one.
    net::HeadFailure failure = net::HeadFailure::Transport;
    auto head = net::get_response_head(url, std::chrono::seconds(5), &failure);
    // Having a response head is what counts, not its status: a 500 is logged as OK too, since the
    // connection was made.
    if (head) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      log::info(kCommands, "prewarm_backend: OK",
                {{"status", static_cast<std::int64_t>(head->status)},
                 {"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())},
                 {"version", log::Debug{head->http_version}}});
    } else if (failure == net::HeadFailure::Timeout) {
      log::warn(kCommands, "prewarm_backend: timeout 5s (non-fatal — backend cold or unreachable)");
    } else {
      log::warn(kCommands, "prewarm_backend: request failed (non-fatal)", {{"error", head.error()}});
    }
  });
}

Status setup_app(const SetupInputs& inputs, shell::App& app) {
  // The worker threads are detached, so they hold this shared pointer to keep the application
  // alive while they run.
  auto self = app.shared_from_this();

  // 1-3: the shared record, the tray's home actions and the update gate.
  app.manage(std::make_shared<records::AppState>());
  app.manage(std::make_shared<records::TrayHomeActions>());
  app.manage(std::make_shared<update::UpdateGate>());

  // 4-5: stealth mode from "stealth.json", then the runtimes that use it.
  const bool stealth = overlay::restore_stealth_mode(app);
  app.manage(std::make_shared<overlay::ProtectionRuntime>(stealth));
  // The shared record gets its own copy of the flag, written under its lock, so both places start
  // out agreeing.
  if (auto state = app.try_state<records::AppState>()) state->lock()->stealth_enabled = stealth;
  app.manage(std::make_shared<records::ShortcutRuntime>());
  app.manage(std::make_shared<overlay::VisibilityRuntime>());

  // 6: the overlay-motion worker, started only for a newly registered runtime.
  auto motion = std::make_shared<overlay::OverlayMotionRuntime>();
  // manage() answers false when a runtime of this type is already registered; a second worker
  // would then serve an object that nobody looks up.
  if (app.manage(motion)) {
    auto started = inputs.spawn_thread("overlay-motion", [self, motion] { overlay::overlay_motion_worker(self, motion); });
    if (!started) {
      {
        std::lock_guard lock(motion->mutex);
        // With no worker to serve it, the runtime is marked closed under its own mutex, and setup
        // goes on without overlay motion.
        motion->closed = true;
      }
      log::error("briva_assistant_lib::overlay_motion", "could not start overlay motion worker", {{"error", started.error()}});
    }
  }

  // 7: quick settings and the interface language.
  const auto quick = settings::load_quick_settings(app).value_or(settings::default_quick_settings());
  settings::apply_ui_locale(app);

  // 8: the meeting prompt state and its detector.
  auto prompt = std::make_shared<records::MeetingPromptState>(quick.meeting_start_suggestions);
  app.manage(prompt);
  app.manage(std::make_shared<meeting::MeetingPromptTiming>());
  meeting::start_meeting_detector(app, prompt, inputs.spawn_thread);

  // 9: the session id and the start clock.
  app.manage(std::make_shared<records::ClientSessionId>(records::ClientSessionId{inputs.session_id}));
  app.manage(std::make_shared<records::StartupClock>(inputs.start_instant));
  // The proxies reach the recovery journals through the account's seam.
  app.manage(std::make_shared<account::MeetingJournalServices>(
      account::MeetingJournalServices{history::await_capture_drain, history::clear_local_meeting_data}));
  app.manage(std::make_shared<account::MeetingRecoveryFinalizer>(history::meeting_recovery_finalizer()));
  // Each capture pipeline streams its channel through the relay session.
  app.manage(std::make_shared<meeting::SttSessionStarter>(meeting::SttSessionStarter{transcription::relay_session_starter()}));

  // 10: the overlay's size limits replace those of its entry.
  if (auto overlay_window = app.get_window("main")) {
    if (auto done = overlay_window->set_min_size(shell::LogicalSize{320, 400}); !done)
      log::warn(kSetupTarget, "overlay: failed to set Windows minimum size", {{"error", done.error()}});
    if (auto done = overlay_window->set_max_size(std::nullopt); !done)
      log::warn(kSetupTarget, "overlay: failed to clear Windows maximum size", {{"error", done.error()}});
  }

  // 11: apply the restored stealth mode.
  if (auto applied = windows::post_protection_update(app); !applied)
    log::warn(kSetupTarget, "stealth: initial apply failed (non-fatal)", {{"error", applied.error()}});

  // 12: the shortcut worker; the program cannot run without it.
  auto [sender, receiver] = make_unbounded_channel<records::ShortcutCommand>();
  if (auto runtime = app.try_state<records::ShortcutRuntime>()) {
    // The lock covers only the handover of the sender and is released before the thread is
    // spawned.
    std::lock_guard lock(runtime->mutex);
    runtime->sender = std::move(sender);
  }
  // std::function needs a copyable callable, so the receiver is held through a shared pointer. The
  // body moves it out, which means the body may run only once.
  auto shared_receiver = std::make_shared<Receiver<records::ShortcutCommand>>(std::move(receiver));
  // The worker gets its own copy of the table, independent of the local settings, which end with
  // this function.
  auto table = quick.global_shortcuts;
  if (auto started = inputs.spawn_thread("assistant-shortcuts",
                                         [self, shared_receiver, table] { shortcuts::shortcut_worker(self, std::move(*shared_receiver), table); });
      !started)
    fatal_stop("shortcut worker must start: " + started.error());

  // The probe is stored in the application, so a strong pointer here would form a cycle and keep
  // the application from being freed. It reports 0 when the application or the runtime is gone.
  app.add_test_probe("shortcut_jobs_run", [weak = std::weak_ptr<shell::App>(self)]() -> shell::Json {
    auto strong = weak.lock();
    auto runtime = strong ? strong->try_state<records::ShortcutRuntime>() : nullptr;
    return runtime ? runtime->jobs_run.load() : 0;
  });

  // The id is captured by value, so this probe needs neither the application nor its managed
  // states to answer.
  app.add_test_probe("client_session_id", [id = inputs.session_id]() -> shell::Json { return id; });

  windows::add_overlay_placement_probe(app);
  tray::register_tray_exit_test_actions(app);
  meeting::register_bind_meeting_test_action(app);
  meeting::register_expire_bind_wait_test_action(app);
  meeting::add_prompt_auto_close_test_action(app);

  // 13: the tray, whose exit the system's requests to end the program take too.
  tray::build_tray(app, stealth);
  if (auto watched = tray::watch_exit_signals(app); !watched)
    log::warn(kSetupTarget, "setup: exit signals are not watched (non-fatal)", {{"error", watched.error()}});

  // 14: the home window, built or shown by the shortcut worker.
  windows::queue_home_window_action(app);

  // 15: the start-up tasks.
  history::spawn_recovery_runtime_task(app, inputs.recovery_period);
  prewarm_backend(app);
  account::prewarm_auth(app);
  return {};
}

}  // namespace briva::app
