#include "meeting/meeting_start.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "account/canonical_uuid.hpp"
#include "history/capture_drain.hpp"
#include "logging/log.hpp"
#include "meeting/meeting_windows.hpp"
#include "meeting/start_readiness.hpp"
#include "update/update_gate.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"

namespace briva::meeting {
namespace {

constexpr std::string_view kMeetingStartCommandsTarget = "briva_assistant_lib::commands";
constexpr std::string_view kOverlayLabel = "main";

// The extraction of the table made sure it is managed.
std::shared_ptr<records::AppState> meeting_start_shared_record(const records::CommandContext& ctx) { return ctx.app->try_state<records::AppState>(); }

Result<std::uint64_t> resume_number(const records::Json& value, std::string_view key) {
  const auto found = value.find(std::string(key));
  if (found == value.end()) return err(fmt::format("missing field `{}`", key));
  if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<std::int64_t>() >= 0))
    return err(fmt::format("invalid type for field `{}`, expected u64", key));
  return found->get<std::uint64_t>();
}

// The configured overlay, built hidden on the main thread with its title in
// the user's language.
Result<std::shared_ptr<shell::Window>> rebuild_overlay(shell::App& app) {
  shell::WindowConfig config;
  bool found = false;
  for (const auto& entry : app.context().windows)
    if (entry.label == kOverlayLabel) {
      config = entry;
      found = true;
    }
  if (!found) return err("no configuration entry for window 'main'");
  config.title = windows::ui_text(app, config.title);
  return windows::run_main_thread_job<std::shared_ptr<shell::Window>>(
      app, [&app, config]() -> Result<std::shared_ptr<shell::Window>> { return app.create_window(config); }, windows::kWindowJobDisconnected);
}

// The overlay "main", rebuilt and protected when it is missing. A failure
// takes back a pending start this call made.
shell::Task<Result<std::shared_ptr<shell::Window>>> overlay_for_start(std::shared_ptr<shell::App> app, records::AppState& state,
                                                                      const OverlayOpenDecision& decision) {
  if (auto existing = app->get_window(std::string(kOverlayLabel))) co_return existing;
  log::warn(kMeetingStartCommandsTarget, "open_overlay: window 'main' missing — recreating from config");
  // Wrapped: what the blocking pool hands back must have an empty state.
  auto build = [app] { return std::optional<Result<std::shared_ptr<shell::Window>>>(rebuild_overlay(*app)); };
  auto built = std::move(*co_await shell::run_blocking(*app, std::move(build)));
  if (!built) {
    cancel_pending_start(state, decision.made_pending, decision.generation);
    refresh_meeting_windows(*app, false);
    co_return err(fmt::format("recreate overlay window 'main': {}", built.error()));
  }
  auto protect = [app] { return windows::post_protection_update(*app); };
  auto applied = co_await shell::run_blocking(*app, std::move(protect));
  if (!applied) {
    auto window = *built;
    auto close = [window] { (void)window->close(); };
    co_await shell::run_blocking(*app, std::move(close));
    cancel_pending_start(state, decision.made_pending, decision.generation);
    refresh_meeting_windows(*app, false);
    co_return err(fmt::format("recreate overlay: apply_stealth failed: {}", applied.error()));
  }
  co_return *built;
}

