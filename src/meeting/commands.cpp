/*
 * Carries out the meeting commands on two shared objects: the record behind its lock, and the
 * prompt state, whose switches are atomics. Commands limited to one window check the caller's
 * label before they change anything. In the prompt flow the switches gate accept_meeting_prompt,
 * which asks for a start, and take_pending_meeting_start collects the start_requested flag.
 * Aborting a start first ends it in the record, then wakes its waiters, then stops the capture.
 */
#include "meeting/commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "logging/log.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/meeting_start.hpp"
#include "meeting/meeting_state.hpp"
#include "meeting/meeting_windows.hpp"
#include "records/app_state.hpp"
#include "windows/window_jobs.hpp"

namespace briva::meeting {

namespace {

constexpr std::string_view kCommandsCommandsTarget = "briva_assistant_lib::commands";
constexpr std::string_view kHomeOnly = "unauthorized: home window only";
constexpr std::string_view kStartUnavailable = "meeting start is not available";

// The extraction of the table made sure both are managed.
records::AppState& shared_record(const records::CommandContext& ctx) { return *ctx.app->try_state<records::AppState>(); }
MeetingPromptState& prompt_state(const records::CommandContext& ctx) { return *ctx.app->try_state<MeetingPromptState>(); }

// Serves both switches; the member pointer selects the flag. The flag is stored before the request
// and prompt are cleared, so an accept that reads it from then on is refused.
records::JsonResult set_prompt_switch(records::CommandContext& ctx, std::atomic<bool> MeetingPromptState::*field, bool value) {
  if (auto allowed = windows::require_window_label(ctx.window_label, "home"); !allowed) return Error{allowed.error()};
  auto& prompt = prompt_state(ctx);
  (prompt.*field).store(value);
  if (!value) {
    prompt.start_requested = false;
    records::take_prompt_down(prompt);
    // Also when nothing was shown: a prompt window may still be open.
    records::close_meeting_prompt(*ctx.app);
  }
  return records::Json(nullptr);
}

}  // namespace

records::JsonResult set_loopback_muted(records::CommandContext& ctx, bool muted) {
  // The level is asked first so that the log fields are not built when nothing would be written.
  if (log::enabled(log::Level::Info, kCommandsCommandsTarget)) log::info(kCommandsCommandsTarget, "set_loopback_muted invoked", {{"muted", muted}});
  auto inner = shared_record(ctx).lock();
  inner->loopback_mute->set(muted);
  return records::Json(nullptr);
}

records::JsonResult set_meeting_prompt_authenticated(records::CommandContext& ctx, bool authenticated) {
  return set_prompt_switch(ctx, &MeetingPromptState::authenticated, authenticated);
}

records::JsonResult set_meeting_prompt_available(records::CommandContext& ctx, bool available) {
  return set_prompt_switch(ctx, &MeetingPromptState::available, available);
}

records::JsonResult accept_meeting_prompt(records::CommandContext& ctx, const EventSender& send) {
  if (auto allowed = windows::require_window_label(ctx.window_label, "meeting-prompt"); !allowed) return Error{allowed.error()};
  auto& prompt = prompt_state(ctx);
  // Checked at the moment of acceptance, because the switches or the meeting may have changed
  // since the prompt appeared.
  if (!prompt.suggestions_enabled || !prompt.authenticated || !prompt.available || is_meeting_busy(*ctx.app))
    return err(std::string(kStartUnavailable));
  if (!ctx.app->get_window("home")) return err("home window is unavailable");
  // The prompt is taken down only after the request went out; if sending fails, the error is
  // returned and the prompt state is not taken down here.
  if (auto requested = emit_meeting_start_requested(*ctx.app, prompt, send); !requested) return Error{requested.error()};
  records::take_prompt_down(prompt);
  windows::schedule_prompt_close(*ctx.app);
  return records::Json(nullptr);
}

records::JsonResult dismiss_meeting_prompt(records::CommandContext& ctx) {
  if (auto allowed = windows::require_window_label(ctx.window_label, "meeting-prompt"); !allowed) return Error{allowed.error()};
  records::take_prompt_down(prompt_state(ctx));
  windows::schedule_prompt_close(*ctx.app);
  return records::Json(nullptr);
}

records::JsonResult take_pending_meeting_start(records::CommandContext& ctx) {
  // Two separate refusals: the label must first resolve to a current window, and then be the home
  // window.
  if (auto caller = current_webview_window(*ctx.app, ctx.window_label); !caller) return Error{caller.error()};
  if (auto allowed = windows::require_window_label(ctx.window_label, "home"); !allowed) return Error{allowed.error()};
  // Reading and clearing are one atomic step, so two calls cannot both receive true for one
  // request.
  return records::Json(prompt_state(ctx).start_requested.exchange(false));
}

records::JsonResult abort_pending_meeting(records::CommandContext& ctx, std::uint64_t start_generation) {
  if (ctx.window_label != "home") return err(std::string(kHomeOnly));
  auto& state = shared_record(ctx);
  std::shared_ptr<Notifier> bind_notifier;
  {
    auto inner = state.lock();
    // Three ways on from here: the matching start is ended and its notifier kept for after the
    // unlock; another start or a bound meeting returns early; with neither, the notifier stays
    // null and the leftover capture is still stopped below. An abort for generation 3 while 4 is
    // pending thus changes nothing.
    if (end_pending_start(*inner, start_generation)) {
      bind_notifier = inner->bind_notifier;
    } else if (inner->pending_start || inner->current_meeting_id) {
      // Another start or a bound meeting: an old abort must not touch it.
      return records::Json(nullptr);
    }
  }
  // Every task waiting for the bind wakes and finds the start gone.
  if (bind_notifier) bind_notifier->notify_waiters();
  // Runs after the block above has released the lock, because this call takes the same lock
  // itself.
  mark_capture_stopped(state, *ctx.app, std::nullopt, std::nullopt);
  refresh_meeting_windows(*ctx.app, false);
  windows::queue_overlay_close(*ctx.app);
  return records::Json(nullptr);
}

records::JsonResult take_pending_autostart(records::CommandContext& ctx) {
  std::optional<records::ResumeCtx> taken;
  {
    auto inner = shared_record(ctx).lock();
    // Swapped out under the lock, so a second caller gets null; the reply is built after the
    // unlock.
    taken = std::exchange(inner->pending_autostart, std::nullopt);
  }
  if (!taken) return records::Json(nullptr);
  return records::Json(*taken);
}

records::JsonResult meeting_active(records::CommandContext& ctx) {
  auto inner = shared_record(ctx).lock();
  // Only a bound id counts: a start still waiting for its meeting answers false.
  return records::Json(inner->current_meeting_id.has_value());
}

records::JsonResult current_meeting_id(records::CommandContext& ctx) {
  std::optional<std::string> id;
  {
    auto inner = shared_record(ctx).lock();
    // Copied so that the reply is built without holding the lock.
    id = inner->current_meeting_id;
  }
  if (!id) return records::Json(nullptr);
  return records::Json(*id);
}

}  // namespace briva::meeting
