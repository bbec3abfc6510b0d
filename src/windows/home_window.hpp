#pragma once
// The home window "home": built in code the first time it is needed, and
// from then on shown by ensure_home_window, which always runs on the
// shortcut worker "assistant-shortcuts" (every other place queues it there).
#include <string>

#include "platform/shell/app.hpp"

namespace briva::windows {

// 1100 x 720 logical, centred, visible without taking the focus,
// undecorated, protected from screen capture from its first frame.
shell::WindowConfig home_window_entry(const shell::App& app);

// Gets or builds the home window, reveals it without activation, applies
// the stealth mode, layers it below the overlay, focuses it and refreshes
// the recording indicator. Every failure is logged. Shortcut worker only.
void ensure_home_window(shell::App& app);

// Queues ensure_home_window on the shortcut worker; returns at once from
// any thread. A failure to queue is logged and the request dropped.
void queue_home_window_action(shell::App& app);

// The single-instance callback: a second launch shows the home window
// again and has its URL printed and opened again; its arguments and
// working directory change nothing. Returns the line the second launch
// prints ("window home: <url>").
std::string single_instance_callback(shell::App& app, platform::InstanceHandover handover);

// After the program changed which windows are visible: forget what the
// toggle shortcut hid, cancel pending overlay motion and have the shortcut
// worker bring the global shortcuts in line.
void resync_shortcuts(shell::App& app);

// A back-end source text in the user's interface language.
std::string ui_text(const shell::App& app, const std::string& source);

}  // namespace briva::windows
