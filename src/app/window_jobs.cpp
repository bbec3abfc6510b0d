/*
 * Runs the stealth update on the main thread and blocks the caller until its status is back.
 */
#include "app/window_jobs.hpp"

#include "overlay/stealth.hpp"

namespace briva::app {

Status post_protection_update(shell::App& app) {
  auto reply = app.run_on_main_thread_wait<Status>([&app]() -> Status {
    auto runtime = app.try_state<overlay::ProtectionRuntime>();
    if (!runtime) return err("protection runtime is not managed");
    std::lock_guard lock(runtime->mutex);
    return overlay::apply_stealth(app, runtime->capture_protection.load());
  });
  // An empty reply means the job never answered; an error from the job itself arrives inside the
  // reply.
  if (!reply) return err("protection UI worker disconnected");
  return *reply;
}

}  // namespace briva::app
