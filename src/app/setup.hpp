#pragma once
// The setup step: runs once on the main thread after the shell created the
// configured windows. It registers the managed states, starts the worker
// threads and the start-up tasks, restores stealth mode, builds the tray and
// queues the home window.
#include <chrono>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/services.hpp"
#include "platform/shell/app.hpp"

namespace briva::app {

// Starts a detached thread with the given name; an error when it cannot.
using ThreadSpawner = std::function<Status(const std::string& name, std::function<void()> body)>;

struct SetupInputs {
  std::string session_id;
  std::chrono::steady_clock::time_point start_instant;
  ThreadSpawner spawn_thread = platform::spawn_named_thread;
  std::chrono::milliseconds recovery_period = std::chrono::seconds(15);
};

// Always succeeds; a shortcut worker that cannot start stops the program.
Status setup_app(const SetupInputs& inputs, shell::App& app);

// Opens a connection to the backend early: GET "/health" with a 5 s limit.
void prewarm_backend(shell::App& app);

}  // namespace briva::app
