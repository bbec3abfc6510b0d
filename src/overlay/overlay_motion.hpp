#pragma once
// The overlay-motion worker's mailbox: commands, a generation that cancels
// the gestures of older generations, and a closed flag.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shell/app.hpp"

namespace briva::overlay {

struct OverlayMotionRuntime {
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t generation = 0;
  bool closed = false;
};

// Body of the thread "overlay-motion"; returns once the mailbox is closed.
void overlay_motion_worker(std::shared_ptr<shell::App> app, std::shared_ptr<OverlayMotionRuntime> runtime);

void bump_overlay_motion_generation(const shell::App& app);

}  // namespace briva::overlay
