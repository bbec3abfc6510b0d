// The prompt's show on the window model: the window it builds, where it
// goes, its protection, the checks that abort it, and the two tasks that
// keep it on top and close it after 15 s.
#include <gtest/gtest.h>

#include "meeting/commands.hpp"
#include "manual_task_clock.hpp"
#include "meeting/meeting_prompt.hpp"
#include "overlay/window_visibility.hpp"
#include "settings/log_capture.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using ::briva::testing::wait_until;

// Drives show_meeting_prompt on the modelled desk with a manual clock, so the 15 s close and the
// 250 ms reinforcement need no real waiting. A test opens the desk, takes a turn to get a new
// generation, shows the prompt for it and then moves the clock. The shared MeetingPromptState
// links these steps: a show or timer whose generation is no longer current must leave the prompt
// alone. The tasks' effects arrive asynchronously, so tests poll for them with wait_until, and
// pause briefly before checking that nothing happened.
class MeetingPromptTest : public windows::testing::WindowDesk {
 protected:
  // One test expects exactly one warning in the log, so lines left by earlier tests in the same
  // process have to go first.
  void SetUp() override { ::briva::testing::clear_logged_lines(); }

  void open_desk(bool stealth = false) {
    start(stealth);
    prompt_ = std::make_shared<MeetingPromptState>(true);
    prompt_->authenticated = true;
    prompt_->available = true;
    app().manage(prompt_);
    // The timing carries the manual clock into the prompt's tasks, so it has to be managed before
    // the first show spawns them.
    timing_ = std::make_shared<MeetingPromptTiming>();
    timing_->clock = clock_->clock();
    app().manage(timing_);
  }

  // What the detector does before it shows prompt g.
  std::uint64_t take_turn() {
    prompt_->shown = true;
    // fetch_add returns the old value, so the added 1 gives the generation just made: a counter at
    // 0 becomes 1 and 1 is returned.
    return prompt_->generation.fetch_add(1) + 1;
  }
  Result<PromptShowEnd> show(std::uint64_t generation) { return show_meeting_prompt(app(), prompt_, generation); }
  // Shows and waits until both of the prompt's tasks sleep on the clock.
  void show_and_settle(std::uint64_t generation) {
    // Read before the show, because the tasks may begin their sleeps before show returns. Both
    // must be asleep before a test moves the clock; a sleep begun after the move would count its
    // 15 s from the later time.
    const auto before = clock_->sleeps_begun();
    auto shown = show(generation);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(*shown, PromptShowEnd::Completed);
    ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() >= before + 2; }));
  }
  std::shared_ptr<shell::Window> prompt_window() { return window("meeting-prompt"); }
  // The topmost task's reinforcements so far.
  std::size_t topmost_calls() {
    auto w = prompt_window();
    // A closed prompt counts as zero calls, so a caller comparing counts across a close sees the
    // number drop.
    if (!w) return 0;
    std::size_t n = 0;
    // Trace entries without an insert_after key read as an empty string and are passed over.
    for (const auto& call : w->snapshot().call_trace)
      if (call.value("insert_after", "") == "HWND_TOPMOST") ++n;
    return n;
  }
  // Lets the tasks' sleeps that are due end, and waits for their effects.
  void advance(std::chrono::milliseconds by) { clock_->advance(by); }

  std::shared_ptr<testing::ManualTaskClock> clock_ = testing::ManualTaskClock::make();
  std::shared_ptr<MeetingPromptTiming> timing_;
  std::shared_ptr<MeetingPromptState> prompt_;
};

TEST_F(MeetingPromptTest, ShowsTheWindowTopRightOnTopAndUnfocused) {
  open_desk();
  auto shown = show(take_turn());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, PromptShowEnd::Completed);
  auto w = prompt_window();
  ASSERT_TRUE(w);
  const auto s = w->snapshot();
  EXPECT_EQ(s.url, "meeting-prompt.html?theme=system");
  EXPECT_EQ(s.title, "Brivaneth");
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.transparent);
  EXPECT_EQ(s.size, (shell::PhysicalSize{548, 72}));
  // 1920 - 548 - 16 = 1356: at scale 1 the prompt keeps 16 pixels from the right edge and from the
  // top.
  EXPECT_EQ(s.position, (shell::PhysicalPosition{1920 - 548 - 16, 16}));
  EXPECT_EQ(s.display_affinity, shell::kAffinityNone);
  EXPECT_EQ(focus().owner(), windows::testing::kUserApp) << "the user's application keeps the focus";
  EXPECT_TRUE(app().window_stack().is_topmost("meeting-prompt"));
}

