// The finish of the bound meeting and the background finish after a
// deferred stop, against the fake backend with journals written through
// the journal API. Tests look at what the backend received, the events and
// the journal file, not at which task sent the finish.
#include <gtest/gtest.h>

#include <atomic>

#include "account_test_support.hpp"
#include "finish_world.hpp"
#include "history/recovery_journal.hpp"
#include "manual_task_clock.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/meeting_finish_command.hpp"
#include "meeting/meeting_finish_task.hpp"

namespace briva::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::CaptureOutcome;
using records::CaptureStatus;

// The finish flag in the checkpoint is the durable intent: it records that the user asked for the
// end, so a later recovery can carry it out.
json finish_checkpoint(int seconds) { return json{{"type", "checkpoint"}, {"duration_sec", seconds}, {"finish_requested", true}}; }
// Without the finish flag and without frames beside it, this makes the older kind of journal that
// the command finishes directly.
json plain_checkpoint(int seconds) { return json{{"type", "checkpoint"}, {"duration_sec", seconds}}; }

// UTC in whole seconds, in the form the backend's records use. The text takes 20 characters and
// its terminator, so 32 bytes are enough.
std::string iso_seconds_ago(int seconds) {
  const auto at = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// As in the other tests, co_spawn needs a result type with a default state.
shell::Task<std::optional<records::JsonResult>> as_optional(shell::Task<records::JsonResult> task) { co_return co_await std::move(task); }

// The arm is taken by the caller and passed in, so a wake between arming and waiting is not lost.
// The flag is not owned and must outlive the task.
shell::Task<void> wake_flag(std::shared_ptr<Notifier> notifier, Notifier::Armed armed, std::atomic<bool>* flag) {
  co_await notifier->async_wait(armed);
  *flag = true;
}

class MeetingFinish : public ::testing::Test {
 protected:
  // The command's wait for the background finish runs on a manual clock, so it ends when the test
  // advances it and not after real time. It is installed before a test can run the command.
  MeetingFinish() {
    world_.proxy.app().manage(std::make_shared<meeting::MeetingFinishClock>(meeting::MeetingFinishClock{clock_->clock()}));
  }
  shell::App& app() { return world_.proxy.app(); }
  std::shared_ptr<records::AppState> state() { return app().try_state<records::AppState>(); }
  test::FakeBackend& backend() { return world_.proxy.backend; }
  void active_meeting(const json& extra = json::object()) {
    json settings{{"status", "active"}, {"content_cleared_at", nullptr}};
    // Keys in extra win over the defaults, so a test can also pass a finished status here.
    settings.update(extra);
    backend().configure_meeting(kMeeting, settings);
  }
  // A capture-v2 journal whose finish the overlay already asked for.
  void finishing_journal(int seconds = 30) {
    world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 2)), finish_checkpoint(seconds)});
  }
  Result<records::Json> finish(std::optional<std::uint32_t> seconds = std::nullopt, bool open_detail = false) {
    // Blocks the test until the command has replied. A test that has to act while the command runs
    // uses start_finish instead.
    return std::move(*start_finish(seconds, open_detail).get());
  }
  // The command running on the app's runtime; the test waits on the future.
  std::future<std::optional<records::JsonResult>> start_finish(std::optional<std::uint32_t> seconds, bool open_detail) {
    records::CommandContext ctx{world_.proxy.test.app, "main", "finish_current_meeting"};
    return boost::asio::co_spawn(app().executor(), as_optional(meeting::finish_current_meeting(ctx, state(), seconds, open_detail)),
                                 boost::asio::use_future);
  }
  // The opening and the token uploads carry finish false and are left out, so the size of the
  // result is the number of finishes sent.
  std::vector<json> finishing_uploads() {
    std::vector<json> bodies;
    for (auto& body : world_.uploads(kMeeting))
      if (body["finish"] == true) bodies.push_back(body);
    return bodies;
  }
  bool saw_event(const std::string& name) {
    const auto names = world_.event_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // The journal grows by appending, so an unchanged size shows that nothing was written to it.
  std::uintmax_t journal_size() { return std::filesystem::file_size(world_.proxy.journal_folder() / (kMeeting + ".journal")); }

  FinishWorld world_;
  std::shared_ptr<meeting::testing::ManualTaskClock> clock_ = meeting::testing::ManualTaskClock::make();
};

