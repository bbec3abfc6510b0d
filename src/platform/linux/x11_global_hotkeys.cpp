// Global hotkeys over X11: passive key grabs on the root window, one
// connection of our own, and a reader thread that turns the grabbed
// KeyPress and KeyRelease events into hotkey events.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/global_hotkeys.hpp"
#include "platform/services.hpp"

// Xlib's macros (Status, Bool, None…) come after every header of ours.
#include <X11/XKBlib.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#undef Status

namespace briva::platform {

namespace {

// Xlib reports protocol errors to one process-wide handler; a trap swaps in
// its own around a batch of requests and the XSync that flushes them.
std::mutex g_trap_mutex;
Display* g_trap_display = nullptr;
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

// The handler is process-wide, so errors from other connections can arrive here too; they go on to
// the handler that was installed before. Of the trapped connection's errors the first code is
// kept, and 0 can mean "none" because X error codes start at 1.
int trap_error_handler(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    if (g_trap_error == 0) g_trap_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Runs `requests`, then XSync; the first protocol error they caused, or 0.
template <class F>
int with_error_trap(Display* display, F&& requests) {
  std::lock_guard lock(g_trap_mutex);
  g_trap_display = display;
  g_trap_error = 0;
  g_previous_handler = XSetErrorHandler(trap_error_handler);
  requests();
  // Grab requests have no reply, so a refusal shows up only once the server has processed them.
  // XSync waits for that while the trap's handler is still installed.
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  return g_trap_error;
}

// Maps a key name such as "KeyC" or "Digit7" to its X keysym. Letters and digits are computed from
// the last character: "KeyC" is XK_a + 2, which is XK_c, and "Digit7" is XK_0 + 7. Other names
// fall through to the table.
KeySym keysym_for(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') return XK_KP_0 + (code[6] - '0');
  // The size test keeps a bare "F" out, and the digit search keeps out names that merely start
  // with F. "F13" gives XK_F1 + 12; "F25" is out of range, is not in the table either and ends as
  // NoSymbol.
  if (code.size() >= 2 && code[0] == 'F' && code.find_first_not_of("0123456789", 1) == std::string::npos) {
    const int number = std::atoi(code.c_str() + 1);
    if (number >= 1 && number <= 24) return XK_F1 + (number - 1);
  }
  static const std::map<std::string, KeySym, std::less<>> kNamed = {
      {"Backquote", XK_grave},
      {"Backslash", XK_backslash},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Comma", XK_comma},
      {"Equal", XK_equal},
      {"Minus", XK_minus},
      {"Period", XK_period},
      {"Quote", XK_apostrophe},
      {"Semicolon", XK_semicolon},
      {"Slash", XK_slash},
      {"Backspace", XK_BackSpace},
      {"CapsLock", XK_Caps_Lock},
      {"Enter", XK_Return},
      {"Space", XK_space},
      {"Tab", XK_Tab},
      {"Delete", XK_Delete},
      {"End", XK_End},
      {"Home", XK_Home},
      {"Insert", XK_Insert},
      {"PageDown", XK_Next},
      {"PageUp", XK_Prior},
      {"PrintScreen", XK_Print},
      {"ScrollLock", XK_Scroll_Lock},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"ArrowUp", XK_Up},
      {"NumLock", XK_Num_Lock},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadSubtract", XK_KP_Subtract},
      {"Escape", XK_Escape},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"MediaPlay", XF86XK_AudioPlay},
      {"MediaPause", XF86XK_AudioPause},
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
  };
  auto found = kNamed.find(code);
  // NoSymbol leads keycodes_for to return an empty list, which register_hotkey reports as an
  // error.
  return found == kNamed.end() ? NoSymbol : found->second;
}

// Alt is taken to be Mod1 and Super Mod4, the usual X assignment; the server's own modifier map is
// not consulted. hotkey_modifiers must mirror this table, or grabbed presses would not match their
// hotkey.
unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// Bits without a counterpart, such as NumLock's and CapsLock's, are dropped. A press with the
// state ControlMask | Mod2Mask therefore gives plain kControl and matches a hotkey registered with
// Control alone.
std::uint8_t hotkey_modifiers(unsigned int state) {
  std::uint8_t modifiers = 0;
  if (state & ControlMask) modifiers |= kControl;
  if (state & Mod1Mask) modifiers |= kAlt;
  if (state & ShiftMask) modifiers |= kShift;
  if (state & Mod4Mask) modifiers |= kSuper;
  return modifiers;
}

// The grab is taken with NumLock (Mod2) and CapsLock (Lock) in every state.
constexpr unsigned int kLockVariants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

// What a registration took from the server, kept so that unregistering releases the same key codes
// even if the keymap has changed since.
struct Grab {
  std::vector<KeyCode> keycodes;
  std::uint8_t modifiers;
};

// The key codes a hotkey's key grabs: Enter also takes the keypad's Enter,
// which the shortcut table binds as the main Enter key. A keymap without a
// keypad has no code for it and grabs the main key alone.
std::vector<KeyCode> keycodes_for(Display* display, const std::string& key) {
  std::vector<KeyCode> codes;
  const KeySym keysym = keysym_for(key);
  // Key code 0 means that no key on this keymap produces the keysym.
  const KeyCode main = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (main == 0) return codes;
  codes.push_back(main);
  if (key == "Enter")
    if (const KeyCode keypad = XKeysymToKeycode(display, XK_KP_Enter); keypad != 0 && keypad != main) codes.push_back(keypad);
  return codes;
}

// Callers' threads and one reader thread share a single X connection. mutex_ covers the Xlib calls
// on it as well as the maps, the sink and the stop flag; the reader lets go of it while it waits
// in poll and while it calls the sink.
class X11GlobalHotkeys final : public GlobalHotkeys {
 public:
  X11GlobalHotkeys() = default;
  ~X11GlobalHotkeys() override {
    std::unique_lock lock(mutex_);
    // display_ stays set only when open_display succeeded in full, so a null one means there is no
    // thread to join and no descriptor to close.
    if (!display_) return;
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    // The reader needs mutex_ to see stopping_, so joining with the lock held would deadlock. The
    // connection and the eventfd are closed after the join because the reader uses both until it
    // returns.
    lock.unlock();
    if (reader_.joinable()) reader_.join();
    XCloseDisplay(display_);
    ::close(wake_fd_);
  }

