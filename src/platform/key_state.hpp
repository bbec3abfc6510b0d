#pragma once
// Which modifiers and arrow keys are held down right now, read from the
// desktop. The overlay's keyboard motion polls it every frame while a move
// or resize hotkey is held. One place chooses the source (X11 on Linux; the
// simulated one under the test control surface).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace briva::platform {

// A modifier counts as held on either side of the keyboard.
struct HeldKeys {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  bool left = false;
  bool right = false;
  bool up = false;
  bool down = false;
  bool operator==(const HeldKeys&) const = default;
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Any thread.
  virtual HeldKeys held() = 0;
};

// The desktop's key state: X11 whenever a display opens, on a connection of
// its own. Without a display nothing ever reads as held.
std::shared_ptr<KeyState> make_desktop_key_state();

// "Control", "Alt", "Shift", "Super", "ArrowLeft", "ArrowRight", "ArrowUp",
// "ArrowDown": the names the test control surface uses.
std::vector<std::string> held_key_names(const HeldKeys& keys);
// Sets the named key in `keys`; false for a name not in the list above.
bool hold_key_by_name(HeldKeys& keys, std::string_view name);

}  // namespace briva::platform
