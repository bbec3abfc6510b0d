// The meeting-state and meeting-prompt commands and the stop they share:
// how each one changes the shared record and the prompt state, which window
// may call it, and what it tells the windows.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "meeting/capture_stop.hpp"
#include "meeting/commands.hpp"
#include "meeting/meeting_state.hpp"
#include "settings/log_capture.hpp"
#include "windows/home_window.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::meeting {
namespace {

using ::briva::testing::count_logged;
using ::briva::testing::wait_until;

// Shared by the tests as the bound meeting's id, so a query's answer or a dumped record can be
// compared with the value that was put in.
constexpr const char* kMeeting = "0b6f2d1e-3c4a-4b5d-8e9f-a0b1c2d3e4f5";
// The full refusal text the prompt commands return for a call from the wrong window. expect_error
// compares it exactly, so a change of wording in a command breaks these tests.
constexpr const char* kPromptRefusal = "window is not allowed to control meeting suggestions";

// Stands in for a microphone or loopback handle and records how often it was stopped, so a test
// can tell one stop from two.
class CountingStop final : public records::CaptureStopHandle {
 public:
  void stop() override { ++stops; }
  std::atomic<int> stops{0};
};

// Gives each test an app with a managed prompt state and a list of all events emitted after setup.
// Tests set fields of the shared record or the prompt state directly, run a command through `call`
// under a chosen window label, then check the reply, the same fields, the windows and the events.
class MeetingCommandsTest : public windows::testing::WindowDesk {
 protected:
  // The order matters: old log lines go before the app starts, so counts cover this test alone,
  // and the app must be running before the prompt state and the event observer can be attached to
  // it.
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    start();
    prompt_ = std::make_shared<MeetingPromptState>(true);
    // The app and the fixture hold the same object, so a flag set through `prompt_` is what the
    // commands read, and their changes show up here.
    app().manage(prompt_);
    app().observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
      std::lock_guard lock(emits_mutex_);
      emits_.emplace_back(event, payload);
    });
  }

  // Runs a command body on the main thread as if the window named `label` had called it; the label
  // is all that tells one caller from another. The body and the reply are captured by reference,
  // so on_main has to finish the body before it returns, and the reply is then moved out.
  records::JsonResult call(const std::string& label, std::function<records::JsonResult(records::CommandContext&)> body) {
    records::CommandContext ctx{test_.app, label, "test"};
    std::optional<records::JsonResult> reply;
    on_main([&] { reply = body(ctx); });
    return std::move(*reply);
  }
  // The success reply of commands that have nothing to return. The ASSERT leaves only this helper,
  // which keeps a failed reply from being read as a value; the calling test runs on.
  static void expect_null(const records::JsonResult& reply) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(reply->is_null());
  }
  static void expect_error(const records::JsonResult& reply, const std::string& text) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), text);
  }
  // Payloads of one event in the order they were sent, copied under the lock. The list is never
  // cleared during a test, so tests that loop over cases compare with a count taken beforehand.
  std::vector<shell::Json> emitted(const std::string& event) {
    std::lock_guard lock(emits_mutex_);
    std::vector<shell::Json> out;
    for (const auto& [name, payload] : emits_)
      if (name == event) out.push_back(payload);
    return out;
  }
  // Uses the label that the prompt's own commands are called from, so the code under test finds
  // this window as the prompt. A failed creation is recorded as a test failure and gives null.
  std::shared_ptr<shell::Window> open_prompt_window() {
    shell::WindowConfig config;
    config.label = "meeting-prompt";
    config.url = "meeting-prompt.html";
    auto created = app().create_window(config);
    EXPECT_TRUE(created.ok());
    return created.ok() ? *created : nullptr;
  }
  std::shared_ptr<shell::Window> build_home() {
    on_worker(windows::ensure_home_window);
    return window("home");
  }
  // Sets what the home window must have reported and puts the prompt up. An accept also needs
  // suggestions enabled, no busy meeting and an existing home window, which the tests arrange
  // themselves.
  void ready_to_start() {
    prompt_->authenticated = true;
    prompt_->available = true;
    prompt_->shown = true;
  }

  std::shared_ptr<MeetingPromptState> prompt_;
  // Guards `emits_`, since an event may be emitted on a different thread from the one reading the
  // list.
  std::mutex emits_mutex_;
  std::vector<std::pair<std::string, shell::Json>> emits_;
};

