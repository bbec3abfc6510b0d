#pragma once
// SIGTERM and SIGINT end the program the way Exit in the tray does: the same
// waiting, the same hand-over to the overlay while a meeting is busy, then
// status 0. An interrupt after an earlier request, while that exit still
// waits, ends the process at once: the user at the terminal insists.
#include "base/result.hpp"
#include "platform/services.hpp"
#include "platform/shell/app.hpp"

namespace briva::tray {

inline constexpr int kInterruptedExitCode = 130;  // 128 + SIGINT, as shells report it

// One request (any thread): posts the tray exit to the main thread, or ends
// the process through TrayExitHooks::end_process (std::_Exit without it)
// for a repeated interrupt.
void handle_exit_signal(shell::App& app, platform::ExitSignal signal);

// Routes the process's exit signals to handle_exit_signal from now on.
Status watch_exit_signals(shell::App& app);

}  // namespace briva::tray
