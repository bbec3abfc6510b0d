#pragma once
#include <chrono>

#include "platform/shell/app.hpp"

namespace briva::history {

// Runs for the life of the process: every `period` a recovery pass repairs
// local recovery journals and finishes meetings whose finish is pending.
void spawn_recovery_runtime_task(shell::App& app, std::chrono::milliseconds period = std::chrono::seconds(15));

}  // namespace briva::history
