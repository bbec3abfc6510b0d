#pragma once
// What Exit in the tray menu does. For now the program ends at once; the
// exit flow that waits for a running meeting replaces this one function.
#include "platform/shell/app.hpp"

namespace briva::app {

// Logs the request, hides the tray icon and ends the main loop with 0.
void request_tray_quit(shell::App& app);

}  // namespace briva::app
