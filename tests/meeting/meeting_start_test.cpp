// The home window's Start flow through the command table: generations, the
// overlay's refusals and autostart record, the bind with its readiness wait
// and reveal on a manual clock, the rollback texts, the queries, the way
// back to a running meeting, and the reveal's staleness checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <limits>

#include "account/account_session.hpp"
#include "commands/command_table.hpp"
#include "manual_task_clock.hpp"
#include "meeting/capture_transport.hpp"
#include "meeting/commands.hpp"
#include "meeting/meeting_start.hpp"
#include "meeting/meeting_windows.hpp"
#include "meeting/start_readiness.hpp"
#include "settings/log_capture.hpp"
#include "windows/home_window.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using ::briva::testing::wait_until;
using records::Json;

// Sends the home and overlay windows' commands through the real handler on a modelled desk, then
// checks the reply, the windows and the shared AppState. A start gets its generation from
// open_overlay and is then bound to a meeting or aborted; the bind reveals the overlay once its
// page has taken the start and the capture is ready, and otherwise rolls back. Commands that wait
// do so on a manual clock, which tests move after seeing a new sleep begin. Tests edit AppState
// under its lock and release it before a command needs it. The plain TEST cases call the decision
// functions without an app.
constexpr const char* kMeetingStartMeeting = "0b6f2d1e-3c4a-4b5d-8e9f-a0b1c2d3e4f5";
constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Runs a task on the app's runtime; its result through a future.
template <class T>
shell::Task<void> fulfil(shell::Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  // Both parameters are taken by value and so live in the coroutine's frame; references would
  // dangle once run_task has returned.
  promise->set_value(co_await std::move(task));
}
template <class T>
std::future<T> run_task(shell::App& app, shell::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  // The future has to be taken first, since the promise pointer is moved into the spawned task on
  // the next line.
  auto future = promise->get_future();
  shell::spawn(app, fulfil(std::move(task), std::move(promise)));
  return future;
}

// What a capture that came up looks like in the shared record.
void capture_up(records::AppStateInner& inner, records::ChannelMask audio, records::ChannelMask connected) {
  inner.capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
  // Both channels count as started here, while audio and connection come from the caller, so a
  // test can leave K out of just one of them.
  inner.started_channels = records::kChannelM | records::kChannelK;
  inner.channel_activity.capture_ready->store(audio);
  inner.channel_activity.stt_ready->store(connected);
}

