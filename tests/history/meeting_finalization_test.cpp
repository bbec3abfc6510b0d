// finalize_meeting_recovery against the fake backend's recovery routes,
// over journals written through the journal API.
#include <gtest/gtest.h>

#include <future>

#include "account/account_session.hpp"
#include "finish_world.hpp"
#include "history/recovery_journal.hpp"

namespace briva::testing {
namespace {

using history::FinalizeMode;
using history::RestartRejected;
using nlohmann::json;

// One path serves the whole finalisation: GET for the preflight and the readback, POST for the
// uploads.
const std::string kRecoveryPath = "/api/meetings/" + kMeeting + "/recovery";

// A finalisation to run while the test acts; co_spawn needs a default state.
shell::Task<std::optional<history::FinalizeResult>> pending_finalization(std::shared_ptr<shell::App> app) {
  co_return co_await history::finalize_meeting_recovery(std::move(app), kMeeting, true, FinalizeMode::BestEffort);
}

class MeetingFinalization : public ::testing::Test {
 protected:
  // The settings mix fields of the meeting, such as status, with switches that make the fake
  // misbehave. The answer is kept in meeting_, so the returned reference stays valid, though the
  // next call replaces its value.
  json& backend_meeting(const json& settings = json::object()) {
    meeting_ = world_.proxy.backend.configure_meeting(kMeeting, settings);
    return meeting_;
  }
  // By default the journal holds 3 + 2 = 5 tokens whose times interleave across the two streams.
  // The checkpoint supplies the 42 seconds but asks for no finish, so whether the meeting ends
  // depends on the caller's finish flag.
  void two_stream_journal(int a = 3, int b = 2) {
    world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, a)), frame_record(kSecondStream, stream_tokens(kSecondStream, b, 50)),
                                    json{{"type", "checkpoint"}, {"duration_sec", 42}, {"finish_requested", false}}});
  }
  // One number per POST, in sending order. {0, 5, 0} reads as an empty opening upload, one batch
  // of five tokens and an empty closing upload.
  std::vector<std::size_t> upload_sizes() {
    std::vector<std::size_t> sizes;
    for (const auto& body : world_.uploads(kMeeting)) sizes.push_back(body["tokens"].size());
    return sizes;
  }

  FinishWorld world_;
  json meeting_;
};

TEST_F(MeetingFinalization, WithoutAJournalEachModeAnswersItsOwnWay) {
  // With nothing to recover, a best-effort call ends without asking the backend.
  EXPECT_EQ(world_.finalize_text(kMeeting, true, FinalizeMode::BestEffort), "");
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty());
  EXPECT_EQ(world_.finalize_text(kMeeting, false, FinalizeMode::RequireJournal), "capture journal file missing on disk");

  // The backend does not know the meeting.
  auto deleted = world_.finalize(kMeeting, false, FinalizeMode::RestartCheck);
  // A restart check asks the backend even when there is no local file, and the answer decides the
  // error: an unknown meeting is Deleted, an active one leaves the missing file as the reason, a
  // finished one is NotActive.
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.failure().restart_rejected, RestartRejected::Deleted);
  EXPECT_EQ(deleted.failure().text, "meeting was deleted on server");

  backend_meeting({{"status", "active"}});
  EXPECT_EQ(world_.finalize_text(kMeeting, false, FinalizeMode::RestartCheck), "capture journal file missing on disk");

  backend_meeting({{"status", "finished"}});
  auto finished = world_.finalize(kMeeting, false, FinalizeMode::RestartCheck);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.failure().restart_rejected, RestartRejected::NotActive);
  EXPECT_EQ(finished.failure().text, "meeting is not active on server");
}