TEST_F(MeetingFinish, WithoutAMeetingOnlyAPendingStartIsGivenUp) {
  auto reply = finish();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"meeting_id":null,"state":"no_meeting"})");
  EXPECT_TRUE(world_.events().empty());
  EXPECT_TRUE(backend().requests().empty());

  auto notifier = std::make_shared<Notifier>();
  {
    // The block gives the lock back before finish() runs, as the command needs it to read and
    // change the same state.
    auto inner = state()->lock();
    inner->pending_start = true;
    inner->pending_autostart = records::ResumeCtx{};
    inner->bind_notifier = notifier;
  }
  // A waiter armed before the finish is woken by it, whenever it waits.
  const auto armed = notifier->arm();
  // Atomic, because the waiter sets it on the app's runtime while the test thread polls it.
  std::atomic<bool> woken = false;
  shell::spawn(app(), wake_flag(notifier, armed, &woken));
  reply = finish();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["state"], "no_meeting");
  // The reply looks the same as without a pending start, so the wake and the two cleared fields
  // are what show that the start was given up.
  EXPECT_TRUE(wait_until([&] { return woken.load(); }));
  auto inner = state()->lock();
  EXPECT_FALSE(inner->pending_start);
  EXPECT_FALSE(inner->pending_autostart.has_value());
}

TEST_F(MeetingFinish, RefusesWhileAFinishRunsOrTheCaptureRuns) {
  world_.proxy.set_current_meeting(kMeeting);
  // Set by hand in place of a second command that is still running.
  state()->lock()->finish_in_progress = true;
  auto reply = finish();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), meeting::kFinishRunningText);

  {
    auto inner = state()->lock();
    inner->finish_in_progress = false;
    inner->capture_status.running = true;
  }
  reply = finish(60);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), meeting::kStopCaptureFirstText);
  auto inner = state()->lock();
  // The refused command has to take its own mark back. Left set, it would make later finishes fail
  // as if one were running.
  EXPECT_FALSE(inner->finish_in_progress);
  EXPECT_EQ(inner->current_meeting_id, kMeeting);
}

// The background finish ends within the wait, so the command can answer with the final state, and
// open_detail leads to the open-meeting event.
TEST_F(MeetingFinish, AQuickBackgroundFinishAnswersFinishedAndOpensTheMeeting) {
  active_meeting();
  finishing_journal();
  world_.proxy.set_current_meeting(kMeeting);
  // The journal asks for 30 seconds and the command for 45; the larger value is the one sent.
  auto reply = finish(45, true);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"meeting_id":")" + kMeeting + R"(","state":"finished"})");
  const std::vector<std::string> expected{"meeting-finish-accepted", "meeting-finished", "open-meeting"};
  std::vector<std::string> meeting_events;
  // Status events are left out, as the order of the three meeting events is what matters:
  // accepted, finished, then opened.
  for (const auto& name : world_.event_names())
    if (name != "capture-status") meeting_events.push_back(name);
  EXPECT_EQ(meeting_events, expected);
  ASSERT_EQ(finishing_uploads().size(), 1u);
  EXPECT_EQ(finishing_uploads()[0]["duration_sec"], 45);
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  auto inner = state()->lock();
  EXPECT_FALSE(inner->current_meeting_id.has_value());
  EXPECT_FALSE(inner->finish_in_progress);
  // The acceptance outlives the finish, while the binding and the running mark are gone.
  EXPECT_TRUE(inner->finish_accepted);
}

