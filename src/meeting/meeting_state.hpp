#pragma once
// Questions about the shared meeting record that the tray, the prompt
// commands and the window jobs ask.
#include <memory>

#include "platform/shell/app.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// The managed AppState; null before the setup step registered it.
std::shared_ptr<records::AppState> app_state(const shell::App& app);

// True while capture runs, a capture start or stop is under way, a meeting
// is bound, its finish runs or a start is pending; also true without
// AppState, so nothing starts a meeting before the record exists.
bool is_meeting_busy(const shell::App& app);

}  // namespace briva::meeting
