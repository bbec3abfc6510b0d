#pragma once
// Bodies of the synchronous meeting-state and meeting-prompt commands: the
// system-audio mute, the one-shot hand-overs of a meeting start between
// windows, the abandonment of a pending start, two questions about the
// bound meeting, and the commands of the meeting-prompt window. Each runs
// inside the dispatch call, holds a lock only to copy or swap a few fields
// and never waits.
#include <cstdint>

#include "commands/command_context.hpp"
#include "meeting/meeting_prompt.hpp"

namespace briva::meeting {

// Any window. Logs the request; a change of the switch wakes its waiter.
commands::JsonResult set_loopback_muted(commands::CommandContext& ctx, bool muted);

// `home` only. False also forgets a requested start and takes the prompt down.
commands::JsonResult set_meeting_prompt_authenticated(commands::CommandContext& ctx, bool authenticated);
commands::JsonResult set_meeting_prompt_available(commands::CommandContext& ctx, bool available);

// `meeting-prompt` only. "meeting start is not available" unless
// suggestions are on, the user is signed in, the home window can start and
// no meeting is busy; "home window is unavailable" without a home window.
// `send` carries "meeting-start-requested" to the windows.
commands::JsonResult accept_meeting_prompt(commands::CommandContext& ctx,
                                           const EventSender& send = EventSender(send_to_all_windows));
// `meeting-prompt` only; a requested start stays requested.
commands::JsonResult dismiss_meeting_prompt(commands::CommandContext& ctx);
// `home` only: whether a start was requested, at most once per request.
commands::JsonResult take_pending_meeting_start(commands::CommandContext& ctx);

// `home` only. The pending start of that generation, or, with nothing
// pending and no meeting bound, whatever capture is left, is stopped and
// the overlay closed; any other case changes nothing. Replies null.
commands::JsonResult abort_pending_meeting(commands::CommandContext& ctx, std::uint64_t start_generation);

// Any window: the pending autostart record once, then null.
commands::JsonResult take_pending_autostart(commands::CommandContext& ctx);
// Any window: whether a meeting is bound, and its id or null.
commands::JsonResult meeting_active(commands::CommandContext& ctx);
commands::JsonResult current_meeting_id(commands::CommandContext& ctx);

}  // namespace briva::meeting
