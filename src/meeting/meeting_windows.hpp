#pragma once
// What a meeting change does to the windows: the recording indicator and
// the tray menu follow it, and the overlay is revealed for the meeting by
// the shortcut worker without taking the focus.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "windows/window_reveal.hpp"

namespace briva::meeting {

// Paints the recording indicator for the theme of "home" (of "main" when
// there is no home window; light when the theme cannot be read) with
// `meeting_window` as the recording flag, then queues a tray menu update.
// Shows and hides nothing.
void refresh_meeting_windows(shell::App& app, bool meeting_window);

// The reveal job's request as things stand now: the account session's
// mark (from the account), the bound meeting and the pending start.
windows::MeetingRevealRequest meeting_reveal_request(shell::App& app, std::shared_ptr<shell::Window> overlay, bool reset);

// Queues the meeting reveal job for the meeting as it stands now and waits
// for its answer: the queueing failure's text, "channel closed" when the
// worker dropped the job, or the job's own error.
shell::Task<Status> request_overlay_reveal(std::shared_ptr<shell::App> app, std::shared_ptr<shell::Window> overlay, bool reset);

// The calling window. Every caller of the loopback shell is a window: this
// fails only for one closed meanwhile.
Result<std::shared_ptr<shell::Window>> current_webview_window(shell::App& app, const std::string& label);

}  // namespace briva::meeting
