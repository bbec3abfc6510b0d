#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"

namespace briva::app {

// Decides, once a second launch has handed over, how the application's
// windows are presented (app/windows_choice).
using WindowsChooser = std::function<void(shell::App& app, bool test_control)>;

// The spine of the process: logging with log shipping, the shell with its
// plugins and setup step, then the event loop. Never returns.
[[noreturn]] void run(std::vector<std::string> args, const WindowsChooser& choose_windows);

// The run-event handler: on the loop's exit it stops the meeting detector
// and closes the meeting prompt; every other event is ignored.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace briva::app