TEST_F(MeetingCommandsTest, LoopbackMuteCountsOnlyChanges) {
  // The record's lock lasts for this statement only; the mute object is kept, so the commands
  // below run without the test holding the record.
  auto mute = state().lock()->loopback_mute;
  for (bool muted : {true, true, false}) expect_null(call("main", [&](records::CommandContext& ctx) { return set_loopback_muted(ctx, muted); }));
  EXPECT_FALSE(mute->muted());
  EXPECT_EQ(mute->word(), 4u) << "two changes; the repeat changed nothing";
  // The call that changed nothing is logged too: three calls give three lines, although only two
  // of them moved the mute word.
  EXPECT_EQ(count_logged("set_loopback_muted invoked"), 3u);
}

// Both switches must behave alike, so one body runs for each. By the second round `authenticated`
// is already false, which shows that the clean-up for `available` does not depend on it.
TEST_F(MeetingCommandsTest, HomeSwitchesGoingFalseForgetTheRequestAndTakeThePromptDown) {
  using Setter = records::JsonResult (*)(records::CommandContext&, bool);
  struct Case {
    const char* name;
    Setter set;
    // A pointer to member lets the loop read the flag that belongs to the setter under test.
    std::atomic<bool> MeetingPromptState::*field;
  };
  const Case cases[] = {{"authenticated", set_meeting_prompt_authenticated, &MeetingPromptState::authenticated},
                        {"available", set_meeting_prompt_available, &MeetingPromptState::available}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Turned on first, so that the refused call below has a true value it could wrongly clear.
    expect_null(call("home", [&](records::CommandContext& ctx) { return c.set(ctx, true); }));
    EXPECT_TRUE(((*prompt_).*c.field).load());

    prompt_->start_requested = true;
    expect_error(call("main", [&](records::CommandContext& ctx) { return c.set(ctx, false); }), kPromptRefusal);
    EXPECT_TRUE(((*prompt_).*c.field).load()) << "a refused call changes nothing";

    // Shown prompt: down, with a new generation.
    prompt_->shown = true;
    auto prompt_window = open_prompt_window();
    auto generation = prompt_->generation.load();
    expect_null(call("home", [&](records::CommandContext& ctx) { return c.set(ctx, false); }));
    EXPECT_FALSE(((*prompt_).*c.field).load());
    EXPECT_FALSE(prompt_->start_requested.load());
    EXPECT_FALSE(prompt_->shown.load());
    EXPECT_EQ(prompt_->generation.load(), generation + 1);
    // Checked at once, without wait_until: these setters have closed the prompt by the time they
    // reply, unlike accept and dismiss, which close it after the reply.
    EXPECT_TRUE(prompt_window->is_closed());

    // Nothing shown: the generation stays, a leftover prompt window still closes.
    prompt_window = open_prompt_window();
    // Read again because the first switch raised it by one. This second false finds `shown`
    // already false, so the number must not move, yet the window is still closed.
    generation = prompt_->generation.load();
    expect_null(call("home", [&](records::CommandContext& ctx) { return c.set(ctx, false); }));
    EXPECT_EQ(prompt_->generation.load(), generation);
    EXPECT_TRUE(prompt_window->is_closed());
  }
}

