// The overlay's reveal beside the user's application: parked off-screen,
// shown under the activation guard, put back where it was; and the meeting
// reveal job with its checks that the request is still current.
#include <gtest/gtest.h>

#include "windows/home_window.hpp"
#include "windows/window_jobs.hpp"
#include "windows/window_reveal.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::windows {
namespace {

using testing::kUserApp;
using Position = std::pair<std::int32_t, std::int32_t>;

// Each test puts the overlay into some state, reveals it through the worker, and compares the
// window's snapshot with the two placement values in the application state: the remembered
// position and the parked flag. A reveal of a hidden overlay remembers its place, parks it
// off-screen, shows it there and moves it back, so a failure in the middle leaves state that the
// next reveal depends on.
class OverlayRevealTest : public testing::WindowDesk {
 protected:
  std::shared_ptr<shell::Window> overlay() { return window("main"); }

  Status reveal(bool focus) {
    // The window is looked up before the job is posted, and the job captures the shared pointer by
    // value, so it holds its own reference while it runs on the worker.
    auto target = overlay();
    return on_worker_value<Status>([target, focus](shell::App& a) { return reveal_window_on_main_thread(a, target, focus); });
  }

  std::optional<Position> restore_position() { return state().lock()->overlay_restore_position; }
  // This is the application's own flag, kept apart from the parked value in the window's snapshot.
  // The tests check both, because a reveal has to update them together.
  bool parked() { return state().lock()->overlay_parked; }
};

TEST_F(OverlayRevealTest, HiddenOverlayIsParkedShownThenPutBackWithoutTakingTheFocus) {
  start(/*stealth=*/true);
  ASSERT_TRUE(overlay()->set_position({300, 200}).ok());
  ASSERT_TRUE(overlay()->set_display_affinity(shell::kAffinityNone).ok());
  // The set_position call above is recorded as a move too, so the moves made before the reveal are
  // counted here and cut off below.
  const auto moves_before = overlay_moves().size();

  ASSERT_TRUE(reveal(false).ok());
  auto s = overlay()->snapshot();
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.position, (shell::PhysicalPosition{300, 200}));
  EXPECT_FALSE(s.parked);
  EXPECT_EQ(s.display_affinity, shell::kAffinityExcludeFromCapture);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_EQ(app().window_stack().order().front(), "main");
  EXPECT_EQ(focus().owner(), kUserApp);
  EXPECT_EQ(restore_position(), (Position{300, 200}));
  EXPECT_FALSE(parked());
  // First off-screen (left of and above the monitor by its size and 64), then back.
  auto moves = overlay_moves();
  // What remains is the reveal's own path. For the 560 x 400 overlay the parking spot is 0 - 560 -
  // 64 = -624 and 0 - 400 - 64 = -464.
  moves.erase(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(moves_before));
  EXPECT_EQ(moves, (std::vector<shell::PhysicalPosition>{{-624, -464}, {300, 200}}));
}

TEST_F(OverlayRevealTest, ComesBackWhereTheUserLeftIt) {
  start();
  ASSERT_TRUE(overlay()->set_position({300, 200}).ok());
  ASSERT_TRUE(reveal(false).ok());
  // Moved while shown, then hidden by the close button.
  ASSERT_TRUE(overlay()->set_position({500, 300}).ok());
  ASSERT_TRUE(overlay()->hide().ok());
  // The remembered position is still (300, 200) from the first reveal. This one must read the
  // window's current place again when it parks it, or the user's move would be lost.
  ASSERT_TRUE(reveal(false).ok());
  EXPECT_EQ(overlay()->snapshot().position, (shell::PhysicalPosition{500, 300}));
  EXPECT_EQ(restore_position(), (Position{500, 300}));
}

TEST_F(OverlayRevealTest, TestControlShowsTheRememberedPlaceAndTheParkedFlag) {
  start();
  add_overlay_placement_probe(app());
  ASSERT_TRUE(overlay()->set_position({300, 200}).ok());
  // The failing show stops the reveal between parking and moving back, which is the state in which
  // the probe has both a remembered position and a set parked flag to report.
  overlay()->inject_fault(shell::WindowOp::Show, "show failed");
  ASSERT_FALSE(reveal(false).ok());
  auto state = app().test_control(shell::TestControlRequest{"GET", "/state", ""});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["probes"]["overlay_placement"], (shell::Json{{"restore_position", {300, 200}}, {"parked", true}}));
  for (const auto& w : (*state)["windows"]) {
    if (w["label"] == "main") {
      EXPECT_EQ(w["parked"], true);
    }
  }
}