// Fixture for the command tests: the overlay starts hidden, the home window is there, and an
// external application holds the focus, so a reveal that took the focus would show.
class MeetingStart : public windows::testing::WindowDesk {
 protected:
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    // overlay_configured_ is read here, so a derived fixture has to set it in its constructor.
    start(false, overlay_configured_);
    auto services = std::make_shared<MeetingStartServices>();
    services->clock = clock_->clock();
    // The drain reads drain_answer_ when it runs, so a test can change the outcome between two
    // calls by assigning the member.
    services->await_capture_drain = [this](std::shared_ptr<shell::App>) -> shell::Task<Status> { co_return drain_answer_; };
    app().manage(services);
    app().observe_emits([this](const std::string&, const std::string& event, const shell::Json&) {
      // Events can be emitted from the app's threads while the test thread counts them.
      std::lock_guard lock(emits_mutex_);
      emits_.push_back(event);
    });
    on_worker(windows::ensure_home_window);
    focus().focus_external("meeting-app");
  }

  std::future<Result<Json>> invoke(const std::string& label, const std::string& command, Json payload = Json::object()) {
    // The reply can arrive after this function has returned, so the callback shares ownership of
    // the promise.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    commands::invoke_handler(app(), shell::InvokeRequest{label, command, std::move(payload), false},
                             [answer](Result<Json> r) { answer->set_value(std::move(r)); });
    return future;
  }
  // For commands that finish without the clock being moved. One that sleeps on the manual clock
  // would hang here, because get() goes on blocking after the 10 s check has failed; such commands
  // go through invoke.
  Result<Json> call(const std::string& label, const std::string& command, Json payload = Json::object()) {
    auto future = invoke(label, command, std::move(payload));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << command;
    return future.get();
  }
  static void expect_error(const Result<Json>& reply, const std::string& text) {
    // The message is built only when the assertion fails, which is when the reply holds a value to
    // dump.
    ASSERT_FALSE(reply.ok()) << reply->dump();
    EXPECT_EQ(reply.error(), text);
  }
  // Returns 0 when the start was refused, a value no start can have because generations skip zero.
  std::uint64_t pending_start() {
    auto reply = call("home", "open_overlay", Json{{"pendingStart", true}});
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? reply->get<std::uint64_t>() : 0;
  }
  // The overlay's tab has connected.
  void overlay_page_open() { test_.host->set_connected("main", true); }
  // The overlay's page takes the start it was handed, as its scripts do once
  // they run.
  void page_takes_start() { EXPECT_TRUE(call("main", "take_pending_autostart").ok()); }
  std::size_t emitted(const std::string& event) {
    std::lock_guard lock(emits_mutex_);
    return static_cast<std::size_t>(std::count(emits_.begin(), emits_.end(), event));
  }
  // Moves the manual clock on once the command has begun a sleep since the
  // last move (each move ends the sleep it waits in).
  void advance_when_waiting(std::chrono::steady_clock::duration by) {
    ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > sleeps_seen_; }));
    // Noted before the move, because the move may set off the next sleep at once. If it were noted
    // afterwards, that sleep could already be counted and the next call would wait for one that
    // never comes.
    sleeps_seen_ = clock_->sleeps_begun();
    clock_->advance(by);
  }
  // The state after a failed bind or resume: no meeting, nothing left for the page to pick up, and
  // the capture marked as stopped.
  void expect_rolled_back() {
    auto inner = state().lock();
    EXPECT_FALSE(inner->current_meeting_id.has_value());
    EXPECT_FALSE(inner->pending_autostart.has_value());
    EXPECT_TRUE(inner->capture_stopped);
  }

  // The state after open_overlay itself failed. No capture had begun, so the stopped flag is not
  // looked at, but the pending flag must be clear or the next start would be refused.
  void expect_start_taken_back() {
    auto inner = state().lock();
    EXPECT_FALSE(inner->pending_start);
    EXPECT_FALSE(inner->pending_autostart.has_value());
    EXPECT_FALSE(inner->current_meeting_id.has_value());
  }

  bool overlay_configured_ = true;
  std::shared_ptr<testing::ManualTaskClock> clock_ = testing::ManualTaskClock::make();
  std::size_t sleeps_seen_ = 0;
  Status drain_answer_;
  std::mutex emits_mutex_;
  std::vector<std::string> emits_;
};

TEST(StartGeneration, NeverZeroAndWrapsToOne) {
  EXPECT_EQ(next_start_generation(0), 1u);
  EXPECT_EQ(next_start_generation(1), 2u);
  // The largest value plus one would be 0, so the counter goes on to 1 instead.
  EXPECT_EQ(next_start_generation(std::numeric_limits<std::uint64_t>::max()), 1u);
}

