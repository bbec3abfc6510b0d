// The stealth switch: the stealth job through the protection UI worker,
// "stealth.json", the AppState mirror and "stealth-changed".
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "overlay/protection_desk.hpp"
#include "records/app_state.hpp"

namespace briva::overlay {
namespace {

// Gives access to the saved file and the mirror in AppState, two of the places that have to agree
// after a change; the runtime's own value comes from current_stealth_mode.
class StealthModeTest : public testing::ProtectionDesk {
 protected:
  std::filesystem::path file() { return dir_.path() / "config" / "stealth.json"; }
  // A missing file gives nullopt, which differs from an empty one. Binary mode keeps the bytes
  // exactly as written.
  std::optional<std::string> file_bytes() {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool mirror() { return app().try_state<records::AppState>()->lock()->stealth_enabled; }
};

TEST_F(StealthModeTest, EachChangeWritesTheExactBytesMirrorsAndEmitsOnce) {
  start(/*stealth=*/true);
  auto overlay = make("main", true);
  auto home = make("home", true);
  // The app starts with stealth on, so beginning with false makes both steps real changes.
  const std::pair<bool, const char*> steps[] = {{false, R"({"enabled":false})"}, {true, R"({"enabled":true})"}};
  std::size_t events = 0;
  for (const auto& [enabled, bytes] : steps) {
    ASSERT_TRUE(set_stealth_mode(app(), enabled).ok());
    EXPECT_EQ(file_bytes(), std::string(bytes));
    EXPECT_EQ(mirror(), enabled);
    EXPECT_EQ(current_stealth_mode(app()), enabled);
    auto changed = emitted("stealth-changed");
    // The counter grows before the comparison: one event is expected after the first step and two
    // after the second.
    ASSERT_EQ(changed.size(), ++events);
    EXPECT_EQ(changed.back(), shell::Json(enabled));
    EXPECT_EQ(overlay->display_affinity(), enabled ? shell::kAffinityExcludeFromCapture : shell::kAffinityNone);
  }
}

TEST_F(StealthModeTest, TheSameValueAgainReappliesRewritesAndReemits) {
  start(/*stealth=*/false);
  auto overlay = make("main", true);
  ASSERT_TRUE(set_stealth_mode(app(), false).ok());
  // With the file gone and the trace empty, whatever is found afterwards must come from the second
  // call.
  std::filesystem::remove(file());
  overlay->clear_call_trace();

  ASSERT_TRUE(set_stealth_mode(app(), false).ok());
  EXPECT_EQ(file_bytes(), std::string(R"({"enabled":false})"));
  EXPECT_EQ(emitted("stealth-changed").size(), 2u);
  EXPECT_EQ(calls(*overlay, "SetWindowDisplayAffinity").size(), 1u) << "the windows are applied again";
}

TEST_F(StealthModeTest, AFailingWindowStepRestoresThePreviousModeAndSavesNothing) {
  struct Case {
    const char* name;
    int failures;  // of the home window's exclusion
    bool restore_fails;
  };
  // One failure is used up by the change itself, so the restore goes through. Three last long
  // enough to hit the restore too, and that must add the error log without altering the mode, the
  // mirror or the overlay's exclusion.
  const Case cases[] = {{"restored", 1, false}, {"restore fails too", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs().clear();
    start(/*stealth=*/true);
    auto overlay = make("main", true);
    auto home = make("home", true);
    // Brings both windows and the mirror to a known "on" state first. This also writes the file,
    // which is removed so that its absence later proves nothing was saved.
    ASSERT_TRUE(set_stealth_mode(app(), true).ok());
    std::filesystem::remove(file());
    // Recorded events are not cleared between passes, so the check compares with the count at this
    // point instead of zero.
    const auto events = emitted("stealth-changed").size();
    home->inject_fault(shell::WindowOp::SetDisplayAffinity, "Access is denied.", c.failures);

    auto changed = set_stealth_mode(app(), false);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().rfind("Access is denied.", 0), 0u) << changed.error();
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(emitted("stealth-changed").size(), events);
    EXPECT_TRUE(current_stealth_mode(app()));
    EXPECT_TRUE(mirror());
    EXPECT_EQ(overlay->display_affinity(), shell::kAffinityExcludeFromCapture);
    EXPECT_EQ(logs().has(log::Level::Error, "stealth: failed to restore previous mode"), c.restore_fails);
    running_.reset();
  }
}

TEST_F(StealthModeTest, TheModeIsReadableWhileAJobRuns) {
  start(/*stealth=*/true);
  make("main", true);
  // A protection job that holds the main thread (and the job lock) until told.
  std::promise<void> finish;
  auto finished = finish.get_future().share();
  std::promise<void> holding;
  ASSERT_TRUE(app().run_on_main_thread([&, finished] {
                     std::lock_guard job_lock(runtime().mutex);
                     holding.set_value();
                     finished.wait();
                   })
                  .ok());
  // Makes sure the blocking job is running and owns the job lock before the change is requested;
  // otherwise the change could get in first and finish.
  holding.get_future().wait();
  auto change = std::async(std::launch::async, [&] { return set_stealth_mode(app(), false); });
  // Answers the stored value at once: neither lock is held across a job.
  EXPECT_TRUE(current_stealth_mode(app()));
  // The change cannot complete while the main thread is blocked, so the value read above was the
  // old one, given in the middle of a pending change.
  EXPECT_EQ(change.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before the future is waited for: the change needs the main thread, and that is free
  // only after this.
  finish.set_value();
  ASSERT_TRUE(change.get().ok());
  EXPECT_FALSE(current_stealth_mode(app()));
}

TEST_F(StealthModeTest, AStoppedMainLoopGivesTheWorkersText) {
  start(/*stealth=*/true);
  // With the loop stopped the window job cannot run, so the call has to return an error instead of
  // hanging, and the mode and the file stay as they were.
  running_->stop();
  auto changed = set_stealth_mode(app(), false);
  ASSERT_FALSE(changed.ok());
  EXPECT_FALSE(changed.error().empty());
  EXPECT_TRUE(current_stealth_mode(app()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace briva::overlay