// A bound meeting whose capture must come up before its overlay is shown:
// null, or the rolled-back start's text.
shell::Task<records::JsonResult> reveal_when_ready(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state,
                                                   std::string meeting_id, TaskClock clock, bool log_phases) {
  const Instant bound_at = clock.now();
  // A tab's page runs the start once it has connected and taken the start:
  // its scripts may take seconds after the connection on a busy machine, and
  // the capture's 8 s are the capture's own. A native window's page is loaded
  // while hidden.
  std::function<bool()> page_running = [app, state] {
    if (!app->window_page_running(std::string(kOverlayLabel))) return false;
    return app->native_windows() || !state->lock()->pending_autostart.has_value();
  };
  auto page_waiting = wait_for_overlay_page(std::move(page_running), state, meeting_id, clock);
  bool ready = co_await std::move(page_waiting);
  if (ready) {
    auto waiting = wait_for_capture_ready(state, meeting_id, clock);
    ready = co_await std::move(waiting);
  }
  if (log_phases) session_transition("bind", ready ? "ready" : "failed", clock.now() - bound_at);
  if (!ready) co_return err(abandon_meeting_start(*app, *state, meeting_id, false));

  const Instant reveal_at = clock.now();
  auto overlay = app->get_window(std::string(kOverlayLabel));
  if (!overlay) {
    if (log_phases) session_transition("reveal", "failed", clock.now() - reveal_at);
    co_return err(abandon_meeting_start(*app, *state, meeting_id, true));
  }
  auto revealing = request_overlay_reveal(app, std::move(overlay), true);
  auto revealed = co_await std::move(revealing);
  if (log_phases) session_transition("reveal", revealed ? "ok" : "failed", clock.now() - reveal_at);
  // The reveal's own text gives way to the start's.
  if (!revealed) co_return err(abandon_meeting_start(*app, *state, meeting_id, true));
  co_return records::Json(nullptr);
}

}  // namespace

MeetingStartServices meeting_start_services(shell::App& app) {
  if (auto managed = app.try_state<MeetingStartServices>()) return *managed;
  MeetingStartServices services;
  services.await_capture_drain = history::await_capture_drain;
  return services;
}

std::uint64_t next_start_generation(std::uint64_t last) {
  return last == std::numeric_limits<std::uint64_t>::max() ? 1 : last + 1;
}

Result<records::ResumeCtx> resume_ctx_from_json(const records::Json& value) {
  if (!value.is_object()) return err("invalid type, expected struct ResumeCtx");
  records::ResumeCtx resume;
  auto elapsed = resume_number(value, "elapsedSec");
  if (!elapsed) return err(elapsed.error());
  auto cap = resume_number(value, "capSeconds");
  if (!cap) return err(cap.error());
  resume.elapsed_sec = *elapsed;
  resume.cap_seconds = *cap;
  if (const auto id = value.find("meetingId"); id != value.end() && !id->is_null()) {
    if (!id->is_string()) return err("invalid type for field `meetingId`, expected a string");
    resume.meeting_id = id->get<std::string>();
  }
  return resume;
}

Result<OverlayOpenDecision> decide_overlay_open(records::AppStateInner& inner, const OverlayOpenRequest& request) {
  if (inner.current_meeting_id && request.meeting_id != inner.current_meeting_id) return err(std::string(start_text::kFinishCurrentFirst));
  if (inner.pending_start) return err(std::string(start_text::kStartInProgress));
  if (request.pending_start && request.meeting_id) return err(std::string(start_text::kPendingWithId));
  // The id goes on to the relay URL, REST paths and journal names.
  if (request.meeting_id && !account::is_canonical_uuid(*request.meeting_id)) return err(std::string(start_text::kBadMeetingId));

  OverlayOpenDecision decision;
  if (request.pending_start) {
    decision.made_pending = true;
    decision.generation = next_start_generation(inner.start_generation_counter);
    inner.start_generation_counter = decision.generation;
    inner.pending_start = true;
    inner.start_generation = decision.generation;
    inner.meeting_revealed = false;
  }
  if (request.meeting_id) {
    inner.current_meeting_id = request.meeting_id;
    decision.bound = true;
  }
  records::ResumeCtx autostart = request.resume.value_or(records::ResumeCtx{0, kDefaultCapSeconds, std::nullopt});
  autostart.meeting_id = request.meeting_id;
  inner.pending_autostart = std::move(autostart);
  return decision;
}

bool end_pending_start(records::AppStateInner& inner, std::uint64_t generation) {
  if (!inner.pending_start || inner.start_generation != generation) return false;
  inner.pending_start = false;
  inner.pending_autostart.reset();
  return true;
}

void cancel_pending_start(records::AppState& state, bool made, std::uint64_t generation) {
  if (!made) return;
  std::shared_ptr<Notifier> bind_notifier;
  {
    auto inner = state.lock();
    if (end_pending_start(*inner, generation)) bind_notifier = inner->bind_notifier;
  }
  if (bind_notifier) bind_notifier->notify_waiters();
}

