// The X11 global-hotkey facility against a real X server (Xvfb), with keys
// typed by xdotool and another X client holding a hotkey.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/global_hotkeys.hpp"
#include "support/test_shell.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace briva::platform {
namespace {

// An Xvfb server on a display number it picks itself.
class Xvfb {
 public:
  // The child gets the write end of a pipe through -displayfd, and the server writes its display
  // number there once it is ready for clients. Reading the number therefore also waits for the
  // start. On failure display_ stays empty, which SetUp checks.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // If the program cannot be executed, the child exits and its end of the pipe closes, so the
    // read loop below ends at once with no number instead of waiting for the timeout.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    // The 20 seconds apply to each byte, not to the whole number. Reading "17" and a newline gives
    // the display ":17".
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process this
    // user may signal. Waiting for the child after the signal keeps it from staying behind as a
    // zombie.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Recorded {
  std::uint32_t id;
  HotkeyState state;
};

// Pairs the facility under test with a second X connection, other_, that plays the competing
// client. Hotkey events are collected through the sink and read back as copies.
class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // DISPLAY must be set before the facility is made, because the factory takes no display name.
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    facility_ = make_desktop_global_hotkeys();
    facility_->set_event_sink([this](std::uint32_t id, HotkeyState state) {
      std::lock_guard lock(mutex_);
      events_.push_back({id, state});
    });
    // The X server refuses a grab only when a different client holds it, so the competitor needs a
    // connection of its own.
    other_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    // The facility goes first, because its sink writes to events_ through this fixture.
    facility_.reset();
    if (other_) XCloseDisplay(other_);
  }

  // Runs xdotool as a process of its own and waits for it. The assertion leaves only this helper,
  // so after a failed command the calling test still runs on.
  void type(const std::string& keys) {
    const std::string command = "DISPLAY=" + server_.display() + " xdotool key " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Returns a copy taken under the lock, so a test can index into it while the sink goes on
  // appending.
  std::vector<Recorded> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The pointer query is made only for its modifier mask, where a switched-on NumLock shows as
  // Mod2.
  bool num_lock_on() {
    Window root_return, child;
    int x, y, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(other_, DefaultRootWindow(other_), &root_return, &child, &x, &y, &wx, &wy, &mask);
    return (mask & Mod2Mask) != 0;
  }

  // Declared first and so destroyed last, which keeps the server running until the other members
  // are gone.
  Xvfb server_;
  std::shared_ptr<GlobalHotkeys> facility_;
  Display* other_ = nullptr;
  std::mutex mutex_;
  std::vector<Recorded> events_;
};