TEST_F(MeetingFinish, ASlowBackgroundFinishAnswersSavingAfterTheWait) {
  // The backend takes 1.5 real seconds to finish, so the finish is still open when the manual
  // clock ends the command's wait.
  active_meeting({{"finish_delay_ms", 1500}});
  finishing_journal();
  world_.proxy.set_current_meeting(kMeeting);
  auto future = start_finish(45, true);
  // Both conditions must hold before the clock moves: the finish is accepted, and the command
  // already sleeps on the clock that is about to be advanced.
  ASSERT_TRUE(wait_until([&] { return saw_event("meeting-finish-accepted") && clock_->sleeps_begun() > 0; }));
  ASSERT_TRUE(wait_until([&] { return !backend().requests("/api/meetings/" + kMeeting + "/recovery").empty(); }));
  clock_->advance(meeting::kBackgroundFinishWait);
  auto reply = std::move(*future.get());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["state"], "saving");
  // Saving means accepted but not yet confirmed. The finish goes on in the background after the
  // reply.
  EXPECT_FALSE(saw_event("meeting-finished"));
  EXPECT_TRUE(state()->lock()->finish_accepted);
  ASSERT_TRUE(wait_until([&] { return saw_event("meeting-finished"); }, 10s));
  // The command had already answered, so the late finish does not open the meeting although
  // open_detail was set.
  EXPECT_FALSE(saw_event("open-meeting"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

// An older journal is finished by the command itself, without the accepted event of the background
// path.
TEST_F(MeetingFinish, AnOlderJournalSendsTheLargerDuration) {
  struct Row {
    std::optional<std::uint32_t> given;
    int journal;
    int sent;
  };
  // 600 against 900 gives 900, no given value leaves the journal's 900, and a journal at zero
  // leaves the given 600.
  for (const Row& row : {Row{600, 900, 900}, Row{std::nullopt, 900, 900}, Row{600, 0, 600}}) {
    SCOPED_TRACE(row.journal);
    backend().reset();
    active_meeting();
    // The finish deletes the file and unbinds the meeting, so both are set up again for each row.
    world_.write_journal(kMeeting, {plain_checkpoint(row.journal)});
    world_.proxy.set_current_meeting(kMeeting);
    auto reply = finish(row.given);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["state"], "finished");
    ASSERT_EQ(finishing_uploads().size(), 1u);
    EXPECT_EQ(finishing_uploads()[0]["duration_sec"], row.sent);
    EXPECT_EQ(finishing_uploads()[0]["tokens"], json::array());
    EXPECT_FALSE(world_.journal_file_exists(kMeeting));
    EXPECT_FALSE(saw_event("meeting-finish-accepted"));
  }
}

// With neither a given value nor a journal, the duration is the time since started_at, up to a
// limit of four hours.
TEST_F(MeetingFinish, WithoutAJournalTheDurationComesFromTheMeetingStart) {
  struct Row {
    int started_ago;
    int least;
    int most;
  };
  // The first row allows ten seconds for the test's own running time. In the second, 5 * 3600 =
  // 18,000 seconds are cut to 14,400, so the result is exact.
  for (const Row& row : {Row{100, 100, 110}, Row{5 * 3600, 14400, 14400}}) {
    SCOPED_TRACE(row.started_ago);
    backend().reset();
    active_meeting({{"started_at", iso_seconds_ago(row.started_ago)}});
    world_.proxy.set_current_meeting(kMeeting);
    auto reply = finish();
    ASSERT_TRUE(reply.ok()) << reply.error();
    ASSERT_EQ(finishing_uploads().size(), 1u);
    const int sent = finishing_uploads()[0]["duration_sec"].get<int>();
    EXPECT_GE(sent, row.least);
    EXPECT_LE(sent, row.most);
    EXPECT_TRUE(saw_event("meeting-finished"));
  }
}

TEST_F(MeetingFinish, AMeetingGoneFromTheServerCountsAsFinished) {
  // The meeting is known but marked as deleted, so nothing can be uploaded. To the user it is over
  // all the same: journal and binding go, and both events are sent.
  backend().configure_meeting(kMeeting, {{"deleted", true}});
  world_.write_journal(kMeeting, {plain_checkpoint(30)});
  world_.proxy.set_current_meeting(kMeeting);
  auto reply = finish(40, true);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["state"], "finished");
  EXPECT_TRUE(finishing_uploads().empty());
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_TRUE(saw_event("open-meeting"));
  EXPECT_FALSE(state()->lock()->current_meeting_id.has_value());
}

