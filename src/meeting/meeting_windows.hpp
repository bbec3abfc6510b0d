#pragma once
// What a meeting change does to the windows: the recording indicator and
// the tray menu follow it, and the overlay is revealed for the meeting by
// the shortcut worker without taking the focus.
#include <memory>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::meeting {

// Paints the recording indicator for the theme of "home" (of "main" when
// there is no home window; light when the theme cannot be read) with
// `meeting_window` as the recording flag, then queues a tray menu update.
// Shows and hides nothing.
void refresh_meeting_windows(shell::App& app, bool meeting_window);

// Queues the meeting reveal job for the meeting as it stands now and waits
// for its answer: the queueing failure's text, "channel closed" when the
// worker dropped the job, or the job's own error.
shell::Task<Status> request_overlay_reveal(std::shared_ptr<shell::App> app, std::shared_ptr<shell::Window> overlay, bool reset);

}  // namespace briva::meeting
