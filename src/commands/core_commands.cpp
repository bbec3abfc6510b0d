/*
 * Answers front-end commands that read or change a managed `AppState`, the overlay or the app
 * context. Commands that use the state take its lock, do one small read or write, and release it
 * as the guard leaves scope. The coroutine commands take their context and arguments by value, so
 * both live in the coroutine frame across a `co_await`. An error from an awaited overlay call is
 * handed on to the caller unchanged.
 */
#include "commands/core_commands.hpp"

#include "logging/log.hpp"
#include "overlay/coach_screenshot.hpp"
#include "overlay/stealth.hpp"
#include "records/app_state.hpp"

namespace briva::commands {

namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::commands";
}

JsonResult set_mic_muted(records::CommandContext& ctx, const Args& args) {
  const bool muted = args.boolean("muted");
  if (log::enabled(log::Level::Info, kTarget)) log::info(kTarget, "set_mic_muted invoked", {{"muted", muted}});
  auto state = ctx.app->try_state<records::AppState>();
  auto inner = state->lock();
  inner->mic_mute->set(muted);
  return Json(nullptr);
}

JsonResult cancel_coach_stream(records::CommandContext& ctx, const Args& args) {
  // Without an id, whatever request is active gets cancelled. With an id it must match: a cancel
  // for "a" that arrives while "b" is active leaves "b" running, and the command still returns
  // null.
  const auto id = args.opt_text("clientRequestId");
  auto state = ctx.app->try_state<records::AppState>();
  auto inner = state->lock();
  auto& slot = inner->active_coach_request;
  // Dropping the request drops its cancellation sender, which ends the stream.
  if (slot && (!id || *id == slot->client_request_id)) slot.reset();
  return Json(nullptr);
}

JsonResult get_app_version(records::CommandContext& ctx, const Args&) { return Json(ctx.app->context().version); }

shell::Task<JsonResult> get_status(records::CommandContext ctx, Args) {
  auto state = ctx.app->try_state<records::AppState>();
  records::CaptureStatus status;
  {
    // The inner block drops the lock before the copied status is turned into JSON.
    auto inner = state->lock();
    status = inner->capture_status;
  }
  co_return Json(status);
}

shell::Task<JsonResult> get_stealth_mode(records::CommandContext ctx, Args) { co_return Json(overlay::current_stealth_mode(*ctx.app)); }

shell::Task<JsonResult> set_stealth_mode(records::CommandContext ctx, Args args) {
  // The stealth job blocks its poster until the main thread has run it.
  auto job = [app = ctx.app, enabled = args.boolean("enabled")] { return overlay::set_stealth_mode(*app, enabled); };
  // The job holds its own copies of `ctx.app` and the flag, so it refers to nothing in this frame.
  auto done = co_await shell::run_blocking(*ctx.app, std::move(job));
  if (!done) co_return err(done.error());
  co_return Json(nullptr);
}

shell::Task<JsonResult> capture_screen_base64(records::CommandContext ctx, Args) {
  auto picture = co_await overlay::capture_screen_base64(ctx.app);
  if (!picture) co_return err(picture.error());
  co_return Json(std::move(*picture));
}

}  // namespace briva::commands