TEST_F(OverlayRevealTest, NeverParkedOverlayGoesTo48By48) {
  start();
  ASSERT_TRUE(overlay()->set_position({700, 500}).ok());
  // An overlay that is already visible is not parked, so no position is remembered, and the reveal
  // falls back to (48, 48) instead of keeping (700, 500).
  ASSERT_TRUE(overlay()->show().ok());
  ASSERT_TRUE(reveal(false).ok());
  EXPECT_EQ(overlay()->snapshot().position, (shell::PhysicalPosition{48, 48}));
  EXPECT_EQ(restore_position(), std::nullopt) << "nothing was parked, nothing remembered";
  EXPECT_FALSE(overlay()->snapshot().parked);
}

TEST_F(OverlayRevealTest, FailedRevealAfterParkingDoesNotMakeTheParkingSpotTheRestorePosition) {
  start();
  ASSERT_TRUE(overlay()->set_position({300, 200}).ok());
  overlay()->inject_fault(shell::WindowOp::Show, "show failed");

  auto failed = reveal(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "show failed");
  EXPECT_FALSE(overlay()->is_visible());
  EXPECT_TRUE(overlay()->snapshot().parked) << "left off-screen until the next reveal";
  EXPECT_TRUE(parked());
  EXPECT_EQ(restore_position(), (Position{300, 200}));

  // The fault was used up by the first attempt, so this one succeeds. It starts with the window at
  // the parking spot, and the parked flag tells it to keep the remembered (300, 200) instead of
  // recording the off-screen place.
  ASSERT_TRUE(reveal(false).ok());
  EXPECT_EQ(restore_position(), (Position{300, 200}));
  EXPECT_EQ(overlay()->snapshot().position, (shell::PhysicalPosition{300, 200}));
  EXPECT_FALSE(parked());
}

TEST_F(OverlayRevealTest, FocusIsTakenOnlyAtTheVeryEndWhenAsked) {
  start();
  ASSERT_TRUE(overlay()->show().ok());
  ASSERT_TRUE(overlay()->minimize().ok());
  ASSERT_TRUE(reveal(true).ok());
  EXPECT_GE(focus().refused_activations(), 1u) << "restoring it would have activated it";
  // Two entries show that neither the preparation nor the restore took the focus, and that the one
  // change came from the requested focus at the end.
  EXPECT_EQ(focus_history_since_start(), (std::vector<std::string>{kUserApp, "window:main"}));
  EXPECT_FALSE(overlay()->is_minimized());
}

TEST_F(OverlayRevealTest, GuardThatCannotBeInstalledShowsNothing) {
  start();
  focus().fail_activation_block_install("hook refused");
  // Focus is requested here, yet without the guard the reveal must stop before showing the window
  // or touching the focus.
  auto failed = reveal(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "could not preserve external focus: hook refused");
  EXPECT_FALSE(overlay()->is_visible());
  EXPECT_EQ(focus().owner(), kUserApp);
}

TEST_F(OverlayRevealTest, OverlayThatStaysMinimisedIsReported) {
  start();
  ASSERT_TRUE(overlay()->show().ok());
  ASSERT_TRUE(overlay()->minimize().ok());
  // Both calls are made to do nothing without reporting an error, so neither can bring the window
  // back. The reveal finds out only by checking the window's state at the end.
  overlay()->inject_fault(shell::WindowOp::Unminimize, std::nullopt);
  overlay()->inject_fault(shell::WindowOp::Show, std::nullopt);
  auto failed = reveal(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "overlay surface did not become visible");
}

// The application here has no overlay motion worker. Gesture commands are then answered at once
// with null, as there is nothing to move, while a placement is an error because its caller depends
// on the window having been placed.
TEST(OverlayMotionRequests, GestureKindsNeedActiveShortcutsAndTheRestNeedsTheWorker) {
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  auto keyboard = overlay::request_overlay_motion(*test.app, {overlay::OverlayMotionKind::KeyboardMotion});
  ASSERT_TRUE(keyboard.ok());
  ASSERT_TRUE(keyboard->ready()) << "answered at once, without the worker";
  EXPECT_TRUE(keyboard->wait()->value().is_null());

  auto restore = overlay::apply_overlay_placement(*test.app, overlay::OverlayMotionCommand::restore(48, 48));
  ASSERT_FALSE(restore.ok());
  EXPECT_EQ(restore.error(), "overlay motion is not initialized");
}

// The fixture sets up a start that is still current: the state's pending start has generation 5
// and the session has epoch 7, matching what request() quotes. A test makes the request stale by
// changing one side.
class MeetingRevealTest : public OverlayRevealTest {
 protected:
  void SetUp() override {
    start();
    on_worker(ensure_home_window);
    // Building the home window gave it the focus, so it is handed back before the tests check that
    // the reveal leaves it with the user's application.
    focus().focus_external("meeting-app");
    auto inner = state().lock();
    inner->pending_start = true;
    inner->start_generation = 5;
  }

