#pragma once
// Stealth mode, the one persisted switch: "stealth.json", the stealth and
// re-apply jobs, and the protection UI worker that runs every protection job
// on the main thread in posting order while its poster waits.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "overlay/capture_protection.hpp"
#include "overlay/protection_runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/main_thread_job.hpp"

namespace briva::overlay {

inline constexpr std::string_view kProtectionJobDisconnected = "protection UI worker disconnected";

// "stealth.json" in the configuration folder, which is created when missing.
Result<std::filesystem::path> stealth_state_path(const shell::App& app);

// The stored mode of a "stealth.json" text, or nullopt when it is not an
// object with exactly one boolean "enabled" (other keys ignored) and nothing
// but whitespace after it.
std::optional<bool> parse_stealth_state(std::string_view content);

// Reads the file once at start; missing, corrupt or unreachable means on.
// Never writes it.
bool restore_stealth_mode(const shell::App& app);

// Writes {"enabled":true} or {"enabled":false}, compact, straight over the
// file. Failures are logged, never returned.
void save_stealth_state(const shell::App& app, bool enabled);

// The event with a JSON boolean payload to every window. The shell queues
// events and never fails an emit, so there is no error to report.
void emit_bool_event(shell::App& app, std::string_view event, bool value);

// The protection UI worker: the job on the main thread (inline there), the
// caller blocked until it answers.
template <class T>
Result<T> post_protection_job(shell::App& app, std::function<Result<T>()> job) {
  return shell::run_main_thread_job<T>(app, std::move(job), kProtectionJobDisconnected);
}

// Under the job lock: apply `enabled`; then save it, mirror it in AppState
// and emit "stealth-changed". On failure the previous mode is re-applied
// and nothing is saved or emitted.
Status apply_stealth_job(shell::App& app, bool enabled);
// Under the job lock: apply the current mode again.
Status reapply_stealth_job(shell::App& app);
// The command's body: the stealth job through the protection UI worker.
Status set_stealth_mode(shell::App& app, bool enabled);

}  // namespace briva::overlay
