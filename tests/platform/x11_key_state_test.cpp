// The X11 key state against a real X server (Xvfb), keys held by xdotool,
// read through the overlay's key poll.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "overlay/motion_keys.hpp"
#include "platform/key_state.hpp"
#include "support/xvfb_server.hpp"

namespace briva::overlay {
namespace {

// Each test gets its own server, and DISPLAY points to it before the key state is made, because
// the factory takes no display name.
class X11KeyState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.failure();
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    keys_ = platform::make_desktop_key_state();
  }
  // Also runs after a failed assertion, so the keys do not stay down. On a normal finish they are
  // already up, and this second release must succeed as well.
  void TearDown() override { xdotool("keyup Control_L Right"); }
  void xdotool(const std::string& arguments) {
    const std::string command = "DISPLAY=" + server_.display() + " xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  ::briva::testing::XvfbServer server_;
  std::shared_ptr<platform::KeyState> keys_;
};

TEST_F(X11KeyState, ControlAndArrowRightHeldMatchOnlyTheControlBinding) {
  // The two bindings share direction and arrow key and differ only in the modifier, so a different
  // result can come only from Control against Alt.
  const OverlayMotionBinding control_right{MotionMode::Move, 1, 0, false, kMotionCtrl, kArrowRight};
  const OverlayMotionBinding alt_right{MotionMode::Move, 1, 0, false, kMotionAlt, kArrowRight};
  EXPECT_EQ(poll_motion_keys(keys_.get(), {control_right}), KeyPoll{});

  xdotool("keydown Control_L Right");
  const platform::HeldKeys held = keys_->held();
  EXPECT_TRUE(held.control);
  EXPECT_TRUE(held.right);
  EXPECT_FALSE(held.alt || held.shift || held.super || held.left || held.up || held.down);
  // The binding's step of 1,0 appears as the first two numbers of the motion, together with the
  // modifier and arrow that produced it.
  EXPECT_EQ(poll_motion_keys(keys_.get(), {control_right}), (KeyPoll{{1, 0, 0, 0}, kMotionCtrl, kArrowRight, true}));
  const KeyPoll alt = poll_motion_keys(keys_.get(), {alt_right});
  EXPECT_FALSE(alt.active);
  EXPECT_EQ(alt.modifiers, kMotionCtrl) << "the modifiers are reported, the binding does not match";

  xdotool("keyup Control_L Right");
  EXPECT_EQ(keys_->held(), platform::HeldKeys{});
  EXPECT_EQ(poll_motion_keys(keys_.get(), {control_right}), KeyPoll{});
}

TEST(X11KeyStateWithoutDisplay, NothingReadsAsHeld) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because unsetenv may invalidate the pointer from getenv.
  const std::string previous = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto keys = platform::make_desktop_key_state();
  if (!previous.empty()) ::setenv("DISPLAY", previous.c_str(), 1);
  // The object made without a display must still answer, with every key up.
  EXPECT_EQ(keys->held(), platform::HeldKeys{});
}

}  // namespace
}  // namespace briva::overlay
