// The centre guide: its window, its geometry, the crossing check, and a show
// that a newer motion or a hidden overlay overtakes.
#include <gtest/gtest.h>

#include <cmath>

#include "overlay/center_guide.hpp"
#include "overlay/motion_desk.hpp"
#include "records/app_state.hpp"

namespace briva::overlay::testing {
namespace {

// The two heights differ so that a guide sized to the wrong rectangle shows up: 1080 in bounds
// against 1040 here, 1620 against 1560 on the other monitor. The second monitor also starts at x
// 1920, which exposes a result that leaves out the monitor's origin.
const MonitorInfo kPlain{"A", {0, 0, 1920, 1040}, 1.0, {0, 0, 1920, 1080}, true};
const MonitorInfo kScaled{"B", {1920, 0, 2880, 1560}, 1.5, {1920, 0, 2880, 1620}, false};

TEST(CenterGuideGeometry, FourteenPixelsTimesTheScaleOverTheWholeMonitor) {
  const auto plain = center_guide_geometry(kPlain.bounds, 1.0);
  EXPECT_EQ(plain.width, 14u);
  EXPECT_EQ(plain.x, 953);
  const auto scaled = center_guide_geometry(kScaled.bounds, 1.5);
  EXPECT_EQ(scaled.width, 21u);
  EXPECT_EQ(scaled.height, 1620u) << "the taskbar area included";
  // The exact centre is 1920 + 1429.5 = 3349.5, and std::round takes the half away from zero, so
  // the guide stands at 3350.
  EXPECT_EQ(scaled.x, std::round(1920 + (2880 - 21) * 0.5));
  EXPECT_EQ(scaled.y, 0);
}

TEST(CenterGuideCrossing, FlashesOnlyWhenTheCentreIsMet) {
  const double w = 560;
  // The offset is measured from the left edge that centres the window: 0 + 960 - 280 = 680 on the
  // plain monitor, 1920 + 1440 - 280 = 3080 on the scaled one.
  auto left_at = [&](const MonitorInfo& m, double offset) { return m.bounds.x + m.bounds.width / 2 - w / 2 + offset; };
  auto rect_at = [&](const MonitorInfo& m, double offset) { return Rect{left_at(m, offset), 100, w, 400}; };
  struct Case {
    const MonitorInfo* monitor;
    double before;  // centre offsets, in px
    double after;
    bool flash;
  };
  // Offsets given in multiples of d grow with the scale: 3 * d is 4.5 px and 5 * d is 7.5 px.
  // Changing sides is not enough by itself: going from 7.5 to -4.5 px expects no flash, while
  // going from -40 to 40 does. Near the centre, 2 to 0 flashes but 0.5 to 0 does not.
  const double d = kScaled.dpr;
  for (const auto& c : {Case{&kPlain, -40, 40, true}, Case{&kPlain, -40, -5, true}, Case{&kPlain, -40, -7, false},
                        Case{&kScaled, 3 * d, 5 * d, false}, Case{&kScaled, 5 * d, -3 * d, false}, Case{&kPlain, 2, 0, true},
                        Case{&kPlain, 0.5, 0, false}, Case{&kPlain, 30, 20, false}}) {
    EXPECT_EQ(center_guide_crossing(rect_at(*c.monitor, c.before), left_at(*c.monitor, c.after), w, *c.monitor), c.flash)
        << c.monitor->name << " " << c.before << " -> " << c.after;
  }
}

class CenterGuide : public MotionDesk {};

TEST_F(CenterGuide, BuiltHiddenAndClickThroughOnceAtTheWorkersStart) {
  start({100, 100, 560, 400});
  // start() declares only the main window and returns once the worker has settled, so the guide
  // must have been built by then.
  auto guide = app().get_window("center-guide");
  ASSERT_NE(guide, nullptr);
  const auto snapshot = guide->snapshot();
  EXPECT_EQ(snapshot.url, "center-guide.html");
  EXPECT_EQ(snapshot.title, "");
  EXPECT_FALSE(snapshot.visible);
  EXPECT_TRUE(snapshot.ignore_cursor_events);
  EXPECT_FALSE(snapshot.focusable);
  on_main([&] { EXPECT_TRUE(ensure_center_guide_window(app()).ok()); });
  EXPECT_EQ(app().get_window("center-guide"), guide) << "an existing guide is kept";
}

TEST_F(CenterGuide, AShowIsDroppedWhenTheOverlayIsHiddenOrTheMotionIsOvertaken) {
  start({100, 100, 560, 400});
  auto guide = app().get_window("center-guide");
  const auto generation = runtime().generation.load();
  // A generation that differs from the runtime's current one marks the show as overtaken. The call
  // still returns ok, so only the window's visibility tells a dropped show from one carried out.
  on_main([&] { EXPECT_TRUE(show_center_guide(app(), runtime(), generation + 1, 1.0, kPlain.bounds).ok()); });
  EXPECT_FALSE(guide->is_visible()) << "a newer motion overtook it";
  app().try_state<records::AppState>()->lock()->overlay_parked = true;
  on_main([&] { EXPECT_TRUE(show_center_guide(app(), runtime(), generation, 1.0, kPlain.bounds).ok()); });
  EXPECT_FALSE(guide->is_visible()) << "the overlay is being hidden";
  app().try_state<records::AppState>()->lock()->overlay_parked = false;
  // The generation is still current and the overlay is no longer parked, so the same call now goes
  // through. The width is 14 * 1.5 = 21.
  on_main([&] { EXPECT_TRUE(show_center_guide(app(), runtime(), generation, 1.5, kScaled.bounds).ok()); });
  const auto shown = guide->snapshot();
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.size, (shell::PhysicalSize{21, 1620}));
  // start() gave the focus to this outside application, and showing the guide must not take it
  // away.
  EXPECT_EQ(app().focus().owner(), "external:meeting-app");
  on_main([&] { ASSERT_TRUE(guide->close().ok()); });
  // Unlike an overtaken or parked show, a missing window is an error. Both other conditions are
  // met here, so the error can only come from the closed guide.
  on_main([&] {
    auto missing = show_center_guide(app(), runtime(), generation, 1.0, kPlain.bounds);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "center guide missing");
  });
}

TEST_F(CenterGuide, ADragAcrossTheCentreFlashesItThroughTheMoveNotices) {
  start({100, 100, 560, 400});
  auto guide = app().get_window("center-guide");
  // The centred left edge is 960 - 280 = 680, so moving from 100 to 900 crosses it. The Moved
  // event goes through the hook installed by start(), which posts the position to the worker.
  on_main([&] { ASSERT_TRUE(overlay()->set_position({900, 100}).ok()); });  // as the native drag moves it
  frames(1);
  EXPECT_TRUE(guide->is_visible());
  EXPECT_EQ(guide->snapshot().position, (shell::PhysicalPosition{953, 0}));
  // The 0.8 s pass on the hand-stepped clock, one frame period at a time.
  frames(48);
  EXPECT_FALSE(guide->is_visible()) << "hidden 0.8 s after the flash";
}

}  // namespace
}  // namespace briva::overlay::testing
