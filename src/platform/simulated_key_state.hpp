#pragma once
// The key state as a test double: what the tests say is held. The program
// uses it only under the test control surface.
#include <mutex>

#include "platform/key_state.hpp"

namespace briva::platform {

class SimulatedKeyState final : public KeyState {
 public:
  HeldKeys held() override;
  void set(const HeldKeys& keys);

 private:
  std::mutex mutex_;
  HeldKeys keys_;
};

}  // namespace briva::platform
