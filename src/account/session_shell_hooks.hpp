#pragma once
// What sign-in and sign-out ask of the windows, the tray and the meeting
// capture, none of which the account includes. The command table hands
// them over; a hook that is not set is skipped, except the capture stop,
// whose absence counts as a stop that failed.
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

struct SessionShellHooks {
  // Shows, restores and brings forward the home window (from any thread,
  // without waiting).
  std::function<void(shell::App&)> queue_home_window_action;
  // After the visible windows changed: the shortcut worker re-syncs.
  std::function<void(shell::App&)> resync_shortcuts;
  // Window and tray icons, tooltip and tray menu in their recording or idle form.
  std::function<void(shell::App&, bool recording)> refresh_meeting_windows;
  // The body of stop_capture without deferred persistence: stops the
  // meeting's capture and waits for the transcript to be persisted.
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>)> stop_meeting_capture;
};

}  // namespace briva::account