TEST(OverlayOpenDecision, RefusalsInOrderChangeNothing) {
  struct Row {
    const char* name;
    std::optional<std::string> bound;
    bool pending;
    OverlayOpenRequest request;
    const char* error;
  };
  // A request holds the meeting id, the pending flag and the resume record, in that order. The
  // first row breaks two rules at once, which fixes which error wins. The last row drops one
  // character and leaves 35 of the 36 in a UUID.
  const Row rows[] = {
      {"another meeting bound, before the pending check", kMeetingStartMeeting, true, {kOther, false, std::nullopt}, "Сначала завершите текущую встречу"},
      {"a new start while one is bound", kMeetingStartMeeting, false, {std::nullopt, true, std::nullopt}, "Сначала завершите текущую встречу"},
      {"a start pending", std::nullopt, true, {std::nullopt, true, std::nullopt}, "Запуск встречи уже выполняется"},
      {"a pending start naming a meeting", std::nullopt, false, {kMeetingStartMeeting, true, std::nullopt}, "Ожидающий запуск не должен содержать meeting_id"},
      {"an id that is no canonical UUID", std::nullopt, false, {"../../etc/passwd", false, std::nullopt}, "Некорректный meeting_id"},
      {"an id one byte short", std::nullopt, false, {std::string(kMeetingStartMeeting).substr(1), false, std::nullopt}, "Некорректный meeting_id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    records::AppStateInner inner;
    inner.current_meeting_id = row.bound;
    inner.pending_start = row.pending;
    // Non-default values, so that a refusal which reset the counter or the revealed flag would be
    // noticed.
    inner.start_generation = 4;
    inner.start_generation_counter = 4;
    inner.meeting_revealed = true;
    auto decided = decide_overlay_open(inner, row.request);
    ASSERT_FALSE(decided.ok());
    EXPECT_EQ(decided.error(), row.error);
    EXPECT_EQ(inner.current_meeting_id, row.bound);
    EXPECT_EQ(inner.pending_start, row.pending);
    EXPECT_EQ(inner.start_generation_counter, 4u);
    EXPECT_FALSE(inner.pending_autostart.has_value());
    EXPECT_TRUE(inner.meeting_revealed);
  }
}

TEST(OverlayOpenDecision, AutostartRecordTakesTheArgumentsMeeting) {
  struct Row {
    const char* name;
    OverlayOpenRequest request;
    records::ResumeCtx stored;
  };
  // Without a resume record the stored figures are 0 s elapsed and a cap of 10'800 s, which is
  // three hours. With one, its figures are kept but its meeting id gives way to the argument, even
  // when the argument is absent.
  const Row rows[] = {
      {"a new start", {std::nullopt, true, std::nullopt}, {0, 10'800, std::nullopt}},
      {"a resume without a record", {kMeetingStartMeeting, false, std::nullopt}, {0, 10'800, kMeetingStartMeeting}},
      {"a record naming another meeting", {kMeetingStartMeeting, false, records::ResumeCtx{120, 600, kOther}}, {120, 600, kMeetingStartMeeting}},
      {"plain mode keeps the record's figures", {std::nullopt, false, records::ResumeCtx{5, 60, kOther}}, {5, 60, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    records::AppStateInner inner;
    ASSERT_TRUE(decide_overlay_open(inner, row.request).ok());
    EXPECT_EQ(inner.pending_autostart, row.stored);
  }
  // The bound meeting itself may be opened again; upper-case hex is an id.
  records::AppStateInner inner;
  // The id is stored as it was given, without being turned to lower case.
  const std::string upper = "0B6F2D1E-3C4A-4B5D-8E9F-A0B1C2D3E4F5";
  inner.current_meeting_id = upper;
  auto again = decide_overlay_open(inner, {upper, false, records::ResumeCtx{30, 90, std::nullopt}});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->bound);
  EXPECT_EQ(inner.pending_autostart, (records::ResumeCtx{30, 90, upper}));
}

TEST(ResumeRecord, RequiresItsFigures) {
  // Each of the first two records lacks a single field, so the error has to name that one.
  EXPECT_EQ(resume_ctx_from_json(Json{{"capSeconds", 1}}).error(), "missing field `elapsedSec`");
  EXPECT_EQ(resume_ctx_from_json(Json{{"elapsedSec", 1}}).error(), "missing field `capSeconds`");
  EXPECT_FALSE(resume_ctx_from_json(Json{{"elapsedSec", -1}, {"capSeconds", 1}}).ok());
  // A null meetingId reads the same as an absent one.
  auto read = resume_ctx_from_json(Json{{"elapsedSec", 7}, {"capSeconds", 9}, {"meetingId", nullptr}});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (records::ResumeCtx{7, 9, std::nullopt}));
}

TEST(CaptureReadiness, NeedsBothChannelsInEveryMaskAndNoReconnect) {
  constexpr records::ChannelMask kBoth = records::kChannelM | records::kChannelK;
  struct Row {
    const char* name;
    records::ChannelMask audio, connected, started, reconnecting;
    bool running;
    bool ready;
  };
  // Beyond the first row, each row spoils one condition and keeps the others, so a check dropped
  // from the readiness rule fails the row named after it.
  const Row rows[] = {
      {"all there", kBoth, kBoth, kBoth, 0, true, true},
      {"K delivers no audio", records::kChannelM, kBoth, kBoth, 0, true, false},
      {"K never connected", kBoth, records::kChannelM, kBoth, 0, true, false},
      {"K not started", kBoth, kBoth, records::kChannelM, 0, true, false},
      {"K reconnecting", kBoth, kBoth, kBoth, records::kChannelK, true, false},
      {"capture not running", kBoth, kBoth, kBoth, 0, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    records::AppState state;
    auto inner = state.lock();
    inner->current_meeting_id = kMeetingStartMeeting;
    capture_up(*inner, row.audio, row.connected);
    // These follow capture_up because it replaces the whole status and marks both channels as
    // started, which would undo the row's values.
    inner->capture_status.running = row.running;
    inner->started_channels = row.started;
    inner->reconnecting_channels = row.reconnecting;
    EXPECT_EQ(capture_ready_for(*inner, kMeetingStartMeeting), row.ready);
    EXPECT_FALSE(capture_ready_for(*inner, kOther)) << "another meeting is never ready";
  }
}

TEST(StartPhaseLog, ElapsedIsCappedAt999999999999) {
  // 1'234'567'890 ns is 1234.56789 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(start_phase_elapsed_ms(1'234'567'890ns), 1'234u);
  // 24 * 366 * 32 hours is 1'011'916'800'000 ms, just above the cap, and still fits in 64-bit
  // nanoseconds.
  EXPECT_EQ(start_phase_elapsed_ms(std::chrono::hours(24 * 366 * 32)), 999'999'999'999u);
  EXPECT_EQ(start_phase_elapsed_ms(std::chrono::nanoseconds::max()), 999'999'999'999u);
}

TEST_F(MeetingStart, GenerationsCountFromOneAcrossAborts) {
  EXPECT_EQ(pending_start(), 1u);
  EXPECT_EQ(emitted("start-meeting"), 1u);
  // An abort frees the place for another start but does not give its number back, so the next one
  // gets 2.
  ASSERT_TRUE(call("home", "abort_pending_meeting", Json{{"startGeneration", 1}}).ok());
  EXPECT_EQ(pending_start(), 2u);
  {
    auto inner = state().lock();
    // Ends the second start by hand, since a start still pending would be refused, and puts the
    // counter at its last value to check the wrap through the command.
    inner->pending_start = false;
    inner->start_generation_counter = std::numeric_limits<std::uint64_t>::max();
  }
  EXPECT_EQ(pending_start(), 1u);
}

// The overlay's page starts the capture while the overlay is hidden: in the
// browser-tab shell a start opens that page first, once, and shows nothing.
TEST_F(MeetingStart, StartOpensTheHiddenOverlaysPageOnce) {
  const auto overlay_page = (dir_.path() / "run" / "brivaneth" / "launch-main.html").string();
  const auto overlay_openings = [&] {
    // The opener keeps a list of the pages it was asked to open; counting the overlay's launch
    // page leaves out any others.
    const auto opened = test_.opener->opened_so_far();
    return static_cast<std::size_t>(std::count(opened.begin(), opened.end(), overlay_page));
  };
  const auto generation = pending_start();
  ASSERT_TRUE(wait_until([&] { return overlay_openings() == 1; }));
  EXPECT_FALSE(window("main")->is_visible());
  ASSERT_TRUE(call("home", "abort_pending_meeting", Json{{"startGeneration", generation}}).ok());
  // A resumed meeting needs the page too.
  auto resumed = invoke("home", "open_overlay", Json{{"meetingId", kMeetingStartMeeting}, {"resume", {{"elapsedSec", 1}, {"capSeconds", 600}}}});
  ASSERT_TRUE(wait_until([&] { return overlay_openings() == 2; }));
  // No tab connects in this test, so the resume waits out its page limit. Its rollback also
  // unbinds the meeting, without which the start below would be refused.
  advance_when_waiting(kOverlayPageLimit);
  ASSERT_EQ(resumed.wait_for(10s), std::future_status::ready);
  // A page still open from an earlier start gets the start by itself.
  overlay_page_open();
  pending_start();
  // Nothing signals that a page was not opened, so a mistaken opening gets a little real time to
  // show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(overlay_openings(), 2u);
}

TEST_F(MeetingStart, CommandsOfTheHomeWindowOnly) {
  for (const char* command : {"prepare_next_meeting", "open_overlay"})
    expect_error(call("main", command), "unauthorized: home window only");
  // The arguments are well formed, so the refusal can come only from the calling window.
  expect_error(call("main", "bind_pending_meeting", Json{{"startGeneration", 1}, {"meetingId", kMeetingStartMeeting}}), "unauthorized: home window only");
}

TEST_F(MeetingStart, PrepareLogsItsPhaseAndHidesTheDrainsCause) {
  ASSERT_TRUE(call("home", "prepare_next_meeting").ok());
  // The drain's own text must not reach the user: the reply is a general message, whatever the
  // cause.
  drain_answer_ = err("recovery session changed");
  expect_error(call("home", "prepare_next_meeting"),
               "Не удалось закончить сохранение предыдущей встречи. Проверьте подключение и повторите запуск.");
  // The manual clock does not move in this test, so both phases log 0 ms.
  EXPECT_EQ(count_logged("meeting_start phase=prepare outcome=ok elapsed_ms=0"), 1u);
  EXPECT_EQ(count_logged("meeting_start phase=prepare outcome=failed elapsed_ms=0"), 1u);
}

TEST_F(MeetingStart, BindChecksTheIdAndTheGeneration) {
  const auto generation = pending_start();
  // A malformed id does not use up the start, so the home page could bind again with a proper one.
  expect_error(call("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", std::string(kMeetingStartMeeting).substr(1)}}),
               "Некорректный meeting_id");
  EXPECT_TRUE(state().lock()->pending_start) << "the start stays pending";
  expect_error(call("home", "bind_pending_meeting", Json{{"startGeneration", generation + 1}, {"meetingId", kMeetingStartMeeting}}),
               "Запуск встречи уже отменён или заменён");
  ASSERT_TRUE(call("home", "abort_pending_meeting", Json{{"startGeneration", generation}}).ok());
  // The generation and the id are both right this time; the abort alone makes the bind fail.
  expect_error(call("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}}),
               "Запуск встречи уже отменён или заменён");
}

TEST_F(MeetingStart, BoundStartIsRevealedBesideTheUsersApplication) {
  const auto generation = pending_start();
  // With the tab connected, the start taken and the capture up before the bind, no wait is left.
  // The call can therefore finish without a clock move, and both phases log 0 ms.
  overlay_page_open();
  page_takes_start();
  EXPECT_FALSE(call("main", "meeting_active")->get<bool>());
  EXPECT_TRUE(call("main", "current_meeting_id")->is_null());
  // The value 3 sets the bits of both channels. The lock is a temporary that is released at the
  // end of this statement, before the bind needs it.
  capture_up(*state().lock(), 3, 3);
  const std::string upper = "0B6F2D1E-3C4A-4B5D-8E9F-A0B1C2D3E4F5";
  auto bound = call("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", upper}});
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_TRUE(call("main", "meeting_active")->get<bool>());
  // The id comes back in the spelling the home page used.
  EXPECT_EQ(*call("main", "current_meeting_id"), Json(upper));
  EXPECT_TRUE(window("main")->is_visible());
  EXPECT_FALSE(window("home")->is_visible());
  EXPECT_EQ(focus().owner(), windows::testing::kUserApp) << "the user's application keeps the focus";
  EXPECT_TRUE(state().lock()->meeting_revealed);
  EXPECT_EQ(count_logged("meeting_start phase=bind outcome=ready elapsed_ms=0"), 1u);
  EXPECT_EQ(count_logged("meeting_start phase=reveal outcome=ok elapsed_ms=0"), 1u);
}

TEST_F(MeetingStart, StartsThatDoNotComeUpAreRolledBack) {
  struct Row {
    const char* name;
    std::function<void(records::AppStateInner&)> capture;
    std::chrono::steady_clock::duration wait;  // on the manual clock; zero: the answer comes at once
    const char* error;
  };
  // The first capture has stopped with an error code, which ends the wait at once and becomes the
  // suffix of the reply. The other two never become ready, so they run into the 8 s limit and
  // report a timeout.
  const Row rows[] = {
      {"the microphone was lost",
       [](records::AppStateInner& inner) {
         inner.capture_status = records::CaptureStatus{false, false, true, std::string("Микрофон отключен"), std::string("mic_disconnected")};
       },
       0s, "MEETING_START_FAILED:mic_disconnected"},
      {"K never connects", [](records::AppStateInner& inner) { capture_up(inner, 3, records::kChannelM); }, 8s,
       "MEETING_START_FAILED:startup_timeout"},
      {"K reconnects at the deadline",
       [](records::AppStateInner& inner) {
         capture_up(inner, 3, 3);
         inner.reconnecting_channels = records::kChannelK;
       },
       8s, "MEETING_START_FAILED:startup_timeout"},
  };
  overlay_page_open();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto generation = pending_start();
    page_takes_start();
    {
      auto inner = state().lock();
      // Cleared so that expect_rolled_back proves this row's rollback set it, not the one before.
      inner->capture_stopped = false;
      row.capture(*inner);
    }
    // Sleeps begun by earlier rows must not count as this bind's, or the clock could move before
    // the bind is waiting.
    sleeps_seen_ = clock_->sleeps_begun();
    auto reply = invoke("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}});
    if (row.wait > 0s) {
      // 7.98 s pass first and the reply must still be open; the remaining 20 ms reach the 8 s
      // limit exactly.
      advance_when_waiting(row.wait - 20ms);
      EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout) << "still waiting before 8 s";
      advance_when_waiting(20ms);
    }
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    expect_error(reply.get(), row.error);
    expect_rolled_back();
    EXPECT_FALSE(window("main")->is_visible());
  }
  EXPECT_EQ(count_logged("meeting_start phase=bind outcome=failed elapsed_ms=0"), 1u);
  // The two timeout rows log the full 8 s; the lost microphone accounts for the single line with 0
  // ms above.
  EXPECT_EQ(count_logged("meeting_start phase=bind outcome=failed elapsed_ms=8000"), 2u);
}

// In browser tabs the overlay's page runs the start only once its tab has
// connected and its scripts took the start: a bound start waits a minute for
// that, and the capture's 8 s count from then.
TEST_F(MeetingStart, BoundStartWaitsForTheOverlaysTabFirst) {
  auto generation = pending_start();
  sleeps_seen_ = clock_->sleeps_begun();
  auto never = invoke("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}});
  // The page limit is a minute, as the 60000 ms logged below shows. Stopping 20 ms short of it
  // checks that the bind does not give up early.
  advance_when_waiting(kOverlayPageLimit - 20ms);
  EXPECT_EQ(never.wait_for(200ms), std::future_status::timeout) << "still waiting for the tab";
  advance_when_waiting(20ms);
  ASSERT_EQ(never.wait_for(10s), std::future_status::ready);
  expect_error(never.get(), "MEETING_START_FAILED:startup_timeout");
  expect_rolled_back();
  EXPECT_EQ(count_logged("meeting_start phase=bind outcome=failed elapsed_ms=60000"), 1u);

  // The rollback of the first start left this set, and the second start is to begin as a fresh
  // one.
  state().lock()->capture_stopped = false;
  generation = pending_start();
  auto late = invoke("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}});
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > sleeps_seen_; }));
  overlay_page_open();  // while the start sleeps, 30 s before it wakes
  advance_when_waiting(30s);
  // 38 s have now passed since the bind. Had the capture's 8 s begun when the tab connected, the
  // start would have timed out here; it is still within the page's minute.
  advance_when_waiting(kCaptureReadyLimit);
  EXPECT_EQ(late.wait_for(200ms), std::future_status::timeout) << "connected, but its scripts have not taken the start yet";
  page_takes_start();
  // Wakes the page's wait so that it sees the start taken. The capture's 8 s begin at this point.
  advance_when_waiting(20ms);
  advance_when_waiting(kCaptureReadyLimit - 20ms);
  EXPECT_EQ(late.wait_for(200ms), std::future_status::timeout) << "the capture has its own 8 s from the page's taking the start";
  // Comes up with 20 ms left. The check at the deadline itself still accepts a ready capture,
  // where one that is reconnecting at that moment is rolled back.
  capture_up(*state().lock(), 3, 3);
  advance_when_waiting(20ms);
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  auto revealed = late.get();
  ASSERT_TRUE(revealed.ok()) << revealed.error();
  EXPECT_TRUE(window("main")->is_visible());
}

TEST_F(MeetingStart, ReadyCaptureWithoutItsOverlayIsRolledBack) {
  const auto generation = pending_start();
  overlay_page_open();
  page_takes_start();
  capture_up(*state().lock(), 3, 3);
  // The capture is ready but there is no window left to reveal. The bind does not rebuild the
  // overlay as open_overlay does; it fails and rolls back.
  on_main([&] { (void)window("main")->close(); });
  expect_error(call("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}}),
               "MEETING_START_FAILED:overlay_unavailable");
  expect_rolled_back();
  // The failure is logged under the reveal phase, because the wait for the capture had already
  // succeeded.
  EXPECT_EQ(count_logged("meeting_start phase=reveal outcome=failed elapsed_ms=0"), 1u);
}

TEST_F(MeetingStart, ResumedMeetingCountsAsBoundBeforeItsCaptureIsReady) {
  overlay_page_open();
  auto reply = invoke("home", "open_overlay", Json{{"meetingId", kMeetingStartMeeting}, {"resume", {{"elapsedSec", 60}, {"capSeconds", 600}}}});
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > 0; })) << "the resume waits for its page";
  // A resume names its meeting from the outset, so it is bound while the command is still waiting;
  // a new start has no meeting until its bind.
  EXPECT_TRUE(call("main", "meeting_active")->get<bool>());
  EXPECT_EQ(*call("main", "current_meeting_id"), Json(kMeetingStartMeeting));
  // Taking the record also tells the waiting resume that the page's scripts are running.
  EXPECT_EQ(*call("main", "take_pending_autostart"), (Json{{"elapsedSec", 60}, {"capSeconds", 600}, {"meetingId", kMeetingStartMeeting}}));
  // Read before the 20 ms move, so that the capture wait's own sleep counts as new and the 8 s
  // move cannot come too soon.
  sleeps_seen_ = clock_->sleeps_begun();
  clock_->advance(20ms);  // the page's wait sees the start taken
  advance_when_waiting(8s);
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  expect_error(reply.get(), "MEETING_START_FAILED:startup_timeout");
  expect_rolled_back();
}

TEST_F(MeetingStart, MissingOverlayIsRebuiltFromItsConfiguration) {
  on_main([&] { (void)window("main")->close(); });
  // The window may still be listed for a moment after close, and a start made then would find it
  // and rebuild nothing.
  ASSERT_TRUE(wait_until([&] { return window("main") == nullptr; }));
  EXPECT_EQ(pending_start(), 1u);
  auto rebuilt = window("main");
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->url(), "index.html");
  EXPECT_FALSE(rebuilt->is_visible()) << "the bind reveals it";
  EXPECT_EQ(count_logged("open_overlay: window 'main' missing — recreating from config"), 1u);
}