TEST_F(MeetingCommandsTest, AcceptRefusesUnlessAStartIsPossibleAndChangesNothing) {
  // The home window exists through all the rows, so none of their errors can come from its
  // absence.
  build_home();
  struct Case {
    const char* name;
    const char* label;
    bool suggestions, authenticated, available, busy;
    const char* error;
  };
  // Each row spoils one condition of an otherwise acceptable call, so the expected error can have
  // only that cause. The good values are the prompt's label, true, true, true and not busy.
  const Case cases[] = {
      {"from another window", "home", true, true, true, false, kPromptRefusal},
      {"suggestions off", "meeting-prompt", false, true, true, false, "meeting start is not available"},
      {"signed out", "meeting-prompt", true, false, true, false, "meeting start is not available"},
      {"home cannot start", "meeting-prompt", true, true, false, false, "meeting start is not available"},
      {"meeting busy", "meeting-prompt", true, true, true, true, "meeting start is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompt_->suggestions_enabled = c.suggestions;
    prompt_->authenticated = c.authenticated;
    prompt_->available = c.available;
    prompt_->shown = true;
    // A pending start is one of the conditions that make a meeting busy.
    state().lock()->pending_start = c.busy;
    expect_error(call(c.label, [](records::CommandContext& ctx) { return accept_meeting_prompt(ctx); }), c.error);
    EXPECT_FALSE(prompt_->start_requested.load());
    EXPECT_TRUE(prompt_->shown.load()) << "the prompt stays";
  }
  // The last row left the start pending. With that cleared and the other flags set again, the
  // closed home window is the one obstacle left.
  state().lock()->pending_start = false;
  ASSERT_TRUE(window("home")->close().ok());
  prompt_->suggestions_enabled = true;
  ready_to_start();
  expect_error(call("meeting-prompt", [](records::CommandContext& ctx) { return accept_meeting_prompt(ctx); }), "home window is unavailable");
  // Checked once at the end for every refusal above, since the event list keeps growing through
  // the whole test.
  EXPECT_TRUE(emitted("meeting-start-requested").empty());
}

// The first accept latches `start_requested`, sends the event and takes the prompt down. The
// second still gets a success reply, but sends nothing and leaves the generation alone, so a
// double click cannot start two meetings.
TEST_F(MeetingCommandsTest, TwoAcceptsSendOneRequestWhichTheHomeWindowTakesOnce) {
  build_home();
  ready_to_start();
  auto prompt_window = open_prompt_window();
  const auto generation = prompt_->generation.load();
  for (int i = 0; i < 2; ++i)
    expect_null(call("meeting-prompt", [](records::CommandContext& ctx) { return accept_meeting_prompt(ctx); }));
  EXPECT_EQ(emitted("meeting-start-requested").size(), 1u);
  EXPECT_EQ(prompt_->generation.load(), generation + 1);
  EXPECT_FALSE(prompt_->shown.load());
  EXPECT_TRUE(wait_until([&] { return prompt_window->is_closed(); })) << "closed shortly after the reply";

  expect_error(call("main", [](records::CommandContext& ctx) { return take_pending_meeting_start(ctx); }), kPromptRefusal);
  EXPECT_TRUE(prompt_->start_requested.load()) << "the latch survives a refused take";
  // Taking reads and clears the latch in one go, so the first call gets true and the next one
  // false.
  auto first = call("home", [](records::CommandContext& ctx) { return take_pending_meeting_start(ctx); });
  auto second = call("home", [](records::CommandContext& ctx) { return take_pending_meeting_start(ctx); });
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, true);
  EXPECT_EQ(*second, false);
}

TEST_F(MeetingCommandsTest, AcceptWhoseRequestCannotBeSentForgetsItAndLeavesThePrompt) {
  build_home();
  ready_to_start();
  // Passed in place of the normal sender, so the failure comes at the last step, after all the
  // conditions have been met. The latch must then be undone and the prompt left up, or the user
  // could not try again.
  auto failing = [](shell::App&, std::string_view) -> Status { return err("socket gone"); };
  expect_error(call("meeting-prompt", [&](records::CommandContext& ctx) { return accept_meeting_prompt(ctx, failing); }),
               "meeting start event failed: socket gone");
  EXPECT_FALSE(prompt_->start_requested.load());
  EXPECT_TRUE(prompt_->shown.load());
}

// A dismiss takes down only the prompt. Unlike the home switches going false, it keeps a start
// that was already requested, so the home window can still take it.
TEST_F(MeetingCommandsTest, DismissKeepsARequestedStartAndTakesThePromptDownOnce) {
  auto prompt_window = open_prompt_window();
  prompt_->shown = true;
  prompt_->start_requested = true;
  const auto generation = prompt_->generation.load();
  expect_error(call("home", [](records::CommandContext& ctx) { return dismiss_meeting_prompt(ctx); }), kPromptRefusal);
  EXPECT_TRUE(prompt_->shown.load());
  for (int i = 0; i < 2; ++i)
    expect_null(call("meeting-prompt", [](records::CommandContext& ctx) { return dismiss_meeting_prompt(ctx); }));
  EXPECT_EQ(prompt_->generation.load(), generation + 1) << "the second dismiss found it already down";
  EXPECT_TRUE(prompt_->start_requested.load());
  EXPECT_TRUE(wait_until([&] { return prompt_window->is_closed(); }));
}

