#pragma once
// The gate between update runs, installs, meeting captures and shutdown.
#include <cstdint>
#include <mutex>

namespace briva::app {

struct UpdateGate {
  std::mutex mutex;
  bool installing = false;
  std::uint32_t capture_guards = 0;
  bool closed = false;
};

}  // namespace briva::app