TEST_F(MeetingFinalization, UploadsEveryStreamFinishesAndReadsBack) {
  two_stream_journal();
  // The backend starts at zero, so the 42 seconds expected below can only come from the journal's
  // checkpoint.
  backend_meeting({{"duration_sec", 0}});
  auto done = world_.finalize(kMeeting, true, FinalizeMode::BestEffort);
  ASSERT_TRUE(done) << done.failure().text;

  // The preflight comes first, then the three uploads, and a second GET at the end checks that the
  // finish has arrived.
  EXPECT_EQ(world_.meeting_requests(kMeeting), (std::vector<std::pair<std::string, std::string>>{
                                                   {"GET", kRecoveryPath}, {"POST", kRecoveryPath}, {"POST", kRecoveryPath},
                                                   {"POST", kRecoveryPath}, {"GET", kRecoveryPath}}));
  const auto uploads = world_.uploads(kMeeting);
  EXPECT_EQ(upload_sizes(), (std::vector<std::size_t>{0, 5, 0}));
  // The batch with the tokens must not finish the meeting; that is left to the last upload, when
  // the whole transcript has been sent.
  EXPECT_EQ(uploads[1]["finish"], false);
  EXPECT_EQ(uploads[2]["finish"], true);
  EXPECT_EQ(uploads[2]["duration_sec"], 42);
  // Transcript order across the two streams.
  std::vector<std::string> order;
  for (const auto& token : uploads[1]["tokens"]) order.push_back(token["event_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{kFirstStream + "-0", kSecondStream + "-0", kFirstStream + "-1", kSecondStream + "-1", kFirstStream + "-2"}));

  const auto held = world_.proxy.backend.meeting(kMeeting);
  EXPECT_EQ(held["record"]["status"], "finished");
  EXPECT_EQ(held["tokens"].size(), 5U);
  // After a confirmed finish the local copy is no longer needed: the file is gone and one event
  // tells which meeting ended.
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.event_names(), std::vector<std::string>{"meeting-finished"});
  EXPECT_EQ(world_.events()[0].second, kMeeting);
  // Every request carried the snapshot's bearer token and the client headers.
  for (const auto& request : world_.proxy.backend.requests(kRecoveryPath)) {
    EXPECT_EQ(recorded_header(request, "authorization"), "Bearer access-user-1");
    EXPECT_TRUE(recorded_header(request, "x-client-os").has_value());
  }
}

// The same three uploads go out, but the last one does not ask for a finish. The meeting stays
// active, so the journal must stay and no event may announce an end.
TEST_F(MeetingFinalization, WithoutFinishTheJournalStays) {
  two_stream_journal();
  backend_meeting();
  ASSERT_TRUE(world_.finalize(kMeeting, false, FinalizeMode::RequireJournal));
  EXPECT_EQ(upload_sizes(), (std::vector<std::size_t>{0, 5, 0}));
  EXPECT_EQ(world_.uploads(kMeeting).back()["finish"], false);
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["record"]["status"], "active");
  EXPECT_TRUE(world_.events().empty());
}

TEST_F(MeetingFinalization, ClosedStreamsAreNotResent) {
  two_stream_journal();
  // A closed stream is one the backend already holds completely. Its three tokens are left out,
  // and 5 - 3 = 2 remain for the batch.
  backend_meeting({{"closed_stream_ids", {kFirstStream}}});
  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  const auto uploads = world_.uploads(kMeeting);
  ASSERT_EQ(upload_sizes(), (std::vector<std::size_t>{0, 2, 0}));
  for (const auto& token : uploads[1]["tokens"]) EXPECT_TRUE(token["segment_id"].get<std::string>().starts_with(kSecondStream));
}