// Each row sets up the record, calls abort and checks either the full effect or none. An abort for
// another generation, or one that meets a bound meeting, still replies with success and simply
// does nothing.
TEST_F(MeetingCommandsTest, AbortActsOnlyOnItsOwnStartOrOnNothingBound) {
  struct Case {
    const char* name;
    const char* label;
    bool pending;
    std::uint64_t pending_generation;
    bool bound;
    std::uint64_t abort_generation;
    bool acts;
    const char* error;
  };
  // With start 3 pending, abort 3 acts and abort 2 is ignored as belonging to an earlier start.
  // With nothing pending or bound the generation is not compared, so 9 acts as well. The overlay
  // is refused even with the right number.
  const Case cases[] = {
      {"matching generation", "home", true, 3, false, 3, true, nullptr},
      {"older generation", "home", true, 3, false, 2, false, nullptr},
      {"bound meeting", "home", false, 0, true, 3, false, nullptr},
      {"nothing pending, nothing bound", "home", false, 0, false, 9, true, nullptr},
      {"from the overlay", "main", true, 3, false, 3, false, "unauthorized: home window only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shown again for each row, because an abort that acts hides it.
    ASSERT_TRUE(window("main")->show().ok());
    {
      auto inner = state().lock();
      inner->pending_start = c.pending;
      inner->start_generation = c.pending_generation;
      inner->current_meeting_id = c.bound ? std::optional<std::string>(kMeeting) : std::nullopt;
      // No time elapsed, a cap of 10800 seconds (three hours) and no meeting id; it is here to
      // show whether the abort drops it.
      inner->pending_autostart = records::ResumeCtx{0, 10800, std::nullopt};
      inner->capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
      inner->capture_stopped = false;
    }
    // Copied out of the record, so the waiter thread can wait without holding the lock that the
    // abort needs.
    auto notifier = state().lock()->bind_notifier;
    // Waiters are woken only when a pending start is really abandoned. The other rows wait for
    // zero seconds, so the join does not hold up the test.
    const bool wakes = c.acts && c.pending;
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = notifier->wait_for(wakes ? std::chrono::seconds(10) : std::chrono::seconds(0)); });
    // Let the waiter settle into its wait: a wake-up before it waits is not kept.
    if (wakes) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto status_events = emitted("capture-status").size();

    auto reply = call(c.label, [&](records::CommandContext& ctx) { return abort_pending_meeting(ctx, c.abort_generation); });
    waiter.join();
    // Lets work queued on the worker finish, so the windows and events below are read in their
    // final state.
    drain_worker();
    if (c.error) {
      expect_error(reply, c.error);
    } else {
      expect_null(reply);
    }
    auto inner = state().lock();
    if (c.acts) {
      EXPECT_FALSE(inner->pending_start);
      // In the first row a start was pending and its autostart goes with it; in the fourth nothing
      // was pending, so the autostart stays.
      EXPECT_EQ(inner->pending_autostart.has_value(), !c.pending) << "only an abandoned start drops its autostart";
      EXPECT_FALSE(inner->capture_status.running);
      EXPECT_EQ(emitted("capture-status").size(), status_events + 1);
      EXPECT_FALSE(window("main")->is_visible()) << "the overlay closes";
      // This test never builds the home window itself; the abort has to bring it up.
      ASSERT_NE(window("home"), nullptr);
      EXPECT_TRUE(window("home")->is_visible());
      if (wakes) {
        EXPECT_TRUE(woken.load()) << "bind waiters wake";
      }
    } else {
      EXPECT_EQ(inner->pending_start, c.pending);
      EXPECT_TRUE(inner->pending_autostart.has_value());
      EXPECT_TRUE(inner->capture_status.running);
      EXPECT_EQ(emitted("capture-status").size(), status_events);
      EXPECT_TRUE(window("main")->is_visible());
    }
  }
}

