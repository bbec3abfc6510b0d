#pragma once
// The home window: built once, shown through a job on the shortcut worker.
#include <string>

#include "platform/shell/app.hpp"

namespace briva::app {

shell::WindowConfig home_window_entry(const shell::App& app);

// A back-end source text in the user's interface language.
std::string ui_text(const shell::App& app, const std::string& source);

// Queues the home window job on the shortcut worker: build the window when
// it is missing, then show it. A failure to queue is logged.
void queue_home_window_action(shell::App& app);

// The single-instance callback: a second launch shows the home window again.
void single_instance_callback(shell::App& app, platform::InstanceHandover handover);

}  // namespace briva::app
