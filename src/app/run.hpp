#pragma once
#include <string>
#include <vector>

#include "platform/shell/app.hpp"

namespace briva::app {

// The spine of the process: logging with log shipping, the shell with its
// plugins and setup step, then the event loop. Never returns.
[[noreturn]] void run(std::vector<std::string> args);

// The run-event handler: on the loop's exit it stops the meeting detector
// and closes the meeting prompt; every other event is ignored.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace briva::app