TEST_F(MeetingPromptTest, PlacesOnTheForegroundWindowsMonitorAtItsScale) {
  open_desk();
  shell::Monitor left{"LEFT", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  // The right monitor spans x from 1920 to 4800, and its work area begins 40 below its top. The
  // two scales differ, so using the wrong monitor would change the size as well as the position.
  shell::Monitor right{"RIGHT", {1920, 0, 2880, 1620}, {1920, 40, 2880, 1580}, 1.5};
  app().set_monitors({left, right}, 0);

  // No window of ours in front: the primary monitor.
  EXPECT_EQ(prompt_monitor(app())->name, "LEFT");
  // One of ours in front, its centre on the right monitor.
  auto other = ::briva::testing::make_plain_window(app(), "home", {2500, 500}, {800, 600}, true);
  ASSERT_TRUE(focus().focus_window("home"));
  // The window's centre is (2500 + 400, 500 + 300) = (2900, 800), which lies inside the right
  // monitor.
  ASSERT_EQ(prompt_monitor(app())->name, "RIGHT");
  // A centre on no monitor at all: the primary one.
  ASSERT_TRUE(other->set_position({9000, 9000}).ok());
  EXPECT_EQ(prompt_monitor(app())->name, "LEFT");
  ASSERT_TRUE(other->set_position({2500, 500}).ok());

  ASSERT_TRUE(show(take_turn()));
  const auto s = prompt_window()->snapshot();
  // Size and margin both scale by 1.5: 548 becomes 822 and 16 becomes 24, so x is 4800 - 24 - 822
  // = 3954. The sum below is widened to 64 bits because x is signed and the width unsigned.
  EXPECT_EQ(s.size.width, 822u);
  EXPECT_EQ(static_cast<std::int64_t>(s.position.x) + s.size.width, 1920 + 2880 - 24) << "24 from the work area's right edge";
  EXPECT_EQ(s.position.y, 40 + 24);
}

TEST_F(MeetingPromptTest, PositionRoundsAndClampsEachProduct) {
  shell::Monitor m{"M", {0, 0, 100, 100}, {10, 20, 3000, 2000}, 1.25};
  // round(685) + round(20) = 705.
  EXPECT_EQ(prompt_position(m), (shell::PhysicalPosition{10 + 3000 - 705, 20 + 20}));
  m.scale_factor = std::nan("");
  // Products with a NaN scale count as 0, which puts the corner at the work area's right edge, x =
  // 3010, with no margin at the top.
  EXPECT_EQ(prompt_position(m), (shell::PhysicalPosition{10 + 3000, 20}));
  m.scale_factor = 1e12;
  m.work_area = {0, 0, 100, 100};
  // 16 times 1e12 is far beyond 32 bits, so the margin stops at the largest int32 instead of
  // overflowing.
  EXPECT_EQ(prompt_position(m).y, std::numeric_limits<std::int32_t>::max());
}

TEST_F(MeetingPromptTest, WithStealthOnTheWindowIsExcludedBeforeItIsShown) {
  open_desk(true);
  auto shown = show(take_turn());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(prompt_window()->snapshot().display_affinity, shell::kAffinityExcludeFromCapture);
  // Clears the protected window away, so the second half starts from a plain one with the same
  // label that the show takes over.
  hide_and_close_prompt(app(), *prompt_);
  ASSERT_EQ(prompt_window(), nullptr);

  // A protection that fails leaves the window unshown and fails the show.
  auto reused = ::briva::testing::make_plain_window(app(), "meeting-prompt", {0, 0}, {548, 72}, false);
  reused->inject_fault(shell::WindowOp::SetDisplayAffinity, "affinity refused");
  shown = show(take_turn());
  // A refused protection is an error, unlike a closed gate, which gives the successful result
  // Aborted.
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "affinity refused");
  EXPECT_FALSE(reused->is_visible());
}

TEST_F(MeetingPromptTest, AGateClosingBeforeTheShowAbortsItAndClosesTheWindow) {
  open_desk();
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"signed out", [this] { prompt_->authenticated = false; }},
      {"windows hidden", [this] { app().try_state<overlay::VisibilityRuntime>()->hidden_by_toggle = true; }},
      {"generation moved on", [this] { prompt_->generation.fetch_add(1); }},
      {"hidden", [this] { prompt_->shown = false; }},
  };
  // Each change falls between the detector's turn and the show, so the show has to check the gates
  // itself. The next turn sets shown and the generation afresh; the two flags reset at the end of
  // the loop are not touched by it.
  for (const auto& c : cases) {
    const auto g = take_turn();
    c.change();
    auto shown = show(g);
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(*shown, PromptShowEnd::Aborted) << c.name;
    EXPECT_EQ(prompt_window(), nullptr) << c.name;
    prompt_->authenticated = true;
    app().try_state<overlay::VisibilityRuntime>()->hidden_by_toggle = false;
  }
}

