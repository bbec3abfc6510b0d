/*
 * Maps command names to bodies and runs the pages' calls against them. invoke_handler finds the
 * entry by name, then hands the call to run_sync on the main thread or to run_async in a spawned
 * task; both extract the arguments, apply the window rule and call the body, in that order.
 * Extraction checks the parameters a table row declares, and the bodies read the results through
 * accessors that do not check again, so the keys and kinds in a row must match what its body
 * reads. The table is built and sorted once, on first use.
 */
#include "commands/command_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/commands.hpp"
#include "audio/commands.hpp"
#include "coach/commands.hpp"
#include "coach/knowledge_base.hpp"
#include "commands/args.hpp"
#include "commands/core_commands.hpp"
#include "history/checkpoint.hpp"
#include "history/markdown_export_commands.hpp"
#include "history/pending_finishes.hpp"
#include "meeting/capture_start.hpp"
#include "meeting/capture_stop_command.hpp"
#include "meeting/commands.hpp"
#include "meeting/meeting_clear.hpp"
#include "meeting/meeting_finish_command.hpp"
#include "meeting/meeting_prompt.hpp"
#include "meeting/meeting_start.hpp"
#include "meeting/meeting_windows.hpp"
#include "meeting/stt_watermark.hpp"
#include "overlay/overlay_window_commands.hpp"
#include "records/app_state.hpp"
#include "settings/commands.hpp"
#include "shortcuts/commands.hpp"
#include "tray/tray_exit.hpp"
#include "update/update_run.hpp"
#include "windows/app_commands.hpp"
#include "windows/home_window.hpp"
#include "windows/window_commands.hpp"