TEST_F(MeetingFinish, WhileTheRecoveryLockIsBusyALargerFinishIntentStands) {
  active_meeting();
  finishing_journal(900);
  world_.proxy.set_current_meeting(kMeeting);
  auto& lock = world_.registry->recovery_work_lock();
  // The test holds the lock that recovery work needs, so the background finish cannot begin until
  // it is released below.
  ASSERT_TRUE(lock.try_lock());
  const auto size_before = journal_size();
  auto future = start_finish(600, false);
  // The command went past the lock: it waits on its own clock now.
  ASSERT_TRUE(wait_until([&] { return saw_event("meeting-finish-accepted") && clock_->sleeps_begun() > 0; }));
  // The journal already asks for 900 seconds. The command's 600 are fewer, so no new checkpoint is
  // written and the stronger intent stands.
  EXPECT_EQ(journal_size(), size_before);
  clock_->advance(meeting::kBackgroundFinishWait);
  auto reply = std::move(*future.get());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["state"], "saving");
  // The command has replied, yet no request has left, because the background finish is still
  // waiting for the lock.
  EXPECT_TRUE(backend().requests("/api/meetings/" + kMeeting + "/recovery").empty());
  lock.unlock();
  ASSERT_TRUE(wait_until([&] { return saw_event("meeting-finished"); }));
  ASSERT_EQ(finishing_uploads().size(), 1u);
  // The finish sends the journal's 900 seconds, not the 600 the command was given.
  EXPECT_EQ(finishing_uploads()[0]["duration_sec"], 900);
}

TEST_F(MeetingFinish, AFailedDurableStepKeepsTheMeetingBound) {
  // There is a frame but no finish checkpoint, so the command has to write the intent first, and
  // that is the step that fails.
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1))});
  // The count is high so that a repeated attempt within the command fails as well.
  world_.io.files->fail_append_open = {100, "disk gone", false};
  world_.proxy.set_current_meeting(kMeeting);
  auto reply = finish(30);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), meeting::kFinishNotDurableText);
  auto inner = state()->lock();
  // The intent is not on disk, so the meeting must stay bound and the running mark must go; the
  // user can then try again. The backend is not asked before that step succeeds.
  EXPECT_EQ(inner->current_meeting_id, kMeeting);
  EXPECT_FALSE(inner->finish_in_progress);
  EXPECT_TRUE(backend().requests().empty());
}

// The background finish task after a deferred stop.
class FinishTask : public MeetingFinish {
 protected:
  // A stopped capture of kMeeting: the generation the stop carries.
  std::uint64_t stopped_capture() {
    // The order matters: the meeting is bound, a capture generation begins, and its stop returns
    // the number by which the finish task later recognises its own capture.
    world_.proxy.set_current_meeting(kMeeting);
    auto inner = state()->lock();
    meeting::begin_capture_generation(*inner);
    return meeting::begin_capture_stop(*inner);
  }
  // The outcomes are sent before the task starts, so its receivers have their answers waiting and
  // the run does not depend on timing.
  void run(std::uint64_t generation, std::vector<CaptureOutcome> outcomes, bool earlier_failure = false) {
    std::vector<OneShotReceiver<CaptureOutcome>> receivers;
    for (const auto& outcome : outcomes) {
      auto [tx, rx] = make_oneshot<CaptureOutcome>();
      tx.send(outcome);
      receivers.push_back(std::move(rx));
    }
    // The mark is set before the task, as a deferred stop leaves it. The task has to remove it
    // however it ends, which is checked here for each scenario; a mark left behind would block
    // later recoveries as still draining.
    history::mark_finish_in_flight(*world_.registry, kMeeting);
    run_task(app(), meeting::finish_meeting_task(world_.proxy.test.app, std::move(receivers), earlier_failure, kMeeting, state(), generation));
    EXPECT_FALSE(history::finish_in_flight_contains(*world_.registry, kMeeting));
  }
  // Turns the recorded events back into status values, with a JSON null read as an empty optional,
  // so they compare directly with the app's own type.
  std::vector<CaptureStatus> statuses() {
    std::vector<CaptureStatus> shown;
    for (const auto& [event, payload] : world_.events()) {
      if (event != "capture-status") continue;
      shown.push_back(CaptureStatus{payload["running"], payload["mic_ok"], payload["loopback_ok"],
                                    payload["error"].is_null() ? std::nullopt : std::optional<std::string>(payload["error"]),
                                    payload["issue_code"].is_null() ? std::nullopt : std::optional<std::string>(payload["issue_code"])});
    }
    return shown;
  }
  bool showed_persistence_failure() {
    for (const auto& status : statuses())
      if (status.issue_code == meeting::issue_code::kSttPersistenceFailed) return true;
    return false;
  }
};