TEST_F(MeetingStart, OverlayRebuiltButNotProtectedIsClosedAndTheStartTakenBack) {
  on_main([&] { (void)window("main")->close(); });
  ASSERT_TRUE(wait_until([&] { return window("main") == nullptr; }));
  // The visible home window refuses its capture protection once.
  window("home")->inject_fault(shell::WindowOp::SetDisplayAffinity, std::string("affinity refused"));
  expect_error(call("home", "open_overlay", Json{{"pendingStart", true}}), "recreate overlay: apply_stealth failed: affinity refused");
  EXPECT_EQ(window("main"), nullptr) << "an unprotected overlay is not kept";
  // The failed start is undone but has used up generation 1, which is why the next one gets 2.
  expect_start_taken_back();
  // The event goes out only after the overlay has been built and protected, so no page was told to
  // begin.
  EXPECT_EQ(emitted("start-meeting"), 0u);
  // The next start builds it again, protected.
  EXPECT_EQ(pending_start(), 2u);
  ASSERT_NE(window("main"), nullptr);
}

// The same desk with no configuration entry for the overlay, so it is absent from the outset and
// cannot be built.
class MeetingStartWithoutOverlayEntry : public MeetingStart {
 protected:
  // Set in the constructor because the base SetUp reads it when it starts the desk.
  MeetingStartWithoutOverlayEntry() { overlay_configured_ = false; }
};