  // The reader copies the sink once per round, so a round already under way may still call the old
  // sink after this returns.
  void set_event_sink(EventSink sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

  briva::Status register_hotkey(const Hotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    if (auto opened = open_display(); !opened) return opened;
    const auto id = hotkey_id(hotkey);
    const auto text = hotkey_text(hotkey);
    // X lets a client repeat its own grab without an error, so a duplicate within this object has
    // to be caught here.
    if (grabs_.contains(id)) return err(std::string(kHotkeyAlreadyRegistered) + text);
    auto keycodes = keycodes_for(display_, hotkey.key);
    if (keycodes.empty()) return err(fmt::format("no key code for {} on this X display", hotkey.key));
    const unsigned int base = x_modifiers(hotkey.modifiers);
    const Window root = DefaultRootWindow(display_);
    const int error = with_error_trap(display_, [&] {
      // A passive grab matches the modifier state exactly, hence one request per lock variant.
      // Enter on a keymap with a separate keypad Enter makes 2 key codes x 4 variants = 8 grabs.
      for (auto keycode : keycodes)
        for (auto variant : kLockVariants) XGrabKey(display_, keycode, base | variant, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
      // Give back the variants that were taken before the refusal.
      (void)with_error_trap(display_, [&] {
        // Releasing a combination this client does not hold has no effect, so the whole set can be
        // released without knowing which requests succeeded.
        for (auto keycode : keycodes)
          for (auto variant : kLockVariants) XUngrabKey(display_, keycode, base | variant, root);
      });
      // BadAccess is X's answer when another client already holds the same grab, so it gets the
      // same message as a duplicate of our own.
      if (error == BadAccess) return err(std::string(kHotkeyAlreadyRegistered) + text);
      return err(fmt::format("X11 refused the key grab for {} (error {})", text, error));
    }
    grabs_[id] = Grab{std::move(keycodes), hotkey.modifiers};
    wake_reader();
    return {};
  }

  briva::Status unregister_hotkey(const Hotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    if (auto opened = open_display(); !opened) return opened;
    auto found = grabs_.find(hotkey_id(hotkey));
    // Unregistering a hotkey that is not registered counts as success.
    if (found == grabs_.end()) return {};
    const unsigned int base = x_modifiers(found->second.modifiers);
    const Window root = DefaultRootWindow(display_);
    const int error = with_error_trap(display_, [&] {
      for (auto keycode : found->second.keycodes)
        for (auto variant : kLockVariants) XUngrabKey(display_, keycode, base | variant, root);
    });
    // The entry stays in grabs_ when the release fails, so the hotkey still fires and the call can
    // be repeated.
    if (error != 0) return err(fmt::format("X11 refused to release the key grab for {} (error {})", hotkey_text(hotkey), error));
    grabs_.erase(found);
    wake_reader();
    return {};
  }

 private:
  // Under mutex_. The display opens on first use; without one every call
  // fails with the text that names it.
  briva::Status open_display() {
    if (display_) return {};
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return err("no X display: DISPLAY is not set (global hotkeys need an X11 session)");
    display_ = XOpenDisplay(name);
    if (!display_) return err(fmt::format("cannot open X display \"{}\"", name));
    // Held keys then repeat as presses without releases in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Undoing the open resets display_ to null, so the next call starts over and the destructor
    // finds nothing to clean up.
    if (wake_fd_ < 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return err("eventfd for the X11 hotkey reader failed");
    }
    // Started last, because the reader uses display_ and wake_fd_ at once. It then blocks on
    // mutex_, which the caller still holds, until the current registration is done.
    reader_ = std::thread([this] { read_events(); });
    return {};
  }

  // XSync in a register or unregister call may move key events from the socket into Xlib's own
  // queue, where poll cannot see them. The wake-up sends the reader back to XPending, so they are
  // not left until the next key press.
  void wake_reader() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // Events are collected under the lock and handed to the sink after it is released, so a sink may
  // register or unregister hotkeys without deadlocking.
  struct Delivery {
    std::uint32_t id;
    HotkeyState state;
  };

  void read_events() {
    set_current_thread_name("x11-hotkeys");
    const int x_fd = ConnectionNumber(display_);
    while (true) {
      std::vector<Delivery> deliveries;
      EventSink sink;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The queue is emptied before each poll, since poll reports only bytes still in the
        // socket.
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type == KeyPress) {
            const auto modifiers = hotkey_modifiers(event.xkey.state);
            for (const auto& [id, grab] : grabs_) {
              // Modifiers must match exactly: a press with Control and Shift does not fire a
              // hotkey that asks for Control alone.
              if (grab.modifiers != modifiers || std::ranges::find(grab.keycodes, event.xkey.keycode) == grab.keycodes.end()) continue;
              deliveries.push_back({id, HotkeyState::Pressed});
              // Stored per key code, so the main and the keypad Enter each get their own release.
              // A repeated press delivers Pressed again and stores the same id.
              held_[event.xkey.keycode] = id;
            }
          } else if (event.type == KeyRelease) {
            // The modifiers may be let go first: a release belongs to the
            // hotkey its key's press fired.
            if (auto held = held_.find(event.xkey.keycode); held != held_.end()) {
              deliveries.push_back({held->second, HotkeyState::Released});
              held_.erase(held);
            }
          }
        }
        sink = sink_;
      }
      if (sink)
        for (const auto& delivery : deliveries) sink(delivery.id, delivery.state);
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // A failed poll, for instance one interrupted by a signal, goes back to the top, where
      // stopping_ and the queue are checked again.
      if (::poll(fds, 2, -1) < 0) continue;
      // Reading sets the eventfd's counter back to zero, so several wake-ups merge into one round;
      // left unread, it would make every later poll return at once.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      // With the connection gone, poll would keep returning immediately, so the thread ends; the
      // destructor still joins it.
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
    }
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  int wake_fd_ = -1;
  bool stopping_ = false;
  EventSink sink_;
  std::map<std::uint32_t, Grab> grabs_;
  std::map<unsigned int, std::uint32_t> held_;  // key code -> the hotkey its press fired
  std::thread reader_;
};

}  // namespace

// Creating the object does not touch X, so it succeeds without a display; the first register or
// unregister call reports the problem.
std::shared_ptr<GlobalHotkeys> make_desktop_global_hotkeys() { return std::make_shared<X11GlobalHotkeys>(); }

}  // namespace briva::platform