constexpr CaptureOutcome kSaved{true, false, false};
constexpr CaptureOutcome kUnsaved{false, false, true};

// Both outcomes confirm that the backend has the transcript. A single strict finish without tokens
// is then enough, and the journal supplies only the duration.
TEST_F(FinishTask, AConfirmedCaptureIsFinishedWithoutUpload) {
  active_meeting();
  finishing_journal(30);
  run(stopped_capture(), {kSaved, kSaved});
  ASSERT_FALSE(statuses().empty());
  // The first status simply shows the capture as stopped, without an error.
  EXPECT_EQ(statuses().front(), (CaptureStatus{false, false, false, std::nullopt, std::nullopt}));
  const auto uploads = world_.uploads(kMeeting);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["tokens"], json::array());
  EXPECT_EQ(uploads[0]["finish"], true);
  EXPECT_EQ(uploads[0]["duration_sec"], 30);
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, ASavedCaptureWhoseServerFinishFailsUploadsTheJournal) {
  active_meeting();
  finishing_journal(30);
  // The strict finish's one request fails; the journal's recovery then runs.
  backend().script({{"method", "POST"}, {"path", "/api/meetings/" + kMeeting + "/recovery"}, {"status", 503}, {"times", 1}});
  run(stopped_capture(), {kSaved, kSaved});
  EXPECT_FALSE(showed_persistence_failure());
  const auto uploads = world_.uploads(kMeeting);
  // The failed strict finish is recorded too, so at least one upload of the recovery comes after
  // it.
  ASSERT_GE(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["tokens"], json::array()) << "the strict finish sends no transcript";
  EXPECT_EQ(uploads.back()["finish"], true);
  EXPECT_EQ(backend().meeting(kMeeting)["tokens"].size(), 2u) << "the journal's transcript was uploaded";
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_FALSE(saw_event("meeting-finish-failed"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, AnUnconfirmedCaptureWithADurableIntentIsRecoveredQuietly) {
  active_meeting();
  finishing_journal(30);
  // One unconfirmed outcome among the two is enough to send the journal's transcript. No failure
  // is shown, because the transcript and the finish intent are on disk and can still be recovered.
  run(stopped_capture(), {kSaved, kUnsaved});
  EXPECT_FALSE(showed_persistence_failure());
  const auto uploads = world_.uploads(kMeeting);
  ASSERT_GE(uploads.size(), 2u);
  EXPECT_EQ(uploads.back()["finish"], true);
  EXPECT_EQ(backend().meeting(kMeeting)["tokens"].size(), 2u) << "the journal's transcript was uploaded";
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, AJournalThatLostAWriteIsReportedOnce) {
  active_meeting();
  finishing_journal(30);
  // Appending, creating a file and replacing one all fail, so the journal can neither take the
  // write nor be repaired by writing it anew.
  world_.io.files->fail_append_open = {1000, "disk gone", false};
  world_.io.files->fail_create_exclusive = {1000, "disk gone", false};
  world_.io.files->fail_replace = {1000, "disk gone", false};
  // This write is the one that gets lost; the earlier checkpoint of 30 seconds was saved before
  // the disk failed.
  EXPECT_ANY_THROW(world_.write_journal(kMeeting, {finish_checkpoint(40)}));
  run(stopped_capture(), {kUnsaved});
  EXPECT_TRUE(saw_event("meeting-finish-failed"));
  EXPECT_FALSE(saw_event("meeting-finished"));
  // The final status already showed it; the report adds no second one.
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0].issue_code, meeting::issue_code::kSttPersistenceFailed);
}