TEST_F(MeetingStartWithoutOverlayEntry, OverlayThatCannotBeBuiltTakesTheStartBack) {
  ASSERT_EQ(window("main"), nullptr);
  expect_error(call("home", "open_overlay", Json{{"pendingStart", true}}),
               "recreate overlay window 'main': no configuration entry for window 'main'");
  expect_start_taken_back();
  EXPECT_EQ(emitted("start-meeting"), 0u);
  EXPECT_EQ(count_logged("open_overlay: window 'main' missing — recreating from config"), 1u);
}

TEST_F(MeetingStart, AbortEndsTheTransportTasksWaitForTheBind) {
  const auto generation = pending_start();
  auto shared = app().try_state<records::AppState>();
  // Taken while the start is pending, and handed to the wait together with the generation it
  // belongs to.
  auto notifier = shared->lock()->bind_notifier;
  auto waiting = run_task(app(), wait_for_pending_bind(shared, notifier, generation, clock_->clock()));
  // Makes sure the abort reaches a task that is already waiting. The clock is never moved, so only
  // the abort can end the wait.
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > 0; }));
  ASSERT_TRUE(call("home", "abort_pending_meeting", Json{{"startGeneration", generation}}).ok());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto ended = waiting.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "pending meeting was aborted");
}

TEST_F(MeetingStart, ExpiryEndsTheBindWaitAsItsLimitWould) {
  const auto generation = pending_start();
  auto shared = app().try_state<records::AppState>();
  auto notifier = shared->lock()->bind_notifier;
  auto expiry = std::make_shared<Notifier>();
  // The optional last argument is a notifier that ends the wait early with the same result as
  // running into its time limit.
  auto waiting = run_task(app(), wait_for_pending_bind(shared, notifier, generation, clock_->clock(), expiry));
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() > 0; }));
  expiry->notify_waiters();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto ended = waiting.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "pending meeting bind timed out");
  // A timed-out wait withdraws the start itself, so a bind that comes later with the right
  // generation is refused like one after an abort.
  EXPECT_FALSE(state().lock()->pending_start);
  expect_error(call("home", "bind_pending_meeting", Json{{"startGeneration", generation}, {"meetingId", kMeetingStartMeeting}}),
               "Запуск встречи уже отменён или заменён");
}

