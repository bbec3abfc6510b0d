#pragma once
// System-wide hotkeys: the accelerator texts they are written in, the id and
// text form each hotkey has, and the facility that grabs them from the
// desktop. One place chooses the facility (X11 on Linux; the simulated one
// under the test control surface).
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::platform {

enum Modifier : std::uint8_t { kAlt = 1, kControl = 2, kShift = 4, kSuper = 8 };

// A modifier set and one key, named by its W3C UI Events `code` value.
struct Hotkey {
  std::uint8_t modifiers = 0;
  std::string key;
  auto operator<=>(const Hotkey&) const = default;
};

enum class HotkeyState { Pressed, Released };

// Reads "Mod+Mod+Key": modifier tokens first (Alt, Shift, Control, Command
// as Super, CommandOrControl as Control, and their short forms), one key
// last (a `code` name, or the character for letters, digits and
// punctuation); tokens compare without regard to case. nullopt when the
// text is not an accelerator.
std::optional<Hotkey> read_accelerator(std::string_view text);

// Modifiers in the upper bits, the key's place in the key table below them;
// equal hotkeys have equal ids and an id gives its hotkey back.
std::uint32_t hotkey_id(const Hotkey& hotkey);
std::optional<Hotkey> hotkey_from_id(std::uint32_t id);

// "Control+Shift+Digit1": modifiers in the order Control, Alt, Shift, Super.
std::string hotkey_text(const Hotkey& hotkey);

// The error text of a hotkey another program holds begins with this.
inline constexpr std::string_view kHotkeyAlreadyRegistered = "HotKey already registered: ";

class GlobalHotkeys {
 public:
  // Called on a thread of the facility for every press (auto-repeat gives
  // repeated presses) and release of a registered hotkey.
  using EventSink = std::function<void(std::uint32_t id, HotkeyState state)>;

  virtual ~GlobalHotkeys() = default;
  // Set once, before the first registration.
  virtual void set_event_sink(EventSink sink) = 0;
  // "HotKey already registered: <text>" when another program (or this
  // facility) holds it; other failures name their cause.
  virtual Status register_hotkey(const Hotkey& hotkey) = 0;
  virtual Status unregister_hotkey(const Hotkey& hotkey) = 0;
};

// The desktop's facility: X11 whenever a display opens; without one every
// registration fails with a text naming the missing display.
std::shared_ptr<GlobalHotkeys> make_desktop_global_hotkeys();

}  // namespace briva::platform