TEST_F(MeetingPromptTest, AutoCloseClosesItsOwnPromptAfterFifteenSeconds) {
  open_desk();
  const auto g = take_turn();
  show_and_settle(g);
  advance(14'999ms);
  EXPECT_TRUE(prompt_window()->is_visible());
  advance(1ms);
  ASSERT_TRUE(wait_until([&] { return prompt_window() == nullptr; }));
  EXPECT_FALSE(prompt_->shown);
  // Closing moves the generation on by one, so whatever still holds g is out of date.
  EXPECT_EQ(prompt_->generation.load(), g + 1);
}

TEST_F(MeetingPromptTest, ADismissedPromptsTimerDoesNothing) {
  open_desk();
  const auto g = take_turn();
  show_and_settle(g);
  records::take_prompt_down(*prompt_);  // what dismiss does
  advance(15s);
  // Let the task run out, then look: nothing moved.
  std::this_thread::sleep_for(50ms);
  // The dismissal accounts for the one step to g + 1; a timer that had acted as well would have
  // made it g + 2.
  EXPECT_EQ(prompt_->generation.load(), g + 1);
}

// On the manual clock the first prompt goes up at 0 s and down at 3 s, and the second goes up at
// 10 s. The first timer runs out at 15 s and must not touch the second prompt, whose own timer is
// due at 25 s.
TEST_F(MeetingPromptTest, AnEarlierPromptsTimerLeavesTheNextPromptUp) {
  open_desk();
  show_and_settle(take_turn());
  advance(3s);
  hide_and_close_prompt(app(), *prompt_);  // signed out at 3 s
  advance(7s);
  const auto second = take_turn();
  show_and_settle(second);
  advance(5s);  // 15 s after the first
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(prompt_window());
  EXPECT_TRUE(prompt_window()->is_visible());
  EXPECT_TRUE(prompt_->shown);
  EXPECT_EQ(prompt_->generation.load(), second);
  advance(10s);
  EXPECT_TRUE(wait_until([&] { return prompt_window() == nullptr; }));
}

TEST_F(MeetingPromptTest, TopmostTaskReinforcesUntilTheGenerationMovesOn) {
  open_desk();
  show_and_settle(take_turn());
  EXPECT_GE(topmost_calls(), 2u) << "the show, then the task at once";
  // Each move comes once the task sleeps again, so none passes unseen.
  std::size_t sleeps_seen = clock_->sleeps_begun();
  const auto advance_when_asleep = [&](std::chrono::milliseconds by) {
    // Without this wait two quick moves could fall into one sleep, and a reinforcement round would
    // be lost from the count.
    ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > sleeps_seen; }));
    sleeps_seen = clock_->sleeps_begun();
    advance(by);
  };
  const auto before = topmost_calls();
  advance(250ms);
  ASSERT_TRUE(wait_until([&] { return topmost_calls() >= before + 1; }));

  // A failing reinforcement warns once per run of failures.
  prompt_window()->inject_fault(shell::WindowOp::SetZOrder, "z-order refused", 2);
  advance_when_asleep(250ms);
  advance_when_asleep(250ms);
  ASSERT_TRUE(wait_until([&] { return count_logged("meeting detector: topmost reinforcement failed") >= 1; }));
  advance_when_asleep(250ms);
  std::this_thread::sleep_for(50ms);
  // Two refusals in a row form one run, so the second adds no warning.
  EXPECT_EQ(count_logged("meeting detector: topmost reinforcement failed"), 1u);

  records::take_prompt_down(*prompt_);
  const auto at_end = topmost_calls();
  advance(250ms);
  advance(250ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(topmost_calls(), at_end + 1) << "at most the round already under way";
}

TEST_F(MeetingPromptTest, TheTestActionEndsTheWaitOfThePromptUp) {
  open_desk();
  ASSERT_TRUE(show(take_turn()));
  // The generation is stored before the wake-up, so a task that wakes finds its prompt already
  // covered by the request.
  timing_->auto_close_through = prompt_->generation.load();
  timing_->auto_close_now.notify_waiters();
  EXPECT_TRUE(wait_until([&] { return prompt_window() == nullptr; }));
  EXPECT_FALSE(prompt_->shown);
}

TEST(PromptWindowUrl, TheStoredThemeIsPercentEncoded) {
  EXPECT_EQ(prompt_window_url("system"), "meeting-prompt.html?theme=system");
  EXPECT_EQ(prompt_window_url("light"), "meeting-prompt.html?theme=light");
  EXPECT_EQ(prompt_window_url("dark"), "meeting-prompt.html?theme=dark");
  // An unescaped & would begin a second query parameter, and the # in the next case would cut the
  // rest off as a fragment.
  EXPECT_EQ(prompt_window_url("dark&review=1"), "meeting-prompt.html?theme=dark%26review%3D1");
  EXPECT_EQ(prompt_window_url("a b#c"), "meeting-prompt.html?theme=a%20b%23c");
}

}  // namespace
}  // namespace briva::meeting
