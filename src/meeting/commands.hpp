#pragma once
// Bodies of the synchronous meeting-state and meeting-prompt commands: the
// system-audio mute, the one-shot hand-overs of a meeting start between
// windows, the abandonment of a pending start, two questions about the
// bound meeting, and the commands of the meeting-prompt window. Each runs
// inside the dispatch call, holds a lock only to copy or swap a few fields
// and never waits.
#include <cstdint>

#include "meeting/meeting_prompt.hpp"
#include "records/command_context.hpp"

namespace briva::meeting {

// Any window. Logs the request; a change of the switch wakes its waiter.
records::JsonResult set_loopback_muted(records::CommandContext& ctx, bool muted);

// `home` only. False also forgets a requested start and takes the prompt down.
records::JsonResult set_meeting_prompt_authenticated(records::CommandContext& ctx, bool authenticated);
records::JsonResult set_meeting_prompt_available(records::CommandContext& ctx, bool available);

// `meeting-prompt` only. "meeting start is not available" unless
// suggestions are on, the user is signed in, the home window can start and
// no meeting is busy; "home window is unavailable" without a home window.
// `send` carries "meeting-start-requested" to the windows.
records::JsonResult accept_meeting_prompt(records::CommandContext& ctx,
                                           const EventSender& send = EventSender(send_to_home_window));
// `meeting-prompt` only; a requested start stays requested.
records::JsonResult dismiss_meeting_prompt(records::CommandContext& ctx);
// `home` only: whether a start was requested, at most once per request.
records::JsonResult take_pending_meeting_start(records::CommandContext& ctx);

// `home` only. The pending start of that generation, or, with nothing
// pending and no meeting bound, whatever capture is left, is stopped and
// the overlay closed; any other case changes nothing. Replies null.
records::JsonResult abort_pending_meeting(records::CommandContext& ctx, std::uint64_t start_generation);

// Any window: the pending autostart record once, then null.
records::JsonResult take_pending_autostart(records::CommandContext& ctx);
// Any window: whether a meeting is bound, and its id or null.
records::JsonResult meeting_active(records::CommandContext& ctx);
records::JsonResult current_meeting_id(records::CommandContext& ctx);

}  // namespace briva::meeting
