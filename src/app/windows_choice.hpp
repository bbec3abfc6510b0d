#pragma once
// How the program's windows are presented. Only the program links this (and
// with it GTK and WebKitGTK); tests that link the composition root run
// without native windows.
#include "platform/shell/app.hpp"

namespace briva::app {

// Native desktop windows when a display and the web engine can be had;
// else the browser tabs of the loopback shell. BRIVA_ASSISTANT_WINDOWS
// ("native" or "browser") forces either. Under the test control surface the
// tabs stay the default: the tests drive the pages in a browser of their own.
// Prints one line saying which and why. The tray icon goes with the choice:
// on the native windows' GTK loop, else on a GTK thread of the tray's own.
void choose_windows(shell::App& app, bool test_control);

}  // namespace briva::app