TEST_F(MeetingStart, ReturnToTheMeetingChecksTheCallerFirstAndNeverRebuilds) {
  state().lock()->current_meeting_id = kMeetingStartMeeting;
  // A meeting is bound and its overlay exists, so the calling window is the only ground for
  // refusal.
  expect_error(call("main", "return_to_active_meeting"), "Команда доступна только из главного окна");
  ASSERT_TRUE(call("home", "return_to_active_meeting").ok());
  EXPECT_TRUE(window("main")->is_visible());
  EXPECT_EQ(focus().owner(), windows::testing::kUserApp);

  on_main([&] { (void)window("main")->close(); });
  ASSERT_TRUE(wait_until([&] { return window("main") == nullptr; }));
  // Where open_overlay would rebuild the window, this command reports that it is gone and leaves
  // it so.
  expect_error(call("home", "return_to_active_meeting"), "Окно активной встречи не найдено");
  EXPECT_EQ(window("main"), nullptr);
  state().lock()->current_meeting_id.reset();
  // The overlay is still closed here, so this also shows that the meeting is checked before the
  // window.
  expect_error(call("home", "return_to_active_meeting"), "Нет активной встречи");
}

TEST_F(MeetingStart, PlainOpenRevealsTheOverlayAndLeavesTheMeetingAlone) {
  auto opened = call("home", "open_overlay");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // A plain open answers null, not a generation, since there is no start to bind or abort later.
  EXPECT_TRUE(opened->is_null());
  EXPECT_TRUE(window("main")->is_visible());
  EXPECT_EQ(focus().owner(), windows::testing::kUserApp);
  EXPECT_EQ(emitted("start-meeting"), 1u);
  auto inner = state().lock();
  EXPECT_FALSE(inner->pending_start);
  EXPECT_FALSE(inner->current_meeting_id.has_value());
  // The page still gets a record with the default figures, but one that names no meeting.
  EXPECT_EQ(inner->pending_autostart, (records::ResumeCtx{0, 10'800, std::nullopt}));
}

TEST_F(MeetingStart, CallerWindowGoneMeanwhileIsRefused) {
  on_main([&] { (void)window("home")->close(); });
  ASSERT_TRUE(wait_until([&] { return window("home") == nullptr; }));
  // The context is made by hand and the command called directly, because the home window it names
  // has already closed.
  records::CommandContext ctx{test_.app, "home", "take_pending_meeting_start"};
  auto prompt = std::make_shared<MeetingPromptState>(true);
  prompt->start_requested = true;
  app().manage(prompt);
  std::optional<records::JsonResult> reply;
  on_main([&] { reply = take_pending_meeting_start(ctx); });
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), "current webview is not a WebviewWindow");
  // A refused call must not use up the request, or a meeting accepted in the prompt would never be
  // started.
  EXPECT_TRUE(prompt->start_requested.load()) << "the latch stays";
}

TEST_F(MeetingStart, RevealRequestedBeforeAChangeShowsNothing) {
  struct Row {
    const char* name;
    std::function<void(records::AppState&)> change;
    const char* error;
  };
  const Row rows[] = {
      {"a sign-out began", [](records::AppState&) { account::begin_account_transition(); },
       "meeting reveal superseded by authentication change"},
      {"the start was aborted", [](records::AppState& shared) { shared.lock()->pending_start = false; }, "meeting reveal superseded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      auto inner = state().lock();
      inner->pending_start = true;
      inner->start_generation = 3;
    }
    // The request records the state it was made in. The change comes after it and before the job
    // runs, so the job has to notice that its request is out of date.
    auto request = meeting_reveal_request(app(), window("main"), true);
    row.change(state());
    auto [tx, rx] = make_oneshot<Status>();
    request.reply = std::make_shared<OneShotSender<Status>>(std::move(tx));
    on_worker([request](shell::App& a) { windows::meeting_reveal_job(a, request); });
    // Only the first row began a transition, but ending one that was never begun does no harm.
    // Left open, it would reach into the next row and later tests, as it is not tied to this app.
    account::end_account_transition();  // never below zero
    auto answer = rx.wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    // Each cause has its own text, so a sign-out can be told apart from an aborted start.
    EXPECT_EQ(answer->error(), row.error);
    EXPECT_FALSE(window("main")->is_visible());
  }
}

}  // namespace
}  // namespace briva::meeting
