#pragma once
// Showing the overlay `main` beside the user's application without taking
// the focus: a hidden overlay is parked off-screen (its place remembered),
// shown under the activation guard, protected, and then put back at its
// place by the overlay-motion worker. Also the meeting reveal job that the
// meeting lifecycle queues on the shortcut worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/overlay_motion_request.hpp"
#include "platform/shell/app.hpp"

namespace briva::windows {

// Where a never-parked overlay is placed after a reveal.
inline constexpr std::pair<std::int32_t, std::int32_t> kDefaultOverlayPosition{48, 48};

// Parks the window off-screen and remembers where it was. While the overlay
// is already parked, the position remembered before stays: the window
// stands at the parking spot then.
Status set_window_position(shell::App& app, shell::Window& window);

// Main thread, under the guard: un-minimise and show the overlay, check it
// is on screen, re-apply the stealth mode (under the protection job lock).
Status reveal_overlay_op(shell::App& app, shell::Window& window);

// Shortcut worker: reveals the overlay without activation, puts it at its
// remembered place ((48, 48) when there is none) and, with `focus`, focuses
// it at the very end.
Status reveal_window_on_main_thread(shell::App& app, const std::shared_ptr<shell::Window>& window, bool focus);

// The account session as it stands: sign-ins and sign-outs in progress and
// the epoch that each of their starts and ends raises.
struct AccountSessionMark {
  std::uint32_t in_progress = 0;
  std::uint64_t epoch = 0;
};

// Filled when the reveal is requested; the job checks it is still current.
struct MeetingRevealRequest {
  bool auth_idle = true;  // no sign-in or sign-out was in progress
  std::uint64_t auth_epoch = 0;
  // Reads the mark under the account-session lock; without it the session
  // counts as unchanged.
  std::function<AccountSessionMark()> account_session;
  std::optional<std::string> current_meeting_id;
  std::optional<std::uint64_t> pending_start;  // the pending start generation
  std::shared_ptr<shell::Window> overlay;
  bool reset = false;  // a new meeting: reset the overlay's placement first
  std::shared_ptr<OneShotSender<Status>> reply;
};

// The pending start generation of the shared record, if a start is pending.
std::optional<std::uint64_t> pending_start_generation(shell::App& app);

// Adds "overlay_placement" to the test control surface's /state:
// {"restore_position": [x, y] | null, "parked": bool} of the shared record.
void add_overlay_placement_probe(shell::App& app);

// Shortcut worker job: answers on the request's reply channel. A failure to
// hide the home window is answered although the overlay is visible by then.
void meeting_reveal_job(shell::App& app, MeetingRevealRequest request);

}  // namespace briva::windows