// Each row makes the fake leave out or deny one part of its answer. The call must then fail with
// that part's own error rather than assume the upload worked, because success would delete the
// journal.
TEST_F(MeetingFinalization, AcknowledgementFaultsEndTheCall) {
  struct Case {
    json switches;
    bool finish;
    std::string error;
  };
  // A list of accepted ids that is too short fails just as a missing list does, with a different
  // text.
  const std::vector<Case> cases = {
      {{{"omit_closed_stream_ids", true}}, true, "stream closure proof missing"},
      {{{"omit_accepted_event_ids", true}}, true, "recovery acknowledgement missing"},
      {{{"drop_accepted_event_ids", 1}}, true, "recovery acknowledgement incomplete"},
      {{{"finished_false", true}}, true, "meeting finalization not acknowledged"},
      {{{"omit_content_cleared_at", true}}, true, "server recovery capability unavailable"},
  };
  // Written once for all rows: a failed call keeps the journal, so the next row starts from the
  // same five tokens.
  two_stream_journal();
  for (const auto& c : cases) {
    // Clears the switches of the previous row, so that one fault at a time is at work.
    world_.proxy.backend.reset();
    json settings = c.switches;
    backend_meeting(settings);
    EXPECT_EQ(world_.finalize_text(kMeeting, c.finish, FinalizeMode::BestEffort), c.error) << c.switches.dump();
    EXPECT_TRUE(world_.journal_file_exists(kMeeting)) << c.switches.dump();
  }
  EXPECT_TRUE(world_.events().empty());
}

TEST_F(MeetingFinalization, AFlaggedJournalIsReopenedOnlyByABestEffortCall) {
  backend_meeting();
  // One append fails. The disk works again afterwards, which the reopening at the end of the test
  // depends on.
  world_.io.files->fail_append_write = {1, "disk full", false};
  // The write fails: the journal is flagged and holds the frame as pending.
  EXPECT_THROW(world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 3))}), std::runtime_error);
  // These two modes refuse a flagged journal before they send a request, and they leave it as it
  // is for the best-effort call.
  EXPECT_EQ(world_.finalize_text(kMeeting, false, FinalizeMode::RequireJournal), "capture journal is not durable");
  EXPECT_EQ(world_.finalize_text(kMeeting, false, FinalizeMode::RestartCheck), "capture journal is not durable");
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty());

  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  // The three tokens never reached the disk with the failed write. They arrive because the
  // reopening writes the pending frame again before the upload.
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["tokens"].size(), 3U);
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

// No meeting is configured, so the fake answers the preflight with 404. There is nobody left to
// take the transcript: the journal is dropped, and the finish is announced without an upload.
TEST_F(MeetingFinalization, APreflight404CompletesTheMeetingLocally) {
  two_stream_journal();
  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.event_names(), std::vector<std::string>{"meeting-finished"});
  EXPECT_EQ(world_.meeting_requests(kMeeting).size(), 1U);

  // The first call deleted the file, so it is written again for the restart check.
  two_stream_journal();
  auto restart = world_.finalize(kMeeting, false, FinalizeMode::RestartCheck);
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.failure().restart_rejected, RestartRejected::Deleted);
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  // Still the one event from the first call: a restart check drops the journal of a deleted
  // meeting but does not announce a finish.
  EXPECT_EQ(world_.event_names().size(), 1U);
}

TEST_F(MeetingFinalization, ARestartOfAMeetingTheBackendFinishedIsRefused) {
  two_stream_journal();
  backend_meeting({{"status", "finished"}});
  // Refused at the preflight. The journal survives this, and the second half of the test uses it
  // again.
  auto refused = world_.finalize(kMeeting, false, FinalizeMode::RestartCheck);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().restart_rejected, RestartRejected::NotActive);

  // Active at the preflight, finished in the first upload's answer.
  backend_meeting({{"status", "active"}});
  // A script takes precedence over the configured meeting, so the first POST reports a finish that
  // the preflight did not yet see.
  world_.proxy.backend.script({{"method", "POST"}, {"path", kRecoveryPath}, {"times", 1},
                               {"body", {{"finished", true}, {"closed_stream_ids", json::array()}, {"accepted_event_ids", json::array()}}}});
  auto finished = world_.finalize(kMeeting, false, FinalizeMode::RestartCheck);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.failure().restart_rejected, RestartRejected::NotActive);
  // Unlike a deleted meeting, a finished one keeps its journal when a restart is refused.
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
}

