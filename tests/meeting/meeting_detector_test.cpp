// The detector thread's cycle: the gate, the busy and idle paths, what it
// does with the prompt's show, its throttled warnings, and the thread's
// start and end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "meeting/meeting_detector.hpp"
#include "overlay/window_visibility.hpp"
#include "settings/log_capture.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using ::briva::testing::wait_until;

const DetectedMeetingApp kMeetingDetectorCall{0, {"s1"}};

// Runs detector cycles by hand with a made-up clock. The scan and the show are replaced by fakes
// that answer from scan_result_ and show_result_ and record their calls in scans_ and shows_;
// mutex_ guards these four fields. memory_ carries the debounce and the warning throttle from one
// cycle to the next.
class MeetingDetectorTest : public windows::testing::WindowDesk {
 protected:
  // Old log lines go first, because tests count the lines they cause. The prompt is then signed in
  // and available, so the gate stands open until a test closes it.
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    start();
    prompt_ = std::make_shared<MeetingPromptState>(true);
    prompt_->authenticated = true;
    prompt_->available = true;
    app().manage(prompt_);
    services_.scan = [this]() -> Result<std::optional<DetectedMeetingApp>> {
      std::lock_guard lock(mutex_);
      ++scans_;
      return scan_result_;
    };
    // Opens no window and only notes the generation it was given; a test that needs a window to be
    // closed opens one with open_prompt_window().
    services_.show_prompt = [this](shell::App&, const std::shared_ptr<MeetingPromptState>&, std::uint64_t generation) {
      std::lock_guard lock(mutex_);
      shows_.push_back(generation);
      return show_result_;
    };
  }

  void scan_finds(Result<std::optional<DetectedMeetingApp>> result) {
    std::lock_guard lock(mutex_);
    scan_result_ = std::move(result);
  }
  void show_ends(Result<PromptShowEnd> result) {
    std::lock_guard lock(mutex_);
    show_result_ = std::move(result);
  }
  // One cycle `at` seconds after the start.
  void cycle(std::chrono::milliseconds at) { run_meeting_detector_cycle(app(), prompt_, services_, memory_, DetectorInstant{} + at); }
  std::vector<std::uint64_t> shows() {
    std::lock_guard lock(mutex_);
    return shows_;
  }
  int scans() {
    std::lock_guard lock(mutex_);
    return scans_;
  }
  std::shared_ptr<shell::Window> open_prompt_window() {
    auto created = app().create_window(shell::WindowConfig{.label = "meeting-prompt", .url = "meeting-prompt.html"});
    EXPECT_TRUE(created.ok());
    return created.ok() ? *created : nullptr;
  }

  std::shared_ptr<MeetingPromptState> prompt_;
  MeetingDetectorServices services_;
  MeetingDetectorMemory memory_;
  std::mutex mutex_;
  Result<std::optional<DetectedMeetingApp>> scan_result_{std::optional<DetectedMeetingApp>{}};
  Result<PromptShowEnd> show_result_{PromptShowEnd::Completed};
  std::vector<std::uint64_t> shows_;
  int scans_ = 0;
};