shell::Task<records::JsonResult> prepare_next_meeting(records::CommandContext ctx) {
  auto services = meeting_start_services(*ctx.app);
  const Instant started = services.clock.now();
  // Tasks are named before they are awaited: g++ 12 destroys temporaries
  // made inside a co_await expression twice.
  auto draining = services.await_capture_drain(ctx.app);
  const Status drained = co_await std::move(draining);
  session_transition("prepare", drained ? "ok" : "failed", services.clock.now() - started);
  if (!drained) co_return err(std::string(start_text::kDrainFailed));
  co_return records::Json(nullptr);
}

shell::Task<records::JsonResult> open_overlay(records::CommandContext ctx, OverlayOpenRequest request) {
  auto app = ctx.app;
  auto state = meeting_start_shared_record(ctx);
  Result<OverlayOpenDecision> decided = OverlayOpenDecision{};
  {
    // Held across the decision only: no update starts installing while a
    // start is recorded, and the window work below blocks no update.
    std::optional<update::UpdateGateGuard> guard;
    if (auto gate = app->try_state<update::UpdateGate>()) {
      guard = update::try_acquire_capture_guard(gate);
      if (!guard) co_return err(std::string(update::kUpdateInstallingRefusal));
    }
    auto inner = state->lock();
    decided = decide_overlay_open(*inner, request);
  }
  if (!decided) co_return err(decided.error());
  const OverlayOpenDecision decision = *decided;
  if (decision.made_pending || decision.bound) refresh_meeting_windows(*app, true);

  auto finding = overlay_for_start(app, *state, decision);
  auto overlay = co_await std::move(finding);
  if (!overlay) co_return err(overlay.error());

  if (!decision.made_pending && !decision.bound) {
    auto revealing = request_overlay_reveal(app, *overlay, false);
    auto revealed = co_await std::move(revealing);
    if (!revealed) {
      refresh_meeting_windows(*app, false);
      co_return err(revealed.error());
    }
  }
  // The overlay's page starts the capture while the overlay is still hidden,
  // so it must be running before the start waits for the capture.
  if (decision.made_pending || decision.bound) app->open_hidden_window_page(std::string(kOverlayLabel));
  // The overlay also takes its autostart record when its page loads, so a
  // rebuilt overlay that misses this still starts.
  app->emit("start-meeting", records::Json(nullptr));

  if (decision.made_pending) co_return records::Json(decision.generation);
  if (decision.bound) {
    auto clock = meeting_start_services(*app).clock;
    auto revealing = reveal_when_ready(app, state, *request.meeting_id, std::move(clock), false);
    co_return co_await std::move(revealing);
  }
  co_return records::Json(nullptr);
}

shell::Task<records::JsonResult> bind_pending_meeting(records::CommandContext ctx, std::uint64_t start_generation, std::string meeting_id) {
  if (!account::is_canonical_uuid(meeting_id)) co_return err(std::string(start_text::kBadMeetingId));
  auto state = meeting_start_shared_record(ctx);
  std::shared_ptr<Notifier> bind_notifier;
  {
    auto inner = state->lock();
    if (!inner->pending_start || inner->start_generation != start_generation) co_return err(std::string(start_text::kStartGone));
    inner->current_meeting_id = meeting_id;
    inner->pending_start = false;
    bind_notifier = inner->bind_notifier;
  }
  // The capture transport task now sends the audio it held.
  bind_notifier->notify_waiters();
  auto clock = meeting_start_services(*ctx.app).clock;
  auto revealing = reveal_when_ready(ctx.app, std::move(state), std::move(meeting_id), std::move(clock), true);
  co_return co_await std::move(revealing);
}

shell::Task<records::JsonResult> return_to_active_meeting(records::CommandContext ctx) {
  {
    auto inner = meeting_start_shared_record(ctx)->lock();
    if (!inner->current_meeting_id) co_return err(std::string(start_text::kNoActiveMeeting));
  }
  auto overlay = ctx.app->get_window(std::string(kOverlayLabel));
  if (!overlay) co_return err(std::string(start_text::kNoOverlay));
  auto revealing = request_overlay_reveal(ctx.app, std::move(overlay), false);
  auto revealed = co_await std::move(revealing);
  if (!revealed) co_return err(revealed.error());
  co_return records::Json(nullptr);
}

}  // namespace briva::meeting
