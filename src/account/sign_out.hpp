#pragma once
// Sign-out's steps that reach into the meeting's shared state: bringing
// any meeting to a stop before the tokens go, and hiding the overlay on the
// shortcut worker.
#include <chrono>
#include <memory>

#include "account/session_shell_hooks.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::account {

// Forgets the bound meeting: its id, the pending start, the pending
// autostart, and the per-meeting flags (revealed, persistence failed,
// finish accepted) and recording offset. The start-generation counter keeps
// counting.
void clear_bound_meeting(records::AppStateInner& inner);

// Rounds `step` apart: waits while a capture start is in progress; stops a
// pending, bound or running meeting through the hook (a failed stop is
// logged "logout capture drain was not acknowledged" and the drain goes on);
// once neither a start nor a capture runs, drops the coach request in
// flight, clears the bound meeting and wakes the bind waiters. Fails when
// that point is not reached within `limit`, leaving the meeting alone.
shell::Task<Status> drain_capture_for_logout(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state, SessionShellHooks hooks,
                                             std::chrono::milliseconds step, std::chrono::milliseconds limit);

// The worker job re-syncs the shortcuts, then hides the window "main" when
// there is one. "shortcut_runtime_unavailable" when the worker cannot be
// reached, "channel closed" when the job was dropped unrun.
shell::Task<Status> hide_overlay_for_logout(std::shared_ptr<shell::App> app, SessionShellHooks hooks);

}  // namespace briva::account