TEST_F(MeetingDetectorTest, OffersAnAppOnceWithTheNextGeneration) {
  scan_finds(std::optional(kMeetingDetectorCall));
  cycle(0s);
  cycle(2s);
  EXPECT_EQ(shows(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(prompt_->shown);
  EXPECT_EQ(prompt_->generation.load(), 1u);

  // Dismissed: the same call is not offered again.
  records::take_prompt_down(*prompt_);
  cycle(4s);
  EXPECT_EQ(shows().size(), 1u);
}

TEST_F(MeetingDetectorTest, AClosedGateClosesTheShownPromptAndResetsTheDebounce) {
  struct Case {
    const char* name;
    // The prompt's flags say what is allowed, so they take the opposite of closed;
    // hidden_by_toggle states the closure itself.
    std::function<void(bool closed)> set;
  } cases[] = {
      {"suggestions off", [this](bool closed) { prompt_->suggestions_enabled = !closed; }},
      {"signed out", [this](bool closed) { prompt_->authenticated = !closed; }},
      {"unavailable", [this](bool closed) { prompt_->available = !closed; }},
      {"windows hidden",
       [this](bool closed) { app().try_state<overlay::VisibilityRuntime>()->hidden_by_toggle = closed; }},
  };
  scan_finds(std::optional(kMeetingDetectorCall));
  int at = 0;
  for (const auto& c : cases) {
    // Two seconds pass per cycle, so the four cases and the last cycle end at 18 s. That is under
    // the 30 s absence that would re-arm the debounce, so each new offer here comes from the reset
    // behind the closed gate.
    cycle(std::chrono::seconds(at += 2));
    ASSERT_TRUE(prompt_->shown) << c.name;
    auto window = open_prompt_window();
    const auto generation = prompt_->generation.load();
    const int scans_before = scans();

    c.set(true);
    cycle(std::chrono::seconds(at += 2));
    EXPECT_FALSE(prompt_->shown) << c.name;
    EXPECT_EQ(prompt_->generation.load(), generation + 1) << c.name;
    EXPECT_TRUE(window->is_closed()) << c.name;
    EXPECT_EQ(scans(), scans_before) << c.name << ": no scan behind a closed gate";
    EXPECT_FALSE(memory_.debounce.last) << c.name;

    // Reopened, the same call is offered again at once.
    c.set(false);
  }
  // Inside the loop each case proves the new offer for the one before it; the last case needs this
  // extra cycle, which makes five shows for four cases.
  cycle(std::chrono::seconds(at += 2));
  EXPECT_EQ(shows().size(), std::size(cases) + 1);
}

TEST_F(MeetingDetectorTest, AnAppInUseDuringAMeetingIsNotOfferedWhenItEnds) {
  scan_finds(std::optional(kMeetingDetectorCall));
  prompt_->shown = true;
  auto window = open_prompt_window();
  // A current meeting id is what makes the detector busy. The lock is held for this statement
  // alone, so the cycle below can take it.
  state().lock()->current_meeting_id = "0b6f2d1e-3c4a-4b5d-8e9f-a0b1c2d3e4f5";
  cycle(0s);
  EXPECT_FALSE(prompt_->shown) << "busy takes the prompt down";
  EXPECT_TRUE(window->is_closed());
  EXPECT_EQ(scans(), 1) << "busy still scans";

  state().lock()->current_meeting_id.reset();
  // The scan made while busy counted the call as offered, so the same key s1 stays quiet once the
  // meeting is over.
  cycle(2s);
  cycle(4s);
  EXPECT_TRUE(shows().empty());
}

TEST_F(MeetingDetectorTest, WithoutTheSharedRecordNothingIsEverOffered) {
  std::filesystem::create_directories(dir_.path() / "bare");
  // The gate is open for this prompt and a call is found, but nothing is managed in this app here,
  // so the cycles at 0, 2 and 4 s scan and offer nothing.
  auto bare = ::briva::testing::make_test_app(dir_.path() / "bare", shell::App::Handlers{});
  auto prompt = std::make_shared<MeetingPromptState>(true);
  prompt->authenticated = true;
  prompt->available = true;
  scan_finds(std::optional(kMeetingDetectorCall));
  MeetingDetectorMemory memory;
  for (int i = 0; i < 3; ++i) run_meeting_detector_cycle(*bare.app, prompt, services_, memory, DetectorInstant{} + std::chrono::seconds(2 * i));
  EXPECT_TRUE(shows().empty());
  EXPECT_EQ(scans(), 3);
}

TEST_F(MeetingDetectorTest, AFailedShowTakesThePromptDownAndOffersAgain) {
  scan_finds(std::optional(kMeetingDetectorCall));
  show_ends(err("window build refused"));
  cycle(0s);
  EXPECT_FALSE(prompt_->shown);
  EXPECT_EQ(prompt_->generation.load(), 2u) << "one step for the show, one for its hiding";
  EXPECT_EQ(count_logged("meeting detector: prompt show failed"), 1u);

  show_ends(PromptShowEnd::Completed);
  cycle(2s);
  // A failed show is also forgotten by the debounce; otherwise the same call would stay quiet at 2
  // s. Generations run 1 for the show, 2 for the hiding, 3 for the second show.
  EXPECT_EQ(shows(), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(MeetingDetectorTest, AnAbortedShowWhosePromptWentAwayOffersAgain) {
  scan_finds(std::optional(kMeetingDetectorCall));
  services_.show_prompt = [this](shell::App&, const std::shared_ptr<MeetingPromptState>& state, std::uint64_t generation) {
    {
      std::lock_guard lock(mutex_);
      shows_.push_back(generation);
    }
    // Taking the prompt down during the show moves the generation from 1 to 2, so the offer at 2 s
    // carries 3.
    records::take_prompt_down(*state);  // signed out meanwhile
    return Result<PromptShowEnd>(PromptShowEnd::Aborted);
  };
  cycle(0s);
  cycle(2s);
  EXPECT_EQ(shows(), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(MeetingDetectorTest, WarningsShareOneSixtySecondThrottle) {
  scan_finds(err("sound server gone"));
  // 66 failing scans give three warnings: the first at once, then one whenever 60 s have passed
  // since the last.
  for (int at = 0; at <= 130; at += 2) cycle(std::chrono::seconds(at));
  EXPECT_EQ(count_logged("meeting detector: audio session scan failed"), 3u) << "at 0, 60 and 120 s";

  // A show failure 10 s after a scan warning is dropped.
  ::briva::testing::clear_logged_lines();
  // Clears the debounce and the time of the last warning, so the scan failure at 200 s is logged
  // at once and starts a new 60 s.
  memory_ = {};
  cycle(200s);
  scan_finds(std::optional(kMeetingDetectorCall));
  show_ends(err("no window"));
  cycle(210s);
  EXPECT_EQ(count_logged("meeting detector: prompt show failed"), 0u);
  // Exactly 60 s after the warning at 200 s. The dropped one at 210 s did not restart the wait,
  // and the show is tried again because its failure made the debounce let go of the call.
  cycle(260s);
  EXPECT_EQ(count_logged("meeting detector: prompt show failed"), 1u);
}

TEST_F(MeetingDetectorTest, AFailedThreadInitialisationWarnsAndEndsTheThread) {
  services_.initialize_thread = [] { return Status(err("apartment refused")); };
  std::atomic<int> sleeps{0};
  services_.sleep = [&](auto) { ++sleeps; };
  // Called directly, so the loop runs on this thread and has ended when the counts are read; the
  // failed setup returns before the first scan or sleep.
  meeting_detector_loop(test_.app, prompt_, services_);
  EXPECT_EQ(count_logged("meeting detector: COM initialization failed"), 1u);
  EXPECT_EQ(scans(), 0);
  EXPECT_EQ(sleeps.load(), 0);
}

TEST_F(MeetingDetectorTest, TheLoopEndsAtStoppingAndTakesThePromptDown) {
  scan_finds(std::optional(kMeetingDetectorCall));
  std::atomic<bool> uninitialised{false};
  services_.uninitialize_thread = [&] { uninitialised = true; };
  // The sleep falls between two cycles, which lets the test act there without a second thread. The
  // first cycle shows the prompt, this sets stopping, and the loop leaves without another show.
  services_.sleep = [&](auto) {
    // The exit comes while the prompt is up.
    if (prompt_->shown) prompt_->stopping = true;
  };
  meeting_detector_loop(test_.app, prompt_, services_);
  EXPECT_EQ(shows().size(), 1u);
  EXPECT_FALSE(prompt_->shown);
  EXPECT_EQ(prompt_->generation.load(), 2u);
  EXPECT_TRUE(uninitialised);
}

TEST_F(MeetingDetectorTest, TheThreadRunsACycleEveryTwoSecondsInRealTime) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> scans;
    std::atomic<bool> ended{false};
  };
  // Owned jointly by the test and the thread's lambdas, so a thread that still runs after a failed
  // ASSERT writes to living memory rather than to the fixture.
  auto seen = std::make_shared<Seen>();
  services_.scan = [seen]() -> Result<std::optional<DetectedMeetingApp>> {
    std::lock_guard lock(seen->mutex);
    seen->scans.push_back(std::chrono::steady_clock::now());
    return std::optional<DetectedMeetingApp>{};
  };
  services_.uninitialize_thread = [seen] { seen->ended = true; };
  start_meeting_detector(app(), prompt_, platform::spawn_named_thread, services_);
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(seen->mutex);
        return seen->scans.size() >= 2;
      },
      20s));
  // The thread notices this after its current sleep; waiting for ended keeps the test from taking
  // the app apart while a cycle still runs.
  prompt_->stopping = true;
  ASSERT_TRUE(wait_until([&] { return seen->ended.load(); }, 20s)) << "the thread ends after its sleep";
  std::lock_guard lock(seen->mutex);
  EXPECT_GE(seen->scans[1] - seen->scans[0], 2s);
}

TEST_F(MeetingDetectorTest, AThreadThatCannotStartIsOnlyLogged) {
  // The spawner fails without calling the function it was given, so no cycle runs; the start
  // reports it in one log line and returns.
  start_meeting_detector(app(), prompt_, [](const std::string&, std::function<void()>) { return Status(err("no threads left")); },
                         services_);
  EXPECT_EQ(count_logged("meeting detector: thread start failed"), 1u);
}

}  // namespace
}  // namespace briva::meeting