// Nothing is pending or bound here, so the abort acts and goes through the shared stop. It must
// pass on the shutdown signal, yet leave the issue code and the outcome receiver to the finish
// that is still waiting for them.
TEST_F(MeetingCommandsTest, AbortDuringADrainingFinishKeepsTheFinishOutcome) {
  // The meeting was released by its finish; its capture is still draining.
  auto [outcome_tx, outcome_rx] = make_oneshot<records::CaptureOutcome>();
  auto [shutdown_tx, shutdown_rx] = make_oneshot<bool>();
  {
    auto inner = state().lock();
    inner->finish_in_progress = true;
    inner->capture_stopped = true;
    inner->capture_status = records::CaptureStatus{false, false, false, std::nullopt, std::string("duration_limit")};
    inner->capture_shutdown.emplace(std::move(shutdown_tx));
    inner->outcome_receivers.push_back(std::move(outcome_rx));
  }
  // The pipeline drains once told to shut down, then reports its transcript saved.
  std::thread pipeline([tx = std::move(outcome_tx), rx = std::move(shutdown_rx)]() mutable {
    // The outcome is sent only after the shutdown signal arrives, so receiving it below proves
    // that the abort told the pipeline to drain.
    if (rx.wait()) tx.send(records::CaptureOutcome{true, false, false});
  });

  expect_null(call("home", [](records::CommandContext& ctx) { return abort_pending_meeting(ctx, 1); }));
  pipeline.join();
  drain_worker();
  ASSERT_EQ(emitted("capture-status").size(), 1u);
  EXPECT_EQ(emitted("capture-status")[0]["issue_code"], "duration_limit") << "the first stop's cause stays";

  std::vector<OneShotReceiver<records::CaptureOutcome>> receivers;
  {
    auto inner = state().lock();
    EXPECT_TRUE(inner->finish_in_progress);
    // Moved out under the lock and waited on after it is released, so the wait does not block
    // other users of the record.
    receivers = std::move(inner->outcome_receivers);
  }
  ASSERT_EQ(receivers.size(), 1u) << "the finish still finds the receiver";
  auto outcome = receivers[0].wait();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->transcript_persisted);
}

// Fills every part of the record that a stop must clear, then stops twice with different causes.
// The second stop must find nothing left to take and must not replace the first cause.
TEST_F(MeetingCommandsTest, StopMarksTheRecordStopsEverythingAndReportsOnce) {
  auto mic = std::make_shared<CountingStop>();
  auto loopback = std::make_shared<CountingStop>();
  auto [shutdown_tx, shutdown_rx] = make_oneshot<bool>();
  auto [cap_tx, cap_rx] = make_oneshot<bool>();
  auto [command_tx, command_rx] = make_channel<records::HelpBarrier>(4);
  {
    auto inner = state().lock();
    inner->capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
    inner->mic_capture = mic;
    inner->loopback_capture = loopback;
    inner->capture_shutdown.emplace(std::move(shutdown_tx));
    inner->cap_cancel.emplace(std::move(cap_tx));
    inner->pipeline_commands[0] = std::move(command_tx);
    inner->started_channels = records::kChannelM | records::kChannelK;
    inner->reconnecting_channels = records::kChannelK;
    // Nonzero values, so the reset to 0 checked below is visible.
    inner->channel_activity.capture_ready->store(3);
    inner->channel_activity.stt_ready->store(1);
  }
  mark_capture_stopped(state(), app(), std::string("Микрофон отключён"), std::string("mic_disconnected"));
  mark_capture_stopped(state(), app(), std::string("later"), std::string("audio_overflow"));

  // A value of true means the stop really sent the signal; merely dropping the sender would not
  // give it.
  EXPECT_EQ(shutdown_rx.wait(), true);
  EXPECT_EQ(cap_rx.wait(), true);
  EXPECT_EQ(mic->stops.load(), 1) << "the handles were taken by the first stop";
  EXPECT_EQ(loopback->stops.load(), 1);
  // The stop destroyed the only sender, so the receive ends empty instead of waiting for a
  // command.
  EXPECT_FALSE(command_rx.recv().has_value()) << "the pipeline's command channel is closed";
  auto inner = state().lock();
  EXPECT_TRUE(inner->capture_stopped);
  EXPECT_EQ(inner->capture_status, (records::CaptureStatus{false, false, false, std::string("Микрофон отключён"), std::string("mic_disconnected")}));
  EXPECT_EQ(inner->started_channels, 0);
  EXPECT_EQ(inner->reconnecting_channels, 0);
  EXPECT_EQ(inner->channel_activity.capture_ready->load(), 0);
  EXPECT_EQ(inner->channel_activity.stt_ready->load(), 0);
  const auto events = emitted("capture-status");
  ASSERT_EQ(events.size(), 2u) << "every stop reports";
  // The second event repeats the first cause, not "later" or audio_overflow. Comparing the dumped
  // text also pins the field names and their order.
  EXPECT_EQ(events[1].dump(), R"({"running":false,"mic_ok":false,"loopback_ok":false,"error":"Микрофон отключён","issue_code":"mic_disconnected"})");
}