namespace briva::commands {

namespace {

using K = Kind;
using R = WindowRule;

// Bodies whose subsystem has not landed yet still check their arguments and
// window rule; the call then fails with a clear text.
JsonResult unavailable(records::CommandContext& ctx, const Args&) {
  return err(fmt::format("command {} is not available in this build yet", ctx.command));
}
// Async bodies take the context and the arguments by value. A coroutine keeps its by-value
// parameters in its own frame, so they survive each suspension, while a reference to a caller's
// local could dangle once the caller has gone on.
shell::Task<JsonResult> unavailable_async(records::CommandContext ctx, Args args) { co_return unavailable(ctx, args); }

// Adapters from the table's uniform body shape to the subsystems' typed bodies.
shell::Task<JsonResult> get_quick_settings_body(records::CommandContext ctx, Args) { co_return co_await settings::get_quick_settings(std::move(ctx)); }
shell::Task<JsonResult> save_quick_settings_body(records::CommandContext ctx, Args args) {
  // at() returns a reference into `args`, which stays in this coroutine's frame until the awaited
  // call has finished, so the reference holds across the suspension.
  co_return co_await settings::save_quick_settings(std::move(ctx), args.at("settings"));
}
shell::Task<JsonResult> patch_quick_settings_body(records::CommandContext ctx, Args args) {
  co_return co_await settings::patch_quick_settings(std::move(ctx), args.at("patch"));
}
shell::Task<JsonResult> auth_session_body(records::CommandContext ctx, Args) { co_return co_await account::auth_session(std::move(ctx)); }
shell::Task<JsonResult> get_session_id_body(records::CommandContext ctx, Args) { co_return co_await account::get_session_id(std::move(ctx)); }
shell::Task<JsonResult> get_diagnostics_body(records::CommandContext ctx, Args) { co_return co_await account::get_diagnostics(std::move(ctx)); }
shell::Task<JsonResult> test_backend_body(records::CommandContext ctx, Args) { co_return co_await account::test_backend(std::move(ctx)); }
shell::Task<JsonResult> get_analytics_activation_state_body(records::CommandContext ctx, Args args) {
  auto event = args.text("event");
  auto sub = args.text("sub");
  co_return co_await account::get_analytics_activation_state(std::move(ctx), std::move(event), std::move(sub));
}
shell::Task<JsonResult> set_analytics_activation_state_body(records::CommandContext ctx, Args args) {
  auto event = args.text("event");
  auto sub = args.text("sub");
  auto state = args.text("state");
  co_return co_await account::set_analytics_activation_state(std::move(ctx), std::move(event), std::move(sub), std::move(state));
}
shell::Task<JsonResult> meetings_api_request_body(records::CommandContext ctx, Args args) {
  auto method = args.text("method");
  auto path = args.text("path");
  // `auto` drops the reference, so this is a copy that can be moved on. The row declares the body
  // optional: when the page leaves it out, the value here is JSON null, not an error.
  auto body = args.at("body");
  co_return co_await account::meetings_api_request(std::move(ctx), std::move(method), std::move(path), std::move(body));
}
shell::Task<JsonResult> meeting_ask_with_attachments_body(records::CommandContext ctx, Args args) {
  auto meeting_id = args.text("meetingId");
  auto question = args.text("question");
  auto user_mode = args.text("userMode");
  // A missing flag, a null and an explicit false all end up as false.
  const bool smart = args.opt_bool("smart").value_or(false);
  // Extraction has made sure that this is an array of objects, but has not looked at the fields
  // inside them.
  auto files = args.at("files");
  auto context_contract = args.opt_text("contextContract");
  auto client_request_id = args.opt_text("clientRequestId");
  co_return co_await account::meeting_ask_with_attachments(std::move(ctx), std::move(meeting_id), std::move(question), std::move(user_mode),
                                                           smart, std::move(files), std::move(context_contract), std::move(client_request_id));
}
shell::Task<JsonResult> checkpoint_meeting_body(records::CommandContext ctx, Args args) {
  // The row declares this value as U32, so extraction has refused anything above 4294967295 and
  // narrowing from 64 bits loses nothing. Changing the row to U64 would make this cast cut large
  // values silently.
  const auto duration_sec = static_cast<std::uint32_t>(args.u64("durationSec"));
  const bool finish_requested = args.boolean("finishRequested");
  auto done = co_await history::checkpoint_meeting(ctx.app, ctx.window_label, duration_sec, finish_requested);
  if (!done) co_return err(done.error());
  // A command with nothing to report answers with JSON null, which the page receives as success.
  co_return Json(nullptr);
}
shell::Task<JsonResult> finish_current_meeting_body(records::CommandContext ctx, Args args) {
  // An absent duration stays empty and is not turned into 0, so the callee can tell "not given"
  // from "zero seconds". A given value fits, because the row's kind is OptU32.
  std::optional<std::uint32_t> duration_sec;
  if (auto seconds = args.opt_u64("durationSec")) duration_sec = static_cast<std::uint32_t>(*seconds);
  const bool open_detail = args.opt_bool("openDetail").value_or(false);
  // The state is fetched on a line of its own, before `ctx` is moved. The order in which function
  // arguments are evaluated is unspecified, so fetching it inside the call could read `ctx.app`
  // after the move had emptied it.
  auto state = ctx.app->try_state<records::AppState>();
  co_return co_await meeting::finish_current_meeting(std::move(ctx), std::move(state), duration_sec, open_detail);
}
shell::Task<JsonResult> clear_current_meeting_body(records::CommandContext ctx, Args args) {
  const auto duration_sec = static_cast<std::uint32_t>(args.u64("durationSec"));
  auto state = ctx.app->try_state<records::AppState>();
  co_return co_await meeting::clear_current_meeting(std::move(ctx), std::move(state), duration_sec);
}
shell::Task<JsonResult> pending_meeting_finishes_body(records::CommandContext ctx, Args) {
  co_return co_await history::pending_meeting_finishes(std::move(ctx));
}
shell::Task<JsonResult> start_capture_body(records::CommandContext ctx, Args args) {
  // The braces fill the request by position: microphone, loopback, cap, offset. The first two have
  // the same type, as do the last two, so a swapped pair would compile and pass the wrong value
  // without any error.
  meeting::CaptureStartRequest request{args.opt_text("micName"), args.opt_text("loopbackName"), args.opt_u64("capSeconds"),
                                       args.opt_u64("recordingOffsetMs")};
  auto state = ctx.app->try_state<records::AppState>();
  auto started = co_await meeting::capture_meeting(ctx.app, std::move(state), std::move(request));
  if (!started) co_return err(started.error());
  co_return Json(*started);
}
shell::Task<JsonResult> stop_capture_body(records::CommandContext ctx, Args args) {
  // Without the argument the capture is stopped with `defer` false, the same value the sign-in and
  // sign-out hook passes.
  const bool defer = args.opt_bool("deferPersistence").value_or(false);
  auto state = ctx.app->try_state<records::AppState>();
  auto stopped = co_await meeting::stop_meeting_capture(ctx.app, std::move(state), defer);
  if (!stopped) co_return err(stopped.error());
  co_return Json(*stopped);
}
shell::Task<JsonResult> meeting_attachment_text_body(records::CommandContext ctx, Args args) {
  auto meeting_id = args.text("meetingId");
  auto attachment_id = args.text("attachmentId");
  co_return co_await account::meeting_attachment_text(std::move(ctx), std::move(meeting_id), std::move(attachment_id));
}
shell::Task<JsonResult> meeting_attachment_content_body(records::CommandContext ctx, Args args) {
  auto meeting_id = args.text("meetingId");
  auto attachment_id = args.text("attachmentId");
  co_return co_await account::meeting_attachment_content(std::move(ctx), std::move(meeting_id), std::move(attachment_id));
}
shell::Task<JsonResult> account_deletion_api_request_body(records::CommandContext ctx, Args args) {
  auto method = args.text("method");
  auto path = args.text("path");
  auto body = args.at("body");
  // Unlike `body`, which is JSON null when left out, an absent key arrives as an empty optional; a
  // key given as an empty string stays a present value.
  auto key = args.opt_text("idempotencyKey");
  co_return co_await account::account_deletion_api_request(std::move(ctx), std::move(method), std::move(path), std::move(body), std::move(key));
}
shell::Task<JsonResult> sp_api_request_body(records::CommandContext ctx, Args args) {
  auto method = args.text("method");
  auto path = args.text("path");
  auto body = args.at("body");
  auto key = args.opt_text("idempotencyKey");
  co_return co_await account::sp_api_request(std::move(ctx), std::move(method), std::move(path), std::move(body), std::move(key));
}
shell::Task<JsonResult> sp_upload_avatar_body(records::CommandContext ctx, Args args) {
  auto file_name = args.text("fileName");
  auto mime = args.text("mime");
  // The picture is passed on as the text the page sent; extraction has checked that it is a
  // string, not that it decodes.
  auto data = args.text("dataBase64");
  co_return co_await account::sp_upload_avatar(std::move(ctx), std::move(file_name), std::move(mime), std::move(data));
}
shell::Task<JsonResult> sp_delete_avatar_body(records::CommandContext ctx, Args) { co_return co_await account::sp_delete_avatar(std::move(ctx)); }
shell::Task<JsonResult> sp_localization_request_body(records::CommandContext ctx, Args args) {
  auto locale = args.text("locale");
  co_return co_await account::sp_localization_request(std::move(ctx), std::move(locale));
}
// What sign-in and sign-out need of the windows, the tray and the meeting.
shell::Task<Status> stop_meeting_capture_hook(std::shared_ptr<shell::App> app) {
  // Taken before `app` is moved into the call below, which would leave the pointer empty. The hook
  // has no command context, so it works from the app alone and looks the state up itself.
  auto state = app->try_state<records::AppState>();
  auto stopped = co_await meeting::stop_meeting_capture(std::move(app), std::move(state), false);
  if (!stopped) co_return err(stopped.error());
  // The details of the stopped capture are dropped; the account code learns whether the stop
  // succeeded and, if not, the error text.
  co_return Status{};
}
// Lets the account commands act on windows, shortcuts and the running capture through plain
// function members. The three keycloak bodies each build a set of their own and move it into the
// call, so no hook object is shared between calls.
account::SessionShellHooks account_session_hooks() {
  account::SessionShellHooks hooks;
  hooks.queue_home_window_action = windows::queue_home_window_action;
  hooks.resync_shortcuts = windows::resync_shortcuts;
  hooks.refresh_meeting_windows = meeting::refresh_meeting_windows;
  hooks.stop_meeting_capture = stop_meeting_capture_hook;
  return hooks;
}
shell::Task<JsonResult> keycloak_login_body(records::CommandContext ctx, Args args) {
  auto ui_locale = args.opt_text("uiLocale");
  auto hooks = account_session_hooks();
  co_return co_await account::keycloak_login(std::move(ctx), std::move(ui_locale), std::move(hooks));
}
shell::Task<JsonResult> keycloak_reauthenticate_body(records::CommandContext ctx, Args args) {
  auto ui_locale = args.opt_text("uiLocale");
  auto hooks = account_session_hooks();
  co_return co_await account::keycloak_reauthenticate(std::move(ctx), std::move(ui_locale), std::move(hooks));
}
shell::Task<JsonResult> keycloak_logout_body(records::CommandContext ctx, Args) {
  auto hooks = account_session_hooks();
  co_return co_await account::keycloak_logout(std::move(ctx), std::move(hooks));
}
shell::Task<JsonResult> get_global_shortcuts_body(records::CommandContext ctx, Args) {
  co_return co_await shortcuts::get_global_shortcuts(std::move(ctx));
}
shell::Task<JsonResult> set_global_shortcuts_body(records::CommandContext ctx, Args args) {
  // Extraction has already decoded this value once to check it, but stored the raw JSON, so it is
  // decoded again here. The result is dereferenced below without a test, which holds as long as
  // the row keeps the kind ShortcutTable; with plain JsonValue a bad table would reach the
  // dereference.
  auto table = records::deserialize_global_shortcuts_arg(args.at("settings"));  // checked when read
  const auto expected = args.u64("expectedRevision");
  co_return co_await shortcuts::set_global_shortcuts(std::move(ctx), std::move(*table), expected);
}
shell::Task<JsonResult> set_shortcut_context_body(records::CommandContext ctx, Args args) {
  // The same arrangement as for the shortcut table: the kind ShortcutContext in the row is what
  // makes the unchecked `*context` below valid.
  auto context = records::parse_shortcut_context(args.at("context"));  // checked when read
  const bool reduced_motion = args.boolean("reducedMotion");
  co_return co_await shortcuts::set_shortcut_context(std::move(ctx), *context, reduced_motion);
}
shell::Task<JsonResult> set_overlay_shortcut_cancel_enabled_body(records::CommandContext ctx, Args args) {
  const bool enabled = args.boolean("enabled");
  co_return co_await shortcuts::set_overlay_shortcut_cancel_enabled(std::move(ctx), enabled);
}
shell::Task<JsonResult> home_minimize_body(records::CommandContext ctx, Args) { co_return co_await windows::home_minimize(std::move(ctx)); }
// Sync bodies borrow the context and the arguments by reference. That is enough because run_sync
// owns both until the body has returned; a body must not keep these references for work that goes
// on later.
JsonResult home_close_body(records::CommandContext& ctx, const Args&) { return windows::home_close(ctx); }
JsonResult show_home_window_body(records::CommandContext& ctx, const Args&) { return windows::show_home_window(ctx); }
JsonResult report_startup_phase_body(records::CommandContext& ctx, const Args& args) { return windows::report_startup_phase(ctx, args.text("phase")); }
JsonResult toggle_home_window_body(records::CommandContext& ctx, const Args&) { return windows::toggle_home_window(ctx); }
JsonResult close_overlay_window_body(records::CommandContext& ctx, const Args&) { return windows::close_overlay_window(ctx); }
JsonResult complete_tray_exit_body(records::CommandContext& ctx, const Args&) { return tray::complete_tray_exit(ctx); }
JsonResult take_pending_tray_home_actions_body(records::CommandContext& ctx, const Args& args) {
  return windows::take_pending_tray_home_actions(ctx, args.boolean("settingsAvailable"));
}
JsonResult home_toggle_maximize_body(records::CommandContext& ctx, const Args&) { return windows::home_toggle_maximize(ctx); }
JsonResult home_set_resizable_body(records::CommandContext& ctx, const Args& args) { return windows::home_set_resizable(ctx, args.boolean("resizable")); }
JsonResult default_markdown_dir_body(records::CommandContext& ctx, const Args&) { return windows::default_markdown_dir(ctx); }
shell::Task<JsonResult> write_meeting_markdown_body(records::CommandContext ctx, Args args) {
  auto dir = args.opt_text("dir");
  auto filename = args.text("filename");
  auto meeting_id = args.text("meetingId");
  auto content = args.text("content");
  co_return co_await history::write_meeting_markdown(std::move(ctx), std::move(dir), std::move(filename), std::move(meeting_id),
                                                     std::move(content));
}
JsonResult list_exported_markdown_ids_body(records::CommandContext& ctx, const Args& args) {
  // The directory may be absent, in which case the callee gets an empty optional and not an empty
  // string.
  return history::list_exported_markdown_ids(ctx, args.opt_text("dir"));
}
JsonResult open_markdown_dir_body(records::CommandContext& ctx, const Args&) { return history::open_markdown_dir(ctx); }
shell::Task<JsonResult> pick_markdown_dir_body(records::CommandContext ctx, Args) { co_return co_await history::pick_markdown_dir(std::move(ctx)); }
JsonResult set_loopback_muted_body(records::CommandContext& ctx, const Args& args) { return meeting::set_loopback_muted(ctx, args.boolean("muted")); }
JsonResult set_meeting_prompt_authenticated_body(records::CommandContext& ctx, const Args& args) {
  return meeting::set_meeting_prompt_authenticated(ctx, args.boolean("authenticated"));
}
JsonResult set_meeting_prompt_available_body(records::CommandContext& ctx, const Args& args) {
  return meeting::set_meeting_prompt_available(ctx, args.boolean("available"));
}
JsonResult accept_meeting_prompt_body(records::CommandContext& ctx, const Args&) { return meeting::accept_meeting_prompt(ctx); }
JsonResult dismiss_meeting_prompt_body(records::CommandContext& ctx, const Args&) { return meeting::dismiss_meeting_prompt(ctx); }
JsonResult take_pending_meeting_start_body(records::CommandContext& ctx, const Args&) { return meeting::take_pending_meeting_start(ctx); }
JsonResult abort_pending_meeting_body(records::CommandContext& ctx, const Args& args) {
  return meeting::abort_pending_meeting(ctx, args.u64("startGeneration"));
}
JsonResult take_pending_autostart_body(records::CommandContext& ctx, const Args&) { return meeting::take_pending_autostart(ctx); }
JsonResult meeting_active_body(records::CommandContext& ctx, const Args&) { return meeting::meeting_active(ctx); }
JsonResult current_meeting_id_body(records::CommandContext& ctx, const Args&) { return meeting::current_meeting_id(ctx); }
// Arguments are named before the co_await: g++ 12 destroys temporaries made inside it twice.
shell::Task<JsonResult> prepare_next_meeting_body(records::CommandContext ctx, Args) { co_return co_await meeting::prepare_next_meeting(std::move(ctx)); }
shell::Task<JsonResult> open_overlay_body(records::CommandContext ctx, Args args) {
  // The last field starts empty, because `resume` still has to be decoded from JSON and that step
  // can fail.
  meeting::OverlayOpenRequest request{args.opt_text("meetingId"), args.opt_bool("pendingStart").value_or(false), std::nullopt};
  if (const auto& resume = args.at("resume"); !resume.is_null()) {
    // Extraction guarantees an object here, not its fields, so the decoder can still refuse it.
    // The error is then worded like those of ArgReader, with key and command written out by hand.
    // It comes after the window rule: from a wrong window a `resume` that is a number gives the
    // argument error, but an object with bad fields gives the refusal.
    auto decoded = meeting::resume_ctx_from_json(resume);
    if (!decoded) co_return err(fmt::format("invalid args `resume` for command `open_overlay`: {}", decoded.error()));
    request.resume = std::move(*decoded);
  }
  co_return co_await meeting::open_overlay(std::move(ctx), std::move(request));
}
shell::Task<JsonResult> bind_pending_meeting_body(records::CommandContext ctx, Args args) {
  // Read into locals first, since the next statement moves `ctx` into a call that stays suspended
  // while it uses them.
  const auto generation = args.u64("startGeneration");
  auto meeting_id = args.text("meetingId");
  co_return co_await meeting::bind_pending_meeting(std::move(ctx), generation, std::move(meeting_id));
}
shell::Task<JsonResult> return_to_active_meeting_body(records::CommandContext ctx, Args) {
  co_return co_await meeting::return_to_active_meeting(std::move(ctx));
}
shell::Task<JsonResult> wait_for_stt_watermark_body(records::CommandContext ctx, Args) {
  auto state = ctx.app->try_state<records::AppState>();
  // The clock comes from the same services as the meeting start, so the wait is measured on that
  // clock and not on one made here.
  auto clock = meeting::meeting_start_services(*ctx.app).clock;
  auto report = co_await meeting::wait_for_stt_watermark(std::move(state), std::move(clock));
  // Of the whole report the page gets one boolean; the rest stays on this side.
  co_return Json(report.all_acked);
}
shell::Task<JsonResult> list_devices_body(records::CommandContext ctx, Args) { co_return co_await audio::list_devices(std::move(ctx)); }
shell::Task<JsonResult> play_test_chime_body(records::CommandContext ctx, Args args) {
  auto device = args.opt_text("device");
  co_return co_await audio::play_test_chime(std::move(ctx), std::move(device));
}
shell::Task<JsonResult> start_audio_level_test_body(records::CommandContext ctx, Args args) {
  auto kind = args.text("kind");
  auto device = args.opt_text("device");
  co_return co_await audio::start_audio_level_test(std::move(ctx), std::move(kind), std::move(device));
}
shell::Task<JsonResult> stop_audio_level_test_body(records::CommandContext ctx, Args) { co_return co_await audio::stop_audio_level_test(std::move(ctx)); }
shell::Task<JsonResult> start_mic_transcript_test_body(records::CommandContext ctx, Args args) {
  auto device = args.opt_text("device");
  std::optional<std::vector<std::string>> hints;
  // No hints and an empty list are kept apart: a missing or null value leaves `hints` unset, while
  // [] gives a present, empty vector. The conversion would throw on an item that is not a string,
  // which the kind OptTextList has ruled out.
  if (const auto& given = args.at("languageHints"); !given.is_null()) hints = given.get<std::vector<std::string>>();
  const auto session_id = args.opt_u64("sessionId");
  co_return co_await audio::start_mic_transcript_test(std::move(ctx), std::move(device), std::move(hints), session_id);
}
shell::Task<JsonResult> stop_mic_transcript_test_body(records::CommandContext ctx, Args args) {
  const auto session_id = args.opt_u64("sessionId");
  co_return co_await audio::stop_mic_transcript_test(std::move(ctx), session_id);
}
shell::Task<JsonResult> coach_stream_body(records::CommandContext ctx, Args args) {
  // The whole set of values is moved on instead of being read key by key, so a new parameter in
  // the table row reaches the callee without a change here. The channel goes separately, because
  // extraction keeps it outside `values`.
  co_return co_await coach::coach_stream(std::move(ctx), std::move(args.values), std::move(args.channel_reference));
}
shell::Task<JsonResult> kb_list_body(records::CommandContext ctx, Args args) {
  auto profile_id = args.text("profileId");
  // `ctx` is not moved away here. Its shared pointer stays in this coroutine's frame and keeps the
  // app alive until the backend call has finished.
  co_return co_await coach::run_kb_list(coach::kb_services(*ctx.app), std::move(profile_id));
}
shell::Task<JsonResult> kb_doc_text_body(records::CommandContext ctx, Args args) {
  auto doc_id = args.text("docId");
  auto profile_id = args.text("profileId");
  // Both ids are strings, so the compiler cannot notice a swap; the order is document first, then
  // profile, as in run_kb_delete.
  co_return co_await coach::run_kb_doc_text(coach::kb_services(*ctx.app), std::move(doc_id), std::move(profile_id));
}
shell::Task<JsonResult> kb_delete_body(records::CommandContext ctx, Args args) {
  auto doc_id = args.text("docId");
  auto profile_id = args.text("profileId");
  co_return co_await coach::run_kb_delete(coach::kb_services(*ctx.app), std::move(doc_id), std::move(profile_id));
}
shell::Task<JsonResult> kb_usage_body(records::CommandContext ctx, Args args) {
  auto profile_id = args.text("profileId");
  co_return co_await coach::run_kb_usage(coach::kb_services(*ctx.app), std::move(profile_id));
}
shell::Task<JsonResult> kb_upload_body(records::CommandContext ctx, Args args) {
  auto name = args.text("name");
  // Stays base64 text at this level and is moved, not copied, into the upload, which matters for
  // the memory a large file takes.
  auto data = args.text("dataBase64");
  auto profile_id = args.text("profileId");
  co_return co_await coach::run_kb_upload(coach::kb_services(*ctx.app), std::move(name), std::move(data), std::move(profile_id));
}
shell::Task<JsonResult> begin_overlay_pointer_gesture_body(records::CommandContext ctx, Args) {
  co_return co_await overlay::begin_overlay_pointer_gesture(std::move(ctx));
}
shell::Task<JsonResult> set_overlay_geometry_body(records::CommandContext ctx, Args args) {
  // Filled by position as x, y, width, height. The kind Number also accepts integers, so 10 and
  // 10.0 give the same rectangle; it sets no range, so negative or zero sizes get past extraction.
  const overlay::Rect rect{args.number("x"), args.number("y"), args.number("width"), args.number("height")};
  const auto generation = args.u64("generation");
  co_return co_await overlay::set_overlay_geometry(std::move(ctx), rect, generation);
}
shell::Task<JsonResult> cancel_overlay_motion_body(records::CommandContext ctx, Args args) {
  // Optional here, whereas set_overlay_geometry requires it: a page may cancel without naming a
  // generation, and the callee then gets an empty optional.
  const auto generation = args.opt_u64("generation");
  co_return co_await overlay::cancel_overlay_motion(std::move(ctx), generation);
}
shell::Task<JsonResult> start_overlay_drag_body(records::CommandContext ctx, Args) { co_return co_await overlay::start_overlay_drag(std::move(ctx)); }
shell::Task<JsonResult> set_overlay_height_body(records::CommandContext ctx, Args args) {
  const double height = args.number("height");
  const bool grow_only = args.boolean("growOnly");
  co_return co_await overlay::set_overlay_height(std::move(ctx), height, grow_only);
}
shell::Task<JsonResult> overlay_window_command_body(records::CommandContext ctx, Args args) {
  auto action = args.text("action");
  const bool accelerated = args.boolean("accelerated");
  co_return co_await overlay::overlay_window_command(std::move(ctx), std::move(action), accelerated);
}
shell::Task<JsonResult> check_for_updates_now_body(records::CommandContext ctx, Args) { co_return co_await update::check_for_updates_now(std::move(ctx)); }

// Fills the body pointer that belongs to the mode and leaves the other one null. The mode is what
// invoke_handler goes by when it picks a runner, so the two must agree; building rows through this
// function and async() keeps them in step.
Entry sync(std::string_view name, WindowRule rule, std::vector<Param> params, SyncBody body = unavailable) {
  return Entry{name, Mode::Sync, rule, std::move(params), body, nullptr};
}
// The counterpart for bodies that are coroutines. A body of the wrong shape does not compile, as
// the two pointer types differ.
Entry async(std::string_view name, WindowRule rule, std::vector<Param> params, AsyncBody body = unavailable_async) {
  return Entry{name, Mode::Async, rule, std::move(params), nullptr, body};
}

// A row gives the name, the window rule, the parameters and the body. The keys must be spelled
// exactly as the body reads them, because a misspelled one reads as null. Parameters are checked
// in the order listed and the first bad one decides the error: for kb_delete an empty payload
// reports `docId`, not `profileId`. Kinds such as AppState read nothing from the page; they
// require that the app holds that state. Rows may stand in any order, since the table is sorted
// below.
std::vector<Entry> build_table() {
  std::vector<Entry> t = {
      // Application core.
      sync("abort_pending_meeting", R::H, {{"startGeneration", K::U64}, {"state", K::AppState}}, abort_pending_meeting_body),
      sync("accept_meeting_prompt", R::PP, {{"prompt", K::MeetingPromptState}}, accept_meeting_prompt_body),
      sync("cancel_coach_stream", R::Any, {{"clientRequestId", K::OptText}, {"state", K::AppState}}, cancel_coach_stream),
      async("check_for_updates_now", R::Any, {}, check_for_updates_now_body),
      sync("close_overlay_window", R::Any, {}, close_overlay_window_body),
      sync("complete_tray_exit", R::M, {}, complete_tray_exit_body),
      sync("current_meeting_id", R::Any, {{"state", K::AppState}}, current_meeting_id_body),
      sync("default_markdown_dir", R::H, {}, default_markdown_dir_body),
      sync("dismiss_meeting_prompt", R::PP, {{"prompt", K::MeetingPromptState}}, dismiss_meeting_prompt_body),
      sync("get_app_version", R::Any, {}, get_app_version),
      sync("home_close", R::H2, {}, home_close_body),
      async("home_minimize", R::H2, {}, home_minimize_body),
      sync("home_set_resizable", R::H2, {{"resizable", K::Bool}}, home_set_resizable_body),
      sync("home_toggle_maximize", R::Any, {}, home_toggle_maximize_body),
      sync("meeting_active", R::Any, {{"state", K::AppState}}, meeting_active_body),
      sync("report_startup_phase", R::SP, {{"phase", K::Text}, {"clock", K::StartupClock}}, report_startup_phase_body),
      sync("set_loopback_muted", R::Any, {{"state", K::AppState}, {"muted", K::Bool}}, set_loopback_muted_body),
      sync("set_meeting_prompt_authenticated", R::PH, {{"prompt", K::MeetingPromptState}, {"authenticated", K::Bool}},
           set_meeting_prompt_authenticated_body),
      sync("set_meeting_prompt_available", R::PH, {{"prompt", K::MeetingPromptState}, {"available", K::Bool}},
           set_meeting_prompt_available_body),
      sync("set_mic_muted", R::Any, {{"state", K::AppState}, {"muted", K::Bool}}, set_mic_muted),
      sync("show_home_window", R::Any, {}, show_home_window_body),
      sync("take_pending_autostart", R::Any, {{"state", K::AppState}}, take_pending_autostart_body),
      sync("take_pending_meeting_start", R::PH, {{"prompt", K::MeetingPromptState}}, take_pending_meeting_start_body),
      sync("take_pending_tray_home_actions", R::H2, {{"actions", K::TrayHomeActions}, {"settingsAvailable", K::Bool}},
           take_pending_tray_home_actions_body),
      sync("toggle_home_window", R::T, {}, toggle_home_window_body),
      // Settings and localisation.
      async("get_quick_settings", R::Any, {}, get_quick_settings_body),
      async("patch_quick_settings", R::Q, {{"patch", K::JsonValue}}, patch_quick_settings_body),
      async("save_quick_settings", R::S, {{"settings", K::JsonValue}}, save_quick_settings_body),
      // Backend client and account.
      async("account_deletion_api_request", R::H,
            {{"method", K::Text}, {"path", K::Text}, {"body", K::OptJson}, {"idempotencyKey", K::OptText}}, account_deletion_api_request_body),
      async("auth_session", R::H, {}, auth_session_body),
      async("get_analytics_activation_state", R::H, {{"event", K::Text}, {"sub", K::Text}}, get_analytics_activation_state_body),
      async("get_diagnostics", R::Any, {}, get_diagnostics_body),
      async("get_session_id", R::Any, {{"session", K::ClientSessionId}}, get_session_id_body),
      async("keycloak_login", R::H, {{"state", K::AppState}, {"uiLocale", K::OptText}}, keycloak_login_body),
      async("keycloak_logout", R::H, {{"state", K::AppState}}, keycloak_logout_body),
      async("keycloak_reauthenticate", R::H, {{"state", K::AppState}, {"uiLocale", K::OptText}}, keycloak_reauthenticate_body),
      async("meeting_ask_with_attachments", R::H,
            {{"session", K::ClientSessionId}, {"meetingId", K::Text}, {"question", K::Text}, {"userMode", K::Text},
             {"smart", K::OptBool}, {"files", K::RecordList}, {"contextContract", K::OptText}, {"clientRequestId", K::OptText}},
            meeting_ask_with_attachments_body),
      async("meeting_attachment_content", R::H, {{"meetingId", K::Text}, {"attachmentId", K::Text}}, meeting_attachment_content_body),
      async("meeting_attachment_text", R::H, {{"meetingId", K::Text}, {"attachmentId", K::Text}}, meeting_attachment_text_body),
      async("meetings_api_request", R::A,
            {{"state", K::AppState}, {"session", K::ClientSessionId}, {"method", K::Text}, {"path", K::Text}, {"body", K::OptJson}},
            meetings_api_request_body),
      async("set_analytics_activation_state", R::H, {{"event", K::Text}, {"sub", K::Text}, {"state", K::Text}},
            set_analytics_activation_state_body),
      async("sp_api_request", R::H, {{"method", K::Text}, {"path", K::Text}, {"body", K::OptJson}, {"idempotencyKey", K::OptText}},
            sp_api_request_body),
      async("sp_delete_avatar", R::H, {}, sp_delete_avatar_body),
      async("sp_localization_request", R::Any, {{"locale", K::Text}}, sp_localization_request_body),
      async("sp_upload_avatar", R::H, {{"fileName", K::Text}, {"mime", K::Text}, {"dataBase64", K::Text}}, sp_upload_avatar_body),
      async("test_backend", R::Any, {}, test_backend_body),
      // Audio capture.
      async("play_test_chime", R::Any, {{"state", K::AppState}, {"device", K::OptText}}, play_test_chime_body),
      async("start_audio_level_test", R::Any, {{"state", K::AppState}, {"kind", K::Text}, {"device", K::OptText}},
            start_audio_level_test_body),
      async("start_mic_transcript_test", R::H,
            {{"state", K::AppState}, {"device", K::OptText}, {"languageHints", K::OptTextList}, {"sessionId", K::OptU64}},
            start_mic_transcript_test_body),
      async("stop_audio_level_test", R::Any, {{"state", K::AppState}}, stop_audio_level_test_body),
      async("stop_mic_transcript_test", R::Any, {{"state", K::AppState}, {"sessionId", K::OptU64}}, stop_mic_transcript_test_body),
      // Meeting capture and lifecycle.
      async("bind_pending_meeting", R::H, {{"startGeneration", K::U64}, {"meetingId", K::Text}, {"state", K::AppState}},
            bind_pending_meeting_body),
      async("clear_current_meeting", R::M, {{"state", K::AppState}, {"durationSec", K::U32}}, clear_current_meeting_body),
      async("finish_current_meeting", R::Any, {{"state", K::AppState}, {"durationSec", K::OptU32}, {"openDetail", K::OptBool}},
            finish_current_meeting_body),
      async("get_status", R::Any, {{"state", K::AppState}}, get_status),
      async("list_devices", R::Any, {}, list_devices_body),
      async("open_overlay", R::H,
            {{"meetingId", K::OptText}, {"state", K::AppState}, {"pendingStart", K::OptBool}, {"resume", K::OptRecord}}, open_overlay_body),
      async("pending_meeting_finishes", R::H, {}, pending_meeting_finishes_body),
      async("prepare_next_meeting", R::H, {}, prepare_next_meeting_body),
      async("return_to_active_meeting", R::HR, {{"state", K::AppState}}, return_to_active_meeting_body),
      async("start_capture", R::Any,
            {{"state", K::AppState}, {"micName", K::OptText}, {"loopbackName", K::OptText}, {"capSeconds", K::OptU64},
             {"recordingOffsetMs", K::OptU64}},
            start_capture_body),
      async("stop_capture", R::Any, {{"state", K::AppState}, {"deferPersistence", K::OptBool}}, stop_capture_body),
      async("wait_for_stt_watermark", R::Any, {{"state", K::AppState}}, wait_for_stt_watermark_body),
      // Coach and knowledge base.
      async("capture_screen_base64", R::Any, {}, capture_screen_base64),
      async("coach_stream", R::Any,
            {{"button", K::Text}, {"transcript", K::Text}, {"userMode", K::Text}, {"freeformText", K::OptText},
             {"sttLanguageHints", K::OptTextList}, {"chatHistory", K::OptRecordList}, {"smart", K::OptBool},
             {"imageB64", K::OptText}, {"profileId", K::OptText}, {"diagnosticSessionId", K::OptText},
             {"clientRequestId", K::Text}, {"latestKEventId", K::OptText}, {"contextSequence", K::OptU64},
             {"contextContract", K::OptText}, {"contextComplete", K::OptBool}, {"onEvent", K::Channel},
             {"state", K::AppState}, {"session", K::ClientSessionId}},
            coach_stream_body),
      async("kb_delete", R::Any, {{"docId", K::Text}, {"profileId", K::Text}}, kb_delete_body),
      async("kb_doc_text", R::Any, {{"docId", K::Text}, {"profileId", K::Text}}, kb_doc_text_body),
      async("kb_list", R::Any, {{"profileId", K::Text}}, kb_list_body),
      async("kb_upload", R::Any, {{"name", K::Text}, {"dataBase64", K::Text}, {"profileId", K::Text}}, kb_upload_body),
      async("kb_usage", R::Any, {{"profileId", K::Text}}, kb_usage_body),
      // Overlay windows and stealth.
      async("begin_overlay_pointer_gesture", R::M, {}, begin_overlay_pointer_gesture_body),
      async("cancel_overlay_motion", R::M, {{"generation", K::OptU64}}, cancel_overlay_motion_body),
      async("get_stealth_mode", R::Any, {}, get_stealth_mode),
      async("overlay_window_command", R::M, {{"action", K::Text}, {"accelerated", K::Bool}}, overlay_window_command_body),
      async("set_overlay_geometry", R::M,
            {{"x", K::Number}, {"y", K::Number}, {"width", K::Number}, {"height", K::Number}, {"generation", K::U64}},
            set_overlay_geometry_body),
      async("set_overlay_height", R::M, {{"height", K::Number}, {"growOnly", K::Bool}}, set_overlay_height_body),
      async("set_stealth_mode", R::Any, {{"state", K::AppState}, {"enabled", K::Bool}}, set_stealth_mode),
      async("start_overlay_drag", R::M, {}, start_overlay_drag_body),
      // Global shortcuts.
      async("get_global_shortcuts", R::Any, {}, get_global_shortcuts_body),
      async("set_global_shortcuts", R::H2, {{"settings", K::ShortcutTable}, {"expectedRevision", K::U64}}, set_global_shortcuts_body),
      async("set_overlay_shortcut_cancel_enabled", R::M, {{"enabled", K::Bool}}, set_overlay_shortcut_cancel_enabled_body),
      async("set_shortcut_context", R::MH, {{"context", K::ShortcutContext}, {"reducedMotion", K::Bool}}, set_shortcut_context_body),
      // Meeting history, recovery and export.
      async("checkpoint_meeting", R::M, {{"state", K::AppState}, {"durationSec", K::U32}, {"finishRequested", K::Bool}},
            checkpoint_meeting_body),
      sync("list_exported_markdown_ids", R::H, {{"dir", K::OptText}}, list_exported_markdown_ids_body),
      sync("open_markdown_dir", R::H, {{"dir", K::OptText}}, open_markdown_dir_body),
      async("pick_markdown_dir", R::H, {}, pick_markdown_dir_body),
      async("write_meeting_markdown", R::H,
           {{"dir", K::OptText}, {"filename", K::Text}, {"meetingId", K::Text}, {"content", K::Text}}, write_meeting_markdown_body),
  };
  // find_command does a binary search, which needs ascending names, while the rows above are
  // grouped by subject. Names must be unique: std::sort does not keep equal elements in their
  // written order, so with a duplicate it would be unclear which row is found.
  std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return t;
}

const std::vector<Entry>& table() {
  // A local static is initialised once, on first use, even when several threads arrive together.
  // The vector is not changed afterwards, so pointers to its entries stay valid, which the queued
  // jobs and suspended tasks that hold an Entry pointer depend on.
  static const std::vector<Entry> entries = build_table();
  return entries;
}

// Looks up a state object by its type and turns a missing one into an error that names the
// parameter and the command. extract_args uses it as a test and drops the pointer; a body that
// needs the state fetches it again from the app.
template <class T>
Result<std::shared_ptr<T>> managed(shell::App& app, std::string_view field, std::string_view command) {
  auto state = app.try_state<T>();
  if (!state)
    return err(fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                           field, command));
  return state;
}

// Turns an absent optional into JSON null, so the key is still stored. A `smart` that was left out
// becomes null and one sent as false stays false, and the opt_ accessors of Args can tell the two
// apart.
Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

std::span<const Entry> command_table() { return table(); }

const Entry* find_command(std::string_view name) {
  const auto& entries = table();
  // Finds the first name that is not less than the one asked for, which may be a different
  // command: "kb_lisa" stops at "kb_list". The comparison below is therefore needed, and the end
  // test must come before it, because a name past the last entry leaves nothing to dereference.
  auto it = std::lower_bound(entries.begin(), entries.end(), name, [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries.end() || it->name != name) return nullptr;
  return &*it;
}

// An empty result means that the rule has no objection; otherwise the text becomes the error the
// page receives. The function looks at the label alone, so it can be asked before any body runs.
std::optional<std::string> window_rule_refusal(WindowRule rule, std::string_view label) {
  switch (rule) {
    // H, H2, PH and HR all admit the window labelled "home" and differ in the sentence sent back.
    // Merging them would change texts that pages receive.
    case R::H: return label == "home" ? std::nullopt : std::optional<std::string>("unauthorized: home window only");
    case R::H2: return label == "home" ? std::nullopt : std::optional<std::string>("home window only");
    // The overlay's label is "main", not "overlay"; the home window has the label "home".
    case R::M: return label == "main" ? std::nullopt : std::optional<std::string>("overlay window only");
    case R::MH:
      // `||` binds tighter than `?:`, so the condition covers both labels.
      return label == "main" || label == "home" ? std::nullopt : std::optional<std::string>("assistant window only");
    case R::PH:
      return label == "home" ? std::nullopt : std::optional<std::string>("window is not allowed to control meeting suggestions");
    case R::PP:
      return label == "meeting-prompt" ? std::nullopt
                                       : std::optional<std::string>("window is not allowed to control meeting suggestions");
    case R::HR: return label == "home" ? std::nullopt : std::optional<std::string>("Команда доступна только из главного окна");
    // These depend on arguments or act differently per window: the body decides.
    case R::Any:
    case R::SP:
    case R::T:
    case R::Q:
    case R::S:
    case R::A: return std::nullopt;
  }
  // A new rule needs a case of its own above. Without one it would end here, and an empty result
  // means no refusal.
  return std::nullopt;
}

// Walks the row's parameters in order and stops at the first failure, so a page sees one error at
// a time. Payload values are stored under their own key, the channel goes into a separate field,
// and the state kinds store nothing.
Result<Args> extract_args(const Entry& entry, shell::App& app, const shell::InvokeRequest& request) {
  // A null payload tells ArgReader that raw bytes were sent, and any parameter read from the
  // payload then fails with its own text. A command that declares none, or just state kinds, still
  // runs with such a call.
  const Json* payload = request.bytes_payload ? nullptr : &request.payload;
  ArgReader reader(entry.name, payload);
  Args args;
  for (const auto& param : entry.params) {
    const std::string key(param.key);
    switch (param.kind) {
// Makes one case per kind: read with the named ArgReader method, return its error, or store the
// result. `store` is pasted in as an expression and uses the local `value`, which is why the rows
// below can write `*value` or wrap it in optional_json. The braces give each case a `value` of its
// own type.
#define BRIVA_READ(kind_name, method, store)             \
  case K::kind_name: {                                   \
    auto value = reader.method(param.key);               \
    if (!value) return Error{value.error()};             \
    args.values[key] = store;                            \
    break;                                               \
  }
      // Required kinds store the value itself and Opt kinds go through optional_json. Pairing an
      // Opt kind with a bare `*value` would try to store an optional in the JSON object. JsonValue
      // accepts a null the page sent, as it demands no more than that the key exists.
      BRIVA_READ(Text, text, *value)
      BRIVA_READ(OptText, opt_text, optional_json(*value))
      BRIVA_READ(Bool, boolean, *value)
      BRIVA_READ(OptBool, opt_bool, optional_json(*value))
      BRIVA_READ(U32, u32, *value)
      BRIVA_READ(OptU32, opt_u32, optional_json(*value))
      BRIVA_READ(U64, u64, *value)
      BRIVA_READ(OptU64, opt_u64, optional_json(*value))
      BRIVA_READ(Number, number, *value)
      BRIVA_READ(JsonValue, json, *value)
      BRIVA_READ(OptJson, opt_json, optional_json(*value))
      BRIVA_READ(OptTextList, opt_text_list, optional_json(*value))
      BRIVA_READ(OptRecord, opt_record, optional_json(*value))
      BRIVA_READ(OptRecordList, opt_record_list, optional_json(*value))
      BRIVA_READ(RecordList, record_list, *value)
#undef BRIVA_READ
      case K::Channel: {
        auto value = reader.text(param.key);
        if (!value) return Error{value.error()};
        // The prefix is 12 characters long and must be followed by at least one digit and nothing
        // else. "__CHANNEL__:42" passes; "__CHANNEL__:" fails on its size, and "__CHANNEL__:4a"
        // fails because the search that starts at 12 finds the letter at 13. The id is not
        // converted to a number, so its length has no limit here.
        constexpr std::string_view kPrefix = "__CHANNEL__:";
        if (!value->starts_with(kPrefix) || value->size() == kPrefix.size() ||
            value->find_first_not_of("0123456789", kPrefix.size()) != std::string::npos)
          return err(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", *value, kPrefix));
        // Kept as the whole reference with its prefix. There is one such field, so a row can
        // declare one channel; a second would overwrite the first.
        args.channel_reference = *value;
        break;
      }
      case K::ShortcutTable:
      case K::ShortcutContext: {
        auto value = reader.json(param.key);
        if (!value) return Error{value.error()};
        // An empty text stands for success, so the two decoders must give a non-empty error when
        // they refuse a value. The decoded result lives just long enough for the test.
        std::string problem;
        if (param.kind == K::ShortcutTable) {
          if (auto table = records::deserialize_global_shortcuts_arg(*value); !table) problem = table.error();
        } else if (auto context = records::parse_shortcut_context(*value); !context) {
          problem = context.error();
        }
        if (!problem.empty()) return reader.invalid(param.key, problem);
        // The JSON goes in as the page sent it, because `values` holds JSON and not decoded types.
        // The body decodes it once more and can count on success.
        args.values[key] = *value;
        break;
      }
      case K::AppState: {
        // This kind and the four below check that the app holds the state and store nothing. A
        // missing object thus ends the call with a text before the body starts, and the body does
        // not have to deal with an empty pointer of its own. The parameter's key appears in that
        // text and nowhere else.
        if (auto s = managed<records::AppState>(app, param.key, entry.name); !s) return Error{s.error()};
        break;
      }
      case K::ClientSessionId: {
        if (auto s = managed<records::ClientSessionId>(app, param.key, entry.name); !s) return Error{s.error()};
        break;
      }
      case K::MeetingPromptState: {
        if (auto s = managed<records::MeetingPromptState>(app, param.key, entry.name); !s) return Error{s.error()};
        break;
      }
      case K::TrayHomeActions: {
        if (auto s = managed<records::TrayHomeActions>(app, param.key, entry.name); !s) return Error{s.error()};
        break;
      }
      case K::StartupClock: {
        if (auto s = managed<records::StartupClock>(app, param.key, entry.name); !s) return Error{s.error()};
        break;
      }
    }
  }
  return args;
}

namespace {

// Arguments are checked before the window rule, so a call that is wrong in both ways gets the
// argument error. run_async keeps the same order; changing it in one of them would make the two
// modes answer the same mistake differently.
JsonResult run_sync(const Entry& entry, records::CommandContext& ctx, const shell::InvokeRequest& request) {
  auto args = extract_args(entry, *ctx.app, request);
  if (!args) return Error{args.error()};
  if (auto refusal = window_rule_refusal(entry.rule, ctx.window_label)) return err(*refusal);
  return entry.sync_body(ctx, *args);
}

// The context, request and reply are taken by value, because invoke_handler may return while this
// task is suspended. The entry can be a plain pointer, as the table lives as long as the program.
// The path taken sends one reply: both early ones are followed by co_return, without which a
// second reply would go out.
shell::Task<void> run_async(const Entry* entry, records::CommandContext ctx, shell::InvokeRequest request, shell::InvokeReply reply) {
  auto args = extract_args(*entry, *ctx.app, request);
  if (!args) {
    reply(Error{args.error()});
    co_return;
  }
  if (auto refusal = window_rule_refusal(entry->rule, ctx.window_label)) {
    reply(err(*refusal));
    co_return;
  }
  // The context and arguments are given up here, after the last check that needs them. The reply
  // waits for the body to finish, so the page's call stays open for as long as the command runs.
  reply(co_await entry->async_body(std::move(ctx), std::move(*args)));
}

}  // namespace

// The entry point for calls from the pages. An unknown name is answered at once on the calling
// thread; a known one is queued or spawned, so its checks and body may run after this function has
// returned.
void invoke_handler(shell::App& app, shell::InvokeRequest request, shell::InvokeReply reply) {
  const Entry* entry = find_command(request.command);
  if (entry == nullptr) {
    reply(err(fmt::format("Command {} not found", request.command)));
    return;
  }
  // shared_from_this gives the context a share in the app, which keeps it alive while a job is
  // queued or a task suspended; it throws if no shared_ptr owns the app. The label is copied out
  // now because the request is moved further down, and the name is taken from the table entry,
  // which error texts then quote.
  records::CommandContext ctx{app.shared_from_this(), request.window_label, std::string(entry->name)};
  // The job owns all it needs: copies of the context and the reply, and the request by move. It is
  // `mutable` because run_sync takes the context by non-const reference, and captured copies are
  // const otherwise. A slow sync body holds up the event loop, so work that waits belongs in an
  // async one.
  if (entry->mode == Mode::Sync) {
    // Synchronous commands run one at a time on the event-loop thread.
    auto job = [entry, ctx, request = std::move(request), reply]() mutable { reply(run_sync(*entry, ctx, request)); };
    (void)app.run_on_main_thread(std::move(job));
    // Without this return the call would also be spawned below, with a request already moved out
    // and an entry whose async_body is null.
    return;
  }
  // Nothing here is used after the moves; the task now owns the context, the request and the
  // reply.
  shell::spawn(app, run_async(entry, std::move(ctx), std::move(request), std::move(reply)));
}

// ---- Args accessors (values were checked during extraction)

const Json& Args::at(std::string_view key) const {
  // A missing key gives a reference to one shared null, so callers treat "never stored" and
  // "stored as null" alike and need no test for existence. The null is static because a reference
  // to a local would dangle. A reference to a found value points into `values` and lasts as long
  // as that object is neither changed nor destroyed.
  static const Json null_value = nullptr;
  auto it = values.find(key);
  return it == values.end() ? null_value : *it;
}
// For required kinds. On a null the JSON library's get throws, so reading an optional parameter
// with this, or with boolean, u64 or number, would fail as soon as the page leaves it out; those
// need the opt_ forms.
std::string Args::text(std::string_view key) const { return at(key).get<std::string>(); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto& v = at(key);
  // Null is tested before the conversion, which would throw on it. This covers both an absent
  // argument and a key the row does not declare.
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
bool Args::boolean(std::string_view key) const { return at(key).get<bool>(); }
std::optional<bool> Args::opt_bool(std::string_view key) const {
  const auto& v = at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}
// Serves U32 rows as well as U64 ones, since both are stored as JSON integers; the 32-bit limit
// was applied during extraction, so callers narrow the result themselves.
std::uint64_t Args::u64(std::string_view key) const { return at(key).get<std::uint64_t>(); }
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const auto& v = at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}
// Extraction has already made the value a double, so nothing is rounded at this point; an integer
// beyond 2^53 may have lost its low digits earlier.
double Args::number(std::string_view key) const { return at(key).get<double>(); }

}  // namespace briva::commands