// A journal with a checkpoint but no capture frame counts as legacy. It can be finished on a
// backend that reports no clear revision, where a journal with frames fails with "server recovery
// capability unavailable".
TEST_F(MeetingFinalization, ALegacyJournalFinishesOnlyWithFinish) {
  world_.write_journal(kMeeting, {json{{"type", "checkpoint"}, {"duration_sec", 90}, {"finish_requested", true}}});
  backend_meeting({{"omit_content_cleared_at", true}});
  // The finish the journal itself asks for is not enough; the caller has to pass finish as well.
  EXPECT_EQ(world_.finalize_text(kMeeting, false, FinalizeMode::BestEffort), "legacy capture requires strict finalization");
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));

  auto done = world_.finalize(kMeeting, true, FinalizeMode::BestEffort);
  ASSERT_TRUE(done) << done.failure().text;
  // There are no streams to send or close, so a single empty upload carries both the finish and
  // the 90 seconds of the checkpoint.
  EXPECT_EQ(upload_sizes(), std::vector<std::size_t>{0});
  EXPECT_EQ(world_.uploads(kMeeting)[0]["finish"], true);
  EXPECT_EQ(world_.uploads(kMeeting)[0]["duration_sec"], 90);
  const auto held = world_.proxy.backend.meeting(kMeeting)["record"];
  EXPECT_EQ(held["status"], "finished");
  EXPECT_EQ(held["duration_sec"], 90);
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
  EXPECT_EQ(world_.event_names(), std::vector<std::string>{"meeting-finished"});
}

TEST_F(MeetingFinalization, ASessionChangeBetweenTwoBatchesStopsTheUpload) {
  // A batch holds at most 500 tokens, so 501 need two of them and leave a gap between batches in
  // which the session can change.
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 501))});
  // The backend holds the token upload for four seconds, long enough for the test to act while the
  // first batch is still under way.
  backend_meeting({{"hold_token_uploads_ms", 4000}});
  auto pending = boost::asio::co_spawn(world_.proxy.app().executor(), pending_finalization(world_.proxy.test.app), boost::asio::use_future);
  // Preflight, empty upload, first batch held by the backend.
  ASSERT_EQ(world_.proxy.backend.wait_for_requests(kRecoveryPath, 3).size(), 3U);
  // The transition is already over when the held answer arrives. The upload must notice that one
  // took place, not just whether one is running.
  account::begin_account_transition();
  account::end_account_transition();
  auto result = *pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.failure().text, "recovery session changed");
  // The second batch with the last token is never sent, and the journal stays so that a later call
  // can send it.
  EXPECT_EQ(upload_sizes(), (std::vector<std::size_t>{0, 500}));
  EXPECT_TRUE(world_.journal_file_exists(kMeeting));
}

TEST_F(MeetingFinalization, AReadback404ConfirmsTheFinish) {
  two_stream_journal();
  backend_meeting();
  const json active{{"status", "active"}, {"content_cleared_at", nullptr}, {"duration_sec", 0}};
  // The preflight has to find an active meeting: a 404 there would complete the meeting locally
  // without an upload. The 404 scripted next is thus left for the readback.
  world_.proxy.backend.script({{"method", "GET"}, {"path", kRecoveryPath}, {"times", 1}, {"body", active}});
  world_.proxy.backend.script({{"method", "GET"}, {"path", kRecoveryPath}, {"status", 404}});
  // A meeting that is gone at the readback cannot be finished any further, so the call succeeds
  // and the journal is deleted.
  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  EXPECT_FALSE(world_.journal_file_exists(kMeeting));
}

