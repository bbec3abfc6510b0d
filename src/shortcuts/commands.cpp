/*
 * Turns page calls into messages for the shortcut worker and the worker's replies into JSON. Each
 * command builds a `make` closure that packs its arguments with a reply sender, and `ask_worker`
 * creates the channel, sends the message and suspends until the reply arrives. An error can come
 * from the send, from a reply that never comes, or from inside the reply itself; the first two end
 * in `ask_worker`, the last is handled by the JSON conversion.
 */
#include "shortcuts/commands.hpp"

#include "records/shortcut_runtime.hpp"

namespace briva::shortcuts {

namespace {

// Callers pass only named values: g++ 12 destroys temporaries written
// inside a co_await expression twice.
// Sends the command made around a fresh reply channel and awaits the reply;
// a command the worker dropped unanswered is "shortcut_runtime_unavailable".
template <class Reply, class Make, class ToJson>
shell::Task<records::JsonResult> ask_worker(std::shared_ptr<shell::App> app, Make make, ToJson to_json) {
  auto [tx, rx] = make_oneshot<Reply>();
  // A failed send returns at once, since no reply could follow it.
  if (auto sent = records::send_shortcut_command(*app, make(std::move(tx))); !sent) co_return Error{sent.error()};
  // The closure owns the receiver, because the wait blocks and is handed to `run_blocking` instead
  // of holding up the coroutine's own thread.
  auto wait = [receiver = std::move(rx)]() mutable { return receiver.wait(); };
  std::optional<Reply> reply = co_await shell::run_blocking(*app, std::move(wait));
  // An empty reply means that no answer was given. An answer that carries an error is not empty
  // and goes on to `to_json`.
  if (!reply) co_return err(std::string(kShortcutRuntimeUnavailable));
  co_return to_json(std::move(*reply));
}

records::JsonResult state_json(Result<records::GlobalShortcutsState> state) {
  if (!state) return Error{state.error()};
  return records::global_shortcuts_state_to_json(*state);
}

records::JsonResult null_or_error(Status status) {
  if (!status) return Error{status.error()};
  return records::Json(nullptr);
}

}  // namespace

shell::Task<records::JsonResult> get_global_shortcuts(records::CommandContext ctx) {
  auto make = [](OneShotSender<records::GlobalShortcutsState> reply) { return records::ShortcutCommand{records::GetState{std::move(reply)}}; };
  auto to_json = [](records::GlobalShortcutsState state) -> records::JsonResult { return records::global_shortcuts_state_to_json(state); };
  auto app = std::move(ctx.app);
  co_return co_await ask_worker<records::GlobalShortcutsState>(std::move(app), std::move(make), std::move(to_json));
}

shell::Task<records::JsonResult> set_global_shortcuts(records::CommandContext ctx, records::GlobalShortcutSettings settings,
                                                      std::uint64_t expected_revision) {
  // `mutable` lets the settings be moved out of the closure, which makes it good for one call;
  // `ask_worker` calls it once. The revision is passed on unchecked for the worker to judge.
  auto make = [settings = std::move(settings), expected_revision](OneShotSender<Result<records::GlobalShortcutsState>> reply) mutable {
    return records::ShortcutCommand{records::SetSettings{std::move(settings), expected_revision, std::move(reply)}};
  };
  auto app = std::move(ctx.app);
  co_return co_await ask_worker<Result<records::GlobalShortcutsState>>(std::move(app), std::move(make), state_json);
}

shell::Task<records::JsonResult> set_shortcut_context(records::CommandContext ctx, records::ShortcutContext context, bool reduced_motion) {
  // The label is copied into the closure, so the command carries its own string and does not
  // depend on `ctx`.
  auto make = [label = ctx.window_label, context, reduced_motion](OneShotSender<Status> reply) mutable {
    return records::ShortcutCommand{records::SetContext{std::move(label), context, reduced_motion, std::move(reply)}};
  };
  auto app = std::move(ctx.app);
  co_return co_await ask_worker<Status>(std::move(app), std::move(make), null_or_error);
}

shell::Task<records::JsonResult> set_overlay_shortcut_cancel_enabled(records::CommandContext ctx, bool enabled) {
  auto make = [enabled](OneShotSender<bool> reply) { return records::ShortcutCommand{records::SetCancelEnabled{enabled, std::move(reply)}}; };
  // The reply's value is dropped: the page gets null for true and false alike, and an error only
  // when the send fails or no reply comes.
  auto to_json = [](bool) -> records::JsonResult { return records::Json(nullptr); };
  auto app = std::move(ctx.app);
  co_return co_await ask_worker<bool>(std::move(app), std::move(make), std::move(to_json));
}

}  // namespace briva::shortcuts
