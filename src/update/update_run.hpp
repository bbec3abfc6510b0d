#pragma once
// One update run: check the manifest, download and verify the package,
// install it and restart, reporting each step to the pages as
// "update-status". Runs only when the user asks (check_for_updates_now) and
// only through the update gate; a meeting start or shutdown cancels it.
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"
#include "update/updater.hpp"

namespace briva::update {

struct UpdateRunOptions {
  std::chrono::milliseconds restart_delay{600};
  // What follows "installed"; restart_into_installed unless replaced.
  std::function<void(shell::App&, const update::InstalledPackage&)> restart;
};

// The updater's settings: endpoint and key from the "updater" plugin
// settings of the configuration record, the running version, this
// machine's platform key and the user's data folder.
Result<update::UpdaterSettings> updater_settings(shell::App& app);

// Ends this process after starting the installed version; the
// single-instance lock is released first so the new process becomes the
// running instance.
void restart_into_installed(shell::App& app, const update::InstalledPackage& installed);

// True when the run ended as cancelled; false otherwise, also when the gate
// refused to start it (then nothing is sent).
shell::Task<bool> run_update_check(std::shared_ptr<shell::App> app, UpdateRunOptions options = {});

// Command check_for_updates_now (any window, no arguments): a JSON boolean,
// never an error.
shell::Task<records::JsonResult> check_for_updates_now(records::CommandContext ctx);

}  // namespace briva::update
