#include "overlay/overlay_motion.hpp"

#include "logging/log.hpp"

namespace briva::overlay {

void overlay_motion_worker(std::shared_ptr<shell::App> app, std::shared_ptr<OverlayMotionRuntime> runtime) {
  std::unique_lock lock(runtime->mutex);
  std::uint64_t seen = runtime->generation;
  while (!runtime->closed) {
    runtime->wake.wait(lock, [&] { return runtime->closed || runtime->generation != seen; });
    if (runtime->generation != seen) {
      seen = runtime->generation;
      log::trace("briva_assistant_lib::overlay_motion", "overlay motion: generation advanced", {{"generation", seen}});
    }
  }
  (void)app;
}

void bump_overlay_motion_generation(const shell::App& app) {
  auto runtime = app.try_state<OverlayMotionRuntime>();
  if (!runtime) return;
  {
    std::lock_guard lock(runtime->mutex);
    ++runtime->generation;
  }
  runtime->wake.notify_all();
}

}  // namespace briva::overlay