  MeetingRevealRequest request() {
    MeetingRevealRequest r;
    r.auth_epoch = 7;
    // The session is read through this callback when the job asks for it, not copied into the
    // request, so a change made to session_ after request() is still noticed.
    r.account_session = [this] { return session_; };
    r.pending_start = 5;
    r.overlay = overlay();
    r.reset = true;
    return r;
  }

  Status run(MeetingRevealRequest r) {
    auto [tx, rx] = make_oneshot<Status>();
    // The sender can only be moved, but the job's lambda holds a copy of the request. Sharing the
    // sender lets copies of the request refer to the same single reply.
    r.reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
    on_worker([r](shell::App& a) { meeting_reveal_job(a, r); });
    auto answer = rx.wait();
    EXPECT_TRUE(answer.has_value()) << "the job always answers";
    return answer.value_or(err("no answer"));
  }

  // No sign-in in progress, and epoch 7 as quoted by request().
  AccountSessionMark session_{0, 7};
};

TEST_F(MeetingRevealTest, ResetsRevealsAndHidesHome) {
  auto hooks = std::make_shared<TrayRefreshHooks>();
  // The hook may be called on the worker while the test thread reads the count, so the counter is
  // atomic, and it is shared so that the hook holds its own reference.
  auto menu_updates = std::make_shared<std::atomic<int>>(0);
  hooks->queue_tray_menu_update = [menu_updates](shell::App&) { ++*menu_updates; };
  app().manage(hooks);

  ASSERT_TRUE(run(request()).ok());
  auto s = overlay()->snapshot();
  EXPECT_TRUE(s.visible);
  // The new meeting's place: 560 x 400, centred, 16 px below the work area's top.
  EXPECT_EQ(s.position, (shell::PhysicalPosition{680, 16}));
  EXPECT_EQ(s.size, (shell::PhysicalSize{560, 400}));
  EXPECT_EQ(focus().owner(), kUserApp) << "the user's meeting application keeps the focus";
  EXPECT_FALSE(window("home")->is_visible());
  EXPECT_TRUE(state().lock()->meeting_revealed);
  EXPECT_EQ(menu_updates->load(), 1);
}

// Each case breaks one condition of an otherwise valid request. Authentication changes and meeting
// changes have separate error texts, and in each case the overlay stays hidden and the home window
// stays visible.
TEST_F(MeetingRevealTest, StaleRequestsShowNothing) {
  struct Case {
    const char* name;
    std::function<void(MeetingRevealRequest&, AccountSessionMark&, records::AppStateInner&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"sign-in in progress when requested", [](MeetingRevealRequest& r, AccountSessionMark&, records::AppStateInner&) { r.auth_idle = false; },
       "meeting reveal superseded by authentication change"},
      {"sign-out since", [](MeetingRevealRequest&, AccountSessionMark& s, records::AppStateInner&) { s.epoch = 9; },
       "meeting reveal superseded by authentication change"},
      {"sign-in running now", [](MeetingRevealRequest&, AccountSessionMark& s, records::AppStateInner&) { s.in_progress = 1; },
       "meeting reveal superseded by authentication change"},
      {"another meeting bound", [](MeetingRevealRequest&, AccountSessionMark&, records::AppStateInner& inner) { inner.current_meeting_id = "m-2"; },
       "meeting reveal superseded"},
      {"a newer start", [](MeetingRevealRequest&, AccountSessionMark&, records::AppStateInner& inner) { inner.start_generation = 6; },
       "meeting reveal superseded"},
      {"the start was taken back", [](MeetingRevealRequest&, AccountSessionMark&, records::AppStateInner& inner) { inner.pending_start = false; },
       "meeting reveal superseded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one application, so the session, the pending start, the generation and the
    // meeting id are put back to valid values before the next change is made.
    session_ = {0, 7};
    auto r = request();
    {
      // The lock is confined to this block because the job reads the same state on the worker, and
      // run() waits for that job.
      auto inner = state().lock();
      inner->pending_start = true;
      inner->start_generation = 5;
      inner->current_meeting_id.reset();
      // Applied after the request was made, so it plays the part of something that happened while
      // the request was waiting for its turn.
      c.change(r, session_, *inner);
    }
    auto answer = run(r);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(overlay()->is_visible());
    EXPECT_TRUE(window("home")->is_visible());
    EXPECT_FALSE(state().lock()->meeting_revealed);
  }
}

TEST_F(MeetingRevealTest, FailureToHideHomeIsAnsweredAfterTheOverlayIsVisible) {
  // Kept as designed: the overlay stays visible and the meeting is not marked revealed.
  window("home")->inject_fault(shell::WindowOp::Hide, "hide refused");
  auto answer = run(request());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "hide refused");
  EXPECT_TRUE(overlay()->is_visible());
  EXPECT_TRUE(window("home")->is_visible());
  EXPECT_FALSE(state().lock()->meeting_revealed);
}

}  // namespace
}  // namespace briva::windows
