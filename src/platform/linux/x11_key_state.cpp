// The key state over X11: XQueryKeymap on a connection of our own, behind a
// lock because Xlib connections are not shared between threads here.
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_state.hpp"
#include "platform/linux/x11_display.hpp"

// Xlib's macros (Status, Bool, None…) come after every header of ours.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace briva::platform {

namespace {

struct WatchedKey {
  bool HeldKeys::*member;
  std::vector<KeySym> keysyms;  // either side of the keyboard
};

const std::array<WatchedKey, 8>& watched_keys() {
  static const std::array<WatchedKey, 8> keys = {{
      {&HeldKeys::control, {XK_Control_L, XK_Control_R}},
      {&HeldKeys::alt, {XK_Alt_L, XK_Alt_R}},
      {&HeldKeys::shift, {XK_Shift_L, XK_Shift_R}},
      {&HeldKeys::super, {XK_Super_L, XK_Super_R}},
      {&HeldKeys::left, {XK_Left}},
      {&HeldKeys::right, {XK_Right}},
      {&HeldKeys::up, {XK_Up}},
      {&HeldKeys::down, {XK_Down}},
  }};
  return keys;
}

class X11KeyState final : public KeyState {
 public:
  explicit X11KeyState(std::optional<X11Display> display) : display_(std::move(display)) {
    if (!display_) return;
    for (std::size_t i = 0; i < watched_keys().size(); ++i)
      for (KeySym keysym : watched_keys()[i].keysyms)
        if (KeyCode code = XKeysymToKeycode(display_->get(), keysym); code != 0) keycodes_[i].push_back(code);
  }

  HeldKeys held() override {
    HeldKeys keys;
    if (!display_) return keys;
    char map[32] = {};
    {
      std::lock_guard lock(mutex_);
      XQueryKeymap(display_->get(), map);
    }
    for (std::size_t i = 0; i < watched_keys().size(); ++i)
      for (KeyCode code : keycodes_[i])
        if (map[code / 8] & (1 << (code % 8))) keys.*watched_keys()[i].member = true;
    return keys;
  }

 private:
  std::mutex mutex_;
  std::optional<X11Display> display_;
  std::array<std::vector<KeyCode>, 8> keycodes_;
};

}  // namespace

std::shared_ptr<KeyState> make_desktop_key_state() {
  auto display = X11Display::open();
  return std::make_shared<X11KeyState>(display ? std::optional<X11Display>(std::move(*display)) : std::nullopt);
}

}  // namespace briva::platform