TEST_F(FinishTask, TheReportShowsThePersistenceFailureWhenTheStatusDoesNot) {
  finishing_journal(30);
  world_.io.files->fail_append_open = {1000, "disk gone", false};
  EXPECT_ANY_THROW(world_.write_journal(kMeeting, {finish_checkpoint(40)}));
  const auto generation = stopped_capture();
  {
    // Puts the failure into the state for this generation. The returned status is dropped and no
    // event is sent, so the user has not seen it yet.
    auto inner = state()->lock();
    (void)meeting::stop_status_for_generation(*inner, generation, false, false, true);
  }
  run_task(app(), meeting::report_finish_failure(world_.proxy.test.app, kMeeting));
  EXPECT_TRUE(saw_event("meeting-finish-failed"));
  // The single status comes from the report itself, which complements the test above, where the
  // failure had already been shown.
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0].issue_code, meeting::issue_code::kSttPersistenceFailed);
  EXPECT_EQ(statuses()[0].error, std::string(meeting::issue_text::kPersistenceFailed));
}

TEST_F(FinishTask, AMeetingGoneFromTheServerIsNotFinishedAgain) {
  backend().configure_meeting(kMeeting, {{"deleted", true}});
  finishing_journal(30);
  run(stopped_capture(), {kSaved});
  // The confirmed capture would normally lead to a strict finish. Here nothing is sent, but the
  // finish is still announced and the journal removed.
  EXPECT_TRUE(world_.uploads(kMeeting).empty());
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, AMeetingTheServerFinishedKeepsItsEnd) {
  const std::string ended = iso_seconds_ago(10);
  // The times agree with each other: started 70 seconds ago and ended 10 seconds ago makes the 60
  // seconds of the record.
  active_meeting({{"status", "finished"}, {"started_at", iso_seconds_ago(70)}, {"ended_at", ended}, {"duration_sec", 60}});
  finishing_journal(30);
  run(stopped_capture(), {kSaved});
  // The finish is sent although the meeting has already ended, and the backend keeps the earlier
  // end time.
  ASSERT_EQ(finishing_uploads().size(), 1u);
  EXPECT_EQ(backend().meeting(kMeeting)["record"]["ended_at"], ended);
  EXPECT_TRUE(saw_event("meeting-finished"));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, ANewerCaptureOnlyLeavesTheFinishesInFlight) {
  active_meeting();
  finishing_journal(30);
  const auto generation = stopped_capture();
  // A newer generation begins between the stop and its task, so the number the task carries is out
  // of date.
  meeting::begin_capture_generation(*state()->lock());
  run(generation, {kSaved});
  // The outdated task must not touch the newer capture: it sends nothing, shows nothing and keeps
  // the journal. It only removes its mark, which run() checks.
  EXPECT_TRUE(world_.events().empty());
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
}

TEST_F(FinishTask, AJournalAlreadyGoneEndsWithoutAnEvent) {
  active_meeting();
  // No journal was written, as if another finish had already completed the meeting. The task shows
  // the stopped capture at most and does not announce the finish a second time.
  run(stopped_capture(), {kSaved});
  for (const auto& name : world_.event_names()) EXPECT_EQ(name, "capture-status");
  EXPECT_TRUE(world_.uploads(kMeeting).empty());
}

}  // namespace
}  // namespace briva::testing
