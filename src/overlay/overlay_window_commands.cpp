/*
 * Checks the page's and the shortcut worker's requests, turns them into motion commands and awaits
 * the worker's answers without holding up the task runtime. Most commands go through
 * request_and_wait_overlay_motion, and the expected generation they pass decides whether they
 * replace running motion or apply only while it is current. Cancelling just moves the generation
 * on, and a native drag opens a gesture first and then hands its generation to a job on the main
 * thread.
 */
#include "overlay/overlay_window_commands.hpp"

#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "overlay/motion_keys.hpp"
#include "overlay/overlay_drag.hpp"
#include "overlay/overlay_motion_request.hpp"
#include "platform/shell/join_handle.hpp"

namespace briva::overlay {

namespace {

using records::JsonResult;

constexpr std::string_view kOverlayWindowOnly = "overlay window only";
constexpr std::string_view kNotInitialized = "overlay motion is not initialized";

// Returns an error when the window is refused and nothing when it may go on, so callers return
// early when a value is present.
std::optional<Error> refuse_other_window(std::string_view label) {
  if (label == "main") return std::nullopt;
  return Error{std::string(kOverlayWindowOnly)};
}

// Keeps the worker's error but replaces whatever it answered with null.
JsonResult null_or_error(const OverlayMotionAnswer& answer) {
  if (!answer) return err(answer.error());
  return shell::Json(nullptr);
}

// The gesture's geometry; a plain done means the apply was cancelled.
shell::Task<JsonResult> begin_gesture(std::shared_ptr<shell::App> app) {
  auto command = OverlayMotionCommand::begin_pointer_gesture();
  auto answer = co_await request_and_wait_overlay_motion(std::move(app), std::move(command), std::nullopt);
  if (!answer) co_return err(answer.error());
  if (answer->is_null()) co_return err("overlay pointer gesture cancelled");
  co_return std::move(*answer);
}

}  // namespace

shell::Task<OverlayMotionAnswer> request_and_wait_overlay_motion(std::shared_ptr<shell::App> app, OverlayMotionCommand command,
                                                                 std::optional<std::uint64_t> expected_generation) {
  auto receiver = request_overlay_motion(*app, std::move(command), expected_generation);
  if (!receiver) co_return err(receiver.error());
  // The wait blocks its thread, so the receiver moves into a closure for the blocking pool and the
  // coroutine is only suspended meanwhile.
  auto wait = [rx = std::move(*receiver)]() mutable { return rx.wait(); };
  std::optional<OverlayMotionAnswer> answer;
  // There are three outcomes: the task threw, the reply was dropped, or a reply came, which may
  // itself be an error. The exception becomes an error value, so callers handle one kind of
  // failure.
  std::exception_ptr failure;
  try {
    answer = co_await shell::run_blocking(*app, std::move(wait));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return err(fmt::format("overlay motion task failed: {}", shell::detail::exception_text(failure)));
  if (!answer) co_return err(std::string(kMotionWorkerDisconnected));
  co_return std::move(*answer);
}

bool valid_overlay_window_action(std::string_view action) {
  return parse_overlay_direction(action).has_value() || action == "reset" || action == "monitor-previous" || action == "monitor-next";
}

shell::Task<Status> run_overlay_window_command(std::shared_ptr<shell::App> app, std::string label, std::string action, bool accelerated) {
  if (auto refused = refuse_other_window(label)) co_return std::move(*refused);
  // Checked before posting, so an unknown action leaves running motion undisturbed.
  if (!valid_overlay_window_action(action)) co_return err("unknown overlay window action");
  // Without an expected generation: the new one cancels any running motion.
  auto command = OverlayMotionCommand::window_action(std::move(action), accelerated);
  auto answer = co_await request_and_wait_overlay_motion(std::move(app), std::move(command), std::nullopt);
  if (!answer) co_return err(answer.error());
  co_return Status{};
}

// Must be called off the executor's threads: it blocks until the task completes and could
// otherwise hold the very thread the task needs.
Status run_overlay_window_command_blocking(std::shared_ptr<shell::App> app, std::string label, std::string action, bool accelerated) {
  auto [sender, receiver] = make_oneshot<Status>();
  auto shared_sender = std::make_shared<OneShotSender<Status>>(std::move(sender));
  // Taken before app is moved into the task, after which the pointer is empty.
  auto executor = app->executor();
  auto task = run_overlay_window_command(std::move(app), std::move(label), std::move(action), accelerated);
  boost::asio::co_spawn(executor, std::move(task), [shared_sender](std::exception_ptr failure, Status result) {
    if (failure) shared_sender->send(err(fmt::format("overlay motion task failed: {}", shell::detail::exception_text(failure))));
    else shared_sender->send(std::move(result));
  });
  // Leaves the completion handler as the only owner of the sender. If the handler is destroyed
  // without running, the sender goes with it and the wait ends empty instead of hanging.
  shared_sender.reset();
  auto done = receiver.wait();
  if (!done) return err("overlay motion task failed: task ended without finishing");
  return std::move(*done);
}

shell::Task<JsonResult> begin_overlay_pointer_gesture(records::CommandContext ctx) {
  if (auto refused = refuse_other_window(ctx.window_label)) co_return std::move(*refused);
  co_return co_await begin_gesture(std::move(ctx.app));
}

shell::Task<JsonResult> set_overlay_geometry(records::CommandContext ctx, Rect rect, std::uint64_t generation) {
  if (auto refused = refuse_other_window(ctx.window_label)) co_return std::move(*refused);
  if (!valid_rect(rect)) co_return err("invalid overlay physical geometry");
  // A generation that is no longer current is answered without effect.
  auto command = OverlayMotionCommand::pointer_geometry(rect);
  auto answer = co_await request_and_wait_overlay_motion(std::move(ctx.app), std::move(command), generation);
  co_return null_or_error(answer);
}

shell::Task<JsonResult> cancel_overlay_motion(records::CommandContext ctx, std::optional<std::uint64_t> generation) {
  if (auto refused = refuse_other_window(ctx.window_label)) co_return std::move(*refused);
  auto runtime = ctx.app->try_state<OverlayMotionRuntime>();
  if (!runtime) co_return err(std::string(kNotInitialized));
  // No command is posted and no answer awaited: once the generation has moved on, the worker drops
  // the gesture, animation and key hold when it next synchronises.
  bump_overlay_generation(*runtime, generation);
  co_return shell::Json(nullptr);
}

shell::Task<JsonResult> start_overlay_drag(records::CommandContext ctx) {
  if (auto refused = refuse_other_window(ctx.window_label)) co_return std::move(*refused);
  // ctx.app is copied here, not moved as in the other commands, because it is still needed below
  // for the runtime, the window and the job.
  auto gesture = co_await begin_gesture(ctx.app);
  if (!gesture) co_return err(gesture.error());
  // The drag runs under the generation the gesture was opened with, so later motion that moves the
  // generation on can be told apart from it.
  const auto generation = gesture->at("generation").get<std::uint64_t>();
  auto runtime = ctx.app->try_state<OverlayMotionRuntime>();
  if (!runtime) co_return err(std::string(kNotInitialized));
  auto window = ctx.app->get_window("main");
  if (!window) co_return err("window not found: main");

  auto [sender, receiver] = make_oneshot<Status>();
  auto shared_sender = std::make_shared<OneShotSender<Status>>(std::move(sender));
  // The queued job holds the app weakly, so it does not keep it alive; if the app has gone, the
  // job installs nothing.
  auto job = [weak = std::weak_ptr<shell::App>(ctx.app), window, runtime, generation, shared_sender] {
    if (auto app = weak.lock()) install_native_drag(*app, window, runtime, generation, std::move(*shared_sender));
  };
  auto posted = ctx.app->run_on_main_thread(std::move(job));
  // From here only the job holds the sender, so a job discarded without running ends the wait
  // below as disconnected.
  shared_sender.reset();
  if (!posted) co_return err(posted.error());
  // The drag replies when it ends.
  auto ended = co_await receiver.async_wait();
  if (!ended) co_return err("overlay drag dispatch disconnected");
  // The outer check covers a missing reply; this one covers a drag that replied with a failure.
  if (!*ended) co_return err(ended->error());
  co_return shell::Json(nullptr);
}

shell::Task<JsonResult> set_overlay_height(records::CommandContext ctx, double height, bool grow_only) {
  if (auto refused = refuse_other_window(ctx.window_label)) co_return std::move(*refused);
  // The finite check is needed for NaN, which compares false with both bounds and would otherwise
  // pass.
  if (!std::isfinite(height) || height < 1 || height > kMaxOverlayLogicalHeight) co_return err("invalid overlay logical height");
  auto runtime = ctx.app->try_state<OverlayMotionRuntime>();
  if (!runtime) co_return err(std::string(kNotInitialized));
  // Sending the current generation lets a height request join a running height animation instead
  // of cancelling it. If the generation moves on before the worker gets to it, the request is
  // answered without effect, unless a restore takes it along.
  const std::uint64_t current = runtime->generation.load();
  auto command = OverlayMotionCommand::set_height(height, grow_only);
  auto answer = co_await request_and_wait_overlay_motion(std::move(ctx.app), std::move(command), current);
  co_return null_or_error(answer);
}

shell::Task<JsonResult> overlay_window_command(records::CommandContext ctx, std::string action, bool accelerated) {
  auto done = co_await run_overlay_window_command(std::move(ctx.app), std::move(ctx.window_label), std::move(action), accelerated);
  if (!done) co_return err(done.error());
  co_return shell::Json(nullptr);
}

}  // namespace briva::overlay