TEST_F(MeetingCommandsTest, OneShotRecordsAndMeetingQueries) {
  auto take = [&] { return call("main", [](records::CommandContext& ctx) { return take_pending_autostart(ctx); }); };
  auto first_none = take();
  ASSERT_TRUE(first_none.ok());
  EXPECT_TRUE(first_none->is_null());
  // Becomes elapsedSec 120 and capSeconds 10800 in the reply. Taking it empties the field, so the
  // next take gives null again.
  state().lock()->pending_autostart = records::ResumeCtx{120, 10800, std::string(kMeeting)};
  auto record = take();
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->dump(), std::string(R"({"elapsedSec":120,"capSeconds":10800,"meetingId":")") + kMeeting + "\"}");
  EXPECT_TRUE(take()->is_null()) << "taken once";

  // Both queries follow `current_meeting_id`: without an id they answer false and null, with one
  // they answer true and the id itself.
  auto active = [&] { return *call("home", [](records::CommandContext& ctx) { return meeting_active(ctx); }); };
  auto id = [&] { return *call("main", [](records::CommandContext& ctx) { return current_meeting_id(ctx); }); };
  EXPECT_EQ(active(), false);
  EXPECT_TRUE(id().is_null());
  state().lock()->current_meeting_id = kMeeting;
  EXPECT_EQ(active(), true);
  EXPECT_EQ(id(), kMeeting);
}

TEST_F(MeetingCommandsTest, BusyWhileAnyPartOfAMeetingIsUnderWay) {
  struct Case {
    const char* name;
    std::function<void(records::AppStateInner&)> set;
  };
  // One field per row, to show that each of the five is enough alone to make the meeting busy.
  const Case cases[] = {
      {"capture running", [](records::AppStateInner& s) { s.capture_status.running = true; }},
      {"capture starting or stopping", [](records::AppStateInner& s) { s.capture_busy = true; }},
      {"meeting bound", [](records::AppStateInner& s) { s.current_meeting_id = kMeeting; }},
      {"finish running", [](records::AppStateInner& s) { s.finish_in_progress = true; }},
      {"start pending", [](records::AppStateInner& s) { s.pending_start = true; }},
  };
  EXPECT_FALSE(is_meeting_busy(app()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto inner = state().lock();
      // All five are cleared before the row sets its own; otherwise the field from the row before
      // would keep the answer true and hide a condition that is not checked.
      inner->capture_status.running = false;
      inner->capture_busy = false;
      inner->current_meeting_id.reset();
      inner->finish_in_progress = false;
      inner->pending_start = false;
      c.set(*inner);
    }
    EXPECT_TRUE(is_meeting_busy(app()));
  }
  ::briva::testing::TempDir dir;
  // An app without the shared record must answer busy, so nothing treats a meeting as free to
  // start before the state exists.
  auto bare = ::briva::testing::make_test_app(dir.path(), {});
  EXPECT_TRUE(is_meeting_busy(*bare.app)) << "no record yet counts as busy";
}

}  // namespace
}  // namespace briva::meeting