TEST_F(MeetingFinalization, AClearedBackendResetsTheJournal) {
  const std::string cleared = "2025-03-07T10:00:00Z";
  two_stream_journal();
  // The journal was written without a clear revision while the backend has one, so its tokens date
  // from before the clear.
  backend_meeting({{"content_cleared_at", cleared}});
  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  // The five old tokens are dropped and not sent back to the cleared meeting. The opening and the
  // closing upload remain, and the opening one names the revision the client now goes by.
  EXPECT_EQ(upload_sizes(), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(world_.uploads(kMeeting)[0]["expected_content_cleared_at"], cleared);

  world_.write_journal(kOtherMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1))});
  world_.proxy.backend.configure_meeting(kOtherMeeting, {{"content_cleared_at", cleared}});
  // The reset leaves nothing to upload, which a call that requires a journal reports as an error.
  EXPECT_EQ(world_.finalize_text(kOtherMeeting, false, FinalizeMode::RequireJournal), "capture journal has no recoverable transcript");

  const std::string third = "22222222-2222-4333-8444-555555555555";
  // The opposite case: the journal knows a clear that the backend does not report. A revision may
  // not go backwards, so the call fails even in best-effort mode.
  world_.write_journal(third, {frame_record(kFirstStream, stream_tokens(kFirstStream, 1), cleared)});
  world_.proxy.backend.configure_meeting(third, json::object());
  EXPECT_EQ(world_.finalize_text(third, true, FinalizeMode::BestEffort), "server clear revision regressed");
}

// A persistence failure shown for a meeting is taken back once that meeting is finalised, because
// the transcript has then reached the backend.
TEST_F(MeetingFinalization, AMatchingPersistenceFailureIsCleared) {
  two_stream_journal();
  backend_meeting();
  auto state = world_.proxy.app().try_state<records::AppState>();
  {
    auto inner = state->lock();
    // The meeting is bound to generation 3, which is also the current one. That match marks the
    // failure as belonging to this meeting's latest capture. The block ends before the call, as
    // the finalisation needs the same lock.
    inner->capture_generation = 3;
    inner->capture_meeting_id = std::make_pair(kMeeting, std::uint64_t{3});
    inner->persistence_failed = true;
    inner->capture_status.error = "transcript not saved";
    inner->capture_status.issue_code = "stt_persistence_failed";
  }
  ASSERT_TRUE(world_.finalize(kMeeting, true, FinalizeMode::BestEffort));
  {
    auto inner = state->lock();
    EXPECT_FALSE(inner->persistence_failed);
    EXPECT_FALSE(inner->capture_meeting_id.has_value());
    EXPECT_EQ(inner->capture_status, records::CaptureStatus{});
  }
  const auto events = world_.events();
  ASSERT_EQ(events.size(), 2U);
  // The cleared status goes out before the finish, so a listener sees the error disappear first.
  EXPECT_EQ(events[0].first, "capture-status");
  EXPECT_EQ(events[0].second, (json{{"running", false}, {"mic_ok", false}, {"loopback_ok", false}, {"error", nullptr}, {"issue_code", nullptr}}));
  EXPECT_EQ(events[1].first, "meeting-finished");
}

TEST_F(MeetingFinalization, ALocalCaptureStillWorkingIsNotTouched) {
  two_stream_journal();
  backend_meeting();
  auto registry = world_.registry;
  // The mark stands for a stop whose finish task is still at work; finalising now could miss
  // transcript that is still being written.
  history::mark_finish_in_flight(*registry, kMeeting);
  EXPECT_EQ(world_.finalize_text(kMeeting, true, FinalizeMode::BestEffort), "local capture is still draining");
  // The mark has to go, otherwise it would hide the second reason tested below.
  history::clear_finish_in_flight(*registry, kMeeting);
  auto state = world_.proxy.app().try_state<records::AppState>();
  {
    auto inner = state->lock();
    inner->current_meeting_id = kMeeting;
    inner->capture_busy = true;
  }
  EXPECT_EQ(world_.finalize_text(kMeeting, true, FinalizeMode::BestEffort), "local capture is still active");
  // Both refusals come before the preflight, so the backend hears nothing.
  EXPECT_TRUE(world_.meeting_requests(kMeeting).empty());
}

}  // namespace
}  // namespace briva::testing