TEST_F(X11Hotkeys, AHotkeyAnotherClientHoldsIsRefusedWhileOthersRegisterAndFire) {
  const Hotkey control_1{kControl, "Digit1"};
  const Hotkey control_2{kControl, "Digit2"};
  XGrabKey(other_, XKeysymToKeycode(other_, XK_1), ControlMask, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. Without the sync the facility, on its own connection, could ask for the
  // key before the server has seen this grab.
  XSync(other_, False);

  auto refused = facility_->register_hotkey(control_1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HotKey already registered: Control+Digit1");
  auto taken = facility_->register_hotkey(control_2);
  ASSERT_TRUE(taken.ok()) << taken.error();

  const auto id = hotkey_id(control_2);
  // An X grab matches the exact modifier state, NumLock included, so a hotkey grabbed only as
  // plain Control would go silent once NumLock is on.
  for (bool num_lock : {false, true}) {
    SCOPED_TRACE(num_lock ? "NumLock on" : "NumLock off");
    if (num_lock_on() != num_lock) type("Num_Lock");
    ASSERT_EQ(num_lock_on(), num_lock);
    // The list is never cleared, so each round remembers its length and looks only at the press
    // and release that follow.
    const auto before = events().size();
    type("ctrl+2");
    ASSERT_TRUE(::briva::testing::wait_until([&] { return events().size() >= before + 2; }));
    const auto seen = events();
    EXPECT_EQ(seen[before].id, id);
    EXPECT_EQ(seen[before].state, HotkeyState::Pressed);
    EXPECT_EQ(seen[before + 1].id, id);
    EXPECT_EQ(seen[before + 1].state, HotkeyState::Released);
  }

  ASSERT_TRUE(facility_->unregister_hotkey(control_2).ok());
  const auto before = events().size();
  type("ctrl+2");
  // Another registered key proves the reader is still delivering.
  ASSERT_TRUE(facility_->register_hotkey(Hotkey{kControl, "Digit3"}).ok());
  type("ctrl+3");
  ASSERT_TRUE(::briva::testing::wait_until([&] { return events().size() >= before + 2; }));
  const auto after = events();
  // Had Control+2 still been registered, its events would have come ahead of those for Control+3
  // and shown up here with the wrong id.
  for (std::size_t i = before; i < after.size(); ++i) EXPECT_EQ(after[i].id, hotkey_id(Hotkey{kControl, "Digit3"}));
}

TEST_F(X11Hotkeys, ARefusedGrabGivesBackTheVariantsItTook) {
  // The other client holds only the NumLock variant: the plain one is taken
  // first, then must be released again.
  XGrabKey(other_, XKeysymToKeycode(other_, XK_4), ControlMask | Mod2Mask, DefaultRootWindow(other_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other_, False);
  ASSERT_FALSE(facility_->register_hotkey(Hotkey{kControl, "Digit4"}).ok());
  // The competitor lets go, so a grab that the facility failed to give back is the only thing left
  // that could refuse the next registration.
  XUngrabKey(other_, XKeysymToKeycode(other_, XK_4), ControlMask | Mod2Mask, DefaultRootWindow(other_));
  XSync(other_, False);
  // Had the plain variant stayed with the facility's connection, the other
  // client could not take it now.
  auto second = make_desktop_global_hotkeys();
  EXPECT_TRUE(second->register_hotkey(Hotkey{kControl, "Digit4"}).ok());
}

// The two Enter keys have different keycodes but belong to one hotkey, so both must report the
// same id.
TEST_F(X11Hotkeys, EnterFiresFromTheMainAndTheKeypadEnterAndReleasesBoth) {
  const Hotkey control_enter{kControl, "Enter"};
  ASSERT_TRUE(facility_->register_hotkey(control_enter).ok());
  const auto id = hotkey_id(control_enter);
  for (const std::string key : {"ctrl+Return", "ctrl+KP_Enter"}) {
    SCOPED_TRACE(key);
    const auto before = events().size();
    type(key);
    ASSERT_TRUE(::briva::testing::wait_until([&] { return events().size() >= before + 2; }));
    const auto seen = events();
    EXPECT_EQ(seen[before].id, id);
    EXPECT_EQ(seen[before].state, HotkeyState::Pressed);
    EXPECT_EQ(seen[before + 1].id, id);
    EXPECT_EQ(seen[before + 1].state, HotkeyState::Released);
  }

  // Once released, another client can take either key again.
  ASSERT_TRUE(facility_->unregister_hotkey(control_enter).ok());
  // A second facility is a separate client, and it can register Enter only if both keys are free.
  auto second = make_desktop_global_hotkeys();
  EXPECT_TRUE(second->register_hotkey(control_enter).ok());
}

TEST_F(X11Hotkeys, AKeypadEnterHeldElsewhereRefusesEnterAndKeepsNothing) {
  // Only the keypad key is held here, yet Enter as a whole must be refused, because a hotkey is
  // taken completely or not at all.
  XGrabKey(other_, XKeysymToKeycode(other_, XK_KP_Enter), ControlMask, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
  XSync(other_, False);
  auto refused = facility_->register_hotkey(Hotkey{kControl, "Enter"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HotKey already registered: Control+Enter");
  // The main Enter taken before the refusal went back.
  XUngrabKey(other_, XKeysymToKeycode(other_, XK_KP_Enter), ControlMask, DefaultRootWindow(other_));
  XSync(other_, False);
  auto second = make_desktop_global_hotkeys();
  EXPECT_TRUE(second->register_hotkey(Hotkey{kControl, "Enter"}).ok());
}

TEST(X11HotkeysWithoutDisplay, EveryRegistrationNamesTheMissingDisplay) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before unsetenv, since the pointer from getenv need not stay valid once the environment
  // changes.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("DISPLAY");
  // Making the facility works even without a display, and the failure surfaces only when a hotkey
  // is registered.
  auto facility = make_desktop_global_hotkeys();
  auto refused = facility->register_hotkey(Hotkey{kControl, "Digit1"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("DISPLAY"), std::string::npos) << refused.error();
  EXPECT_FALSE(refused.error().starts_with("HotKey already registered")) << "shows as a registration failure";
  if (restore) ::setenv("DISPLAY", restore->c_str(), 1);
}

TEST(HotkeyIds, PackModifiersAndKeyAndComeBack) {
  // The cases include a pair that differs only in Shift and a key with no modifier at all, so both
  // parts of the id must count.
  const Hotkey cases[] = {{kControl, "Digit1"}, {kControl | kShift, "Digit1"}, {kAlt | kSuper, "ArrowUp"}, {0, "Escape"}, {kControl, "NumpadDivide"}};
  for (const auto& hotkey : cases) {
    const auto id = hotkey_id(hotkey);
    EXPECT_EQ(hotkey_from_id(id), hotkey) << hotkey_text(hotkey);
    for (const auto& other : cases)
      if (!(other == hotkey)) {
        EXPECT_NE(hotkey_id(other), id);
      }
  }
  // The text has a fixed order of Control, Alt, Shift, Super, so equal hotkeys produce equal text.
  EXPECT_EQ(hotkey_text(Hotkey{kShift | kControl, "Digit1"}), "Control+Shift+Digit1");
  EXPECT_EQ(hotkey_text(Hotkey{kSuper | kAlt | kShift | kControl, "KeyA"}), "Control+Alt+Shift+Super+KeyA");
  // CommandOrControl reads as Control here while Command reads as Super, so the two together are
  // two modifiers. The bare "1" becomes Digit1.
  EXPECT_EQ(read_accelerator("CommandOrControl+Command+1"), (Hotkey{kControl | kSuper, "Digit1"}));
  EXPECT_FALSE(hotkey_from_id(0).has_value());
}

}  // namespace
}  // namespace briva::platform
