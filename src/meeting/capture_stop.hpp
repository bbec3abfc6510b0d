#pragma once
// Recording that capture has stopped: the one way every stop (a command,
// an abandoned start, a lost device, the duration cap) marks the shared
// record, stops the capture's threads and tasks and tells the windows.
#include <optional>
#include <string>

#include "platform/shell/app.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// Sends "capture-status" with the status to every window (a shared record's
// event: the recovery code below this floor sends it too).
using records::emit_capture_status;

// Marks capture stopped (the first stop's error and issue code win), drops
// the pipelines' command senders, clears the channel masks, then, outside
// the lock, fires the shutdown and cap-cancel signals, stops both capture
// threads and emits "capture-status". The outcome receivers stay in the
// record: whoever stops or next starts a capture collects them, so a finish
// still draining keeps its outcome. Must be called without the lock.
void mark_capture_stopped(records::AppState& state, shell::App& app, std::optional<std::string> error,
                          std::optional<std::string> issue_code);

}  // namespace briva::meeting
