/*
 * Shows a hidden overlay without letting it appear at its place before the stealth mode is applied
 * to it. The window is first moved off-screen, then shown and protected on the main thread, and
 * then moved back; a visible one skips the parking. The shared record carries the remembered
 * position and the parked flag between these steps, so the next reveal can take up one that broke
 * off. A meeting reveal wraps the same path: it first compares its request with the present
 * account session and meeting, and reports the outcome to the requester.
 */
#include "windows/window_reveal.hpp"

#include "overlay/stealth.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"

namespace briva::windows {

namespace {

Status to_status(const Result<shell::Json>& answer) {
  if (!answer) return err(answer.error());
  return {};
}

}  // namespace

// The position is read before the move, because afterwards the window would report the parking
// spot. The record is touched after the move succeeded, so a failed step leaves the remembered
// place as it was.
Status set_window_position(shell::App& app, shell::Window& window) {
  if (auto prepared = to_status(overlay::apply_overlay_placement(app, overlay::OverlayMotionCommand::prepare_hide())); !prepared)
    return prepared;
  auto position = window.outer_position();
  if (!position) return err(position.error());
  auto park = overlay::offscreen_reveal_position(window);
  if (!park) return err(park.error());
  if (auto moved = window.set_position(*park); !moved) return moved;
  if (auto state = app.try_state<records::AppState>()) {
    auto inner = state->lock();
    // A reveal that failed after parking left the overlay at the parking
    // spot: what it reads now is no place to come back to.
    if (!inner->overlay_parked) inner->overlay_restore_position = std::pair{position->x, position->y};
    inner->overlay_parked = true;
  }
  return {};
}

Status reveal_overlay_op(shell::App& app, shell::Window& window) {
  auto runtime = app.try_state<overlay::ProtectionRuntime>();
  // Declared outside the condition so that the lock lasts until the function returns, covering the
  // show as well as apply_stealth. Without a runtime it stays empty and locks nothing.
  std::unique_lock<std::mutex> job_lock;
  if (runtime) job_lock = std::unique_lock(runtime->mutex);
  if (auto restored = window.unminimize(); !restored) return restored;
  if (auto shown = window.show(); !shown) return shown;
  if (!window.is_visible() || window.is_minimized()) return err("overlay surface did not become visible");
  return overlay::apply_stealth(app, overlay::current_stealth_mode(app));
}

Status reveal_window_on_main_thread(shell::App& app, const std::shared_ptr<shell::Window>& window, bool focus) {
  if (!window->is_visible())
    if (auto parked = set_window_position(app, *window); !parked) return parked;

  auto revealed = run_main_thread_job<void>(
      app, [&app, window]() -> Status { return overlay::with_activation_guard(app, [&] { return reveal_overlay_op(app, *window); }); },
      kWindowJobDisconnected);
  if (!revealed) return revealed;

  // An overlay parked from (300, 200) goes back there; with no record or no remembered position it
  // goes to (48, 48).
  auto position = kDefaultOverlayPosition;
  auto state = app.try_state<records::AppState>();
  if (state) {
    auto inner = state->lock();
    if (inner->overlay_restore_position) position = *inner->overlay_restore_position;
  }
  if (auto placed = to_status(overlay::apply_overlay_placement(app, overlay::OverlayMotionCommand::restore(position.first, position.second)));
      !placed)
    return placed;
  // Cleared after the placement succeeded. If an earlier step returned, the flag stays set and the
  // next parking keeps the remembered position.
  if (state) state->lock()->overlay_parked = false;
  overlay::restore_overlay_topmost(app);
  if (focus) return window->set_focus();
  return {};
}

std::optional<std::uint64_t> pending_start_generation(shell::App& app) {
  auto state = app.try_state<records::AppState>();
  if (!state) return std::nullopt;
  auto inner = state->lock();
  if (!inner->pending_start) return std::nullopt;
  return inner->start_generation;
}

void add_overlay_placement_probe(shell::App& app) {
  // The weak pointer keeps the probe from holding the app alive; it answers null once the app is
  // gone.
  app.add_test_probe("overlay_placement", [weak = std::weak_ptr<shell::App>(app.shared_from_this())]() -> shell::Json {
    auto strong = weak.lock();
    auto state = strong ? strong->try_state<records::AppState>() : nullptr;
    if (!state) return nullptr;
    auto inner = state->lock();
    shell::Json position = nullptr;
    if (inner->overlay_restore_position)
      position = shell::Json::array({inner->overlay_restore_position->first, inner->overlay_restore_position->second});
    return {{"restore_position", position}, {"parked", inner->overlay_parked}};
  });
}

namespace {

// The generation counts while a start is pending; with none pending on either side both are empty,
// so a changed number alone doesn't matter.
bool request_matches(const records::AppStateInner& inner, const MeetingRevealRequest& request) {
  const std::optional<std::uint64_t> pending = inner.pending_start ? std::optional<std::uint64_t>(inner.start_generation) : std::nullopt;
  return inner.current_meeting_id == request.current_meeting_id && pending == request.pending_start;
}

Status run_meeting_reveal(shell::App& app, const MeetingRevealRequest& request) {
  if (!request.auth_idle) return err("meeting reveal superseded by authentication change");
  if (request.account_session) {
    const auto now = request.account_session();
    // The count catches a sign-in or sign-out still running, the epoch one that began and ended
    // since the request.
    if (now.in_progress > 0 || now.epoch != request.auth_epoch) return err("meeting reveal superseded by authentication change");
  }

  auto state = app.try_state<records::AppState>();
  const bool current = state ? request_matches(*state->lock(), request) : !request.current_meeting_id && !request.pending_start;
  if (!current) return err("meeting reveal superseded");

  if (request.reset)
    if (auto reset = to_status(overlay::apply_overlay_placement(app, overlay::OverlayMotionCommand::new_meeting_reset())); !reset)
      return reset;
  if (!request.overlay) return err("overlay main window is missing");
  // The user's meeting application keeps the focus.
  if (auto revealed = reveal_window_on_main_thread(app, request.overlay, false); !revealed) return revealed;
  if (auto home = app.get_window("home"))
    if (auto hidden = home->hide(); !hidden) return hidden;

  resync_shortcuts(app);
  overlay::restore_overlay_topmost(app);
  if (request.reset) {
    if (state) {
      auto inner = state->lock();
      // Matched again because the record was unlocked during the reveal, and another meeting may
      // have taken over meanwhile.
      if (request_matches(*inner, request)) inner->meeting_revealed = true;
    }
    queue_tray_menu_refresh(app);
  }
  return {};
}

}  // namespace

void meeting_reveal_job(shell::App& app, MeetingRevealRequest request) {
  Status answer = run_meeting_reveal(app, request);
  // A requester that went away is ignored.
  if (request.reply) request.reply->send(std::move(answer));
}

}  // namespace briva::windows
