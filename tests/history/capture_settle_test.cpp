// What a capture start settles of the earlier captures: nothing after a
// confirmed stop, the server's word after an overflow, the journal's
// recovery after an unconfirmed stop, and a finish the user asked for.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account_test_support.hpp"
#include "finish_world.hpp"
#include "meeting/capture_settle.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop_command.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;
using records::CaptureOutcome;

// Starts from a stopped capture and checks whether settle_previous_capture lets the next one
// begin. Each test prepares the fake server's meeting and perhaps a local journal, stops a capture
// with or without an issue code, and then passes in the outcomes of its writers. An empty reply
// means the start may go on; otherwise the text is what the caller gets. The generation returned
// by the stop links the settling to that capture.
constexpr CaptureOutcome kCaptureSettleSaved{true, false, false};
constexpr CaptureOutcome kCaptureSettleUnsaved{false, false, true};

class CaptureSettle : public ::testing::Test {
 protected:
  std::shared_ptr<records::AppState> state() { return world_.proxy.app().try_state<records::AppState>(); }
  test::FakeBackend& backend() { return world_.proxy.backend; }
  // A stopped capture of kMeeting, with `issue` as its status's code; the
  // generation the start's settling carries.
  std::uint64_t stopped_capture(std::optional<std::string> issue = std::nullopt) {
    world_.proxy.set_current_meeting(kMeeting);
    auto inner = state()->lock();
    // Beginning a generation, setting its issue and beginning its stop happen under one lock, in
    // this order. The lock is released on return, so the settling that follows can take it.
    meeting::begin_capture_generation(*inner);
    inner->capture_status.issue_code = std::move(issue);
    return meeting::begin_capture_stop(*inner);
  }
  Status settle(std::uint64_t generation, std::vector<CaptureOutcome> outcomes) {
    std::vector<OneShotReceiver<CaptureOutcome>> receivers;
    for (const auto& outcome : outcomes) {
      // Each outcome is sent before the settling starts, so its receiver is ready at once and no
      // test has to wait. The receivers keep the order of the outcomes.
      auto [tx, rx] = make_oneshot<CaptureOutcome>();
      tx.send(outcome);
      receivers.push_back(std::move(rx));
    }
    return run_task(world_.proxy.app(), meeting::settle_previous_capture(world_.proxy.test.app, state(), generation, std::move(receivers)));
  }
  std::string settle_text(std::uint64_t generation, std::vector<CaptureOutcome> outcomes) {
    auto settled = settle(generation, std::move(outcomes));
    // Success becomes an empty string, which lets a test compare reply and error text in one
    // check.
    return settled ? std::string() : settled.error();
  }
  void spoken_journal(bool finish_requested = false) {
    // Two tokens in one frame are what a recovery can deliver. The optional checkpoint records
    // that the user asked to finish.
    std::vector<json> records{frame_record(kFirstStream, stream_tokens(kFirstStream, 2))};
    if (finish_requested) records.push_back(json{{"type", "checkpoint"}, {"duration_sec", 30}, {"finish_requested", true}});
    world_.write_journal(kMeeting, records);
  }

  FinishWorld world_;
};

TEST_F(CaptureSettle, AConfirmedStopOrNoStopAtAllSendsNothing) {
  // No capture was begun here, so there are no outcomes to wait for. The temporary lock ends with
  // the statement, before settle runs.
  const auto first = meeting::begin_capture_stop(*state()->lock());
  EXPECT_TRUE(settle(first, {}).ok());
  EXPECT_TRUE(settle(stopped_capture(), {kCaptureSettleSaved, kCaptureSettleSaved}).ok());
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_TRUE(world_.events().empty());
}

TEST_F(CaptureSettle, AfterAnOverflowTheServerDecides) {
  struct Row {
    json meeting;
    std::string reply;
    bool journal_kept;
  };
  // An active meeting allows the start and keeps the journal. A finished one refuses it but still
  // keeps the journal, and a deleted one refuses it and removes the file.
  const std::vector<Row> rows{
      {json{{"status", "active"}}, "", true},
      {json{{"status", "finished"}, {"started_at", "2026-01-01T10:00:00Z"}, {"ended_at", "2026-01-01T10:01:00Z"}},
       std::string(meeting::kNotActiveOnServerText), true},
      {json{{"deleted", true}}, std::string(meeting::kNotActiveOnServerText), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.meeting.dump());
    // Clears the requests of the row before, so that exactly one GET can be expected for each row.
    backend().reset();
    backend().configure_meeting(kMeeting, row.meeting);
    spoken_journal();
    // The outcome itself reports a saved capture; the overflow code alone causes the question to
    // the server.
    EXPECT_EQ(settle_text(stopped_capture(std::string(meeting::issue_code::kAudioOverflow)), {kCaptureSettleSaved}), row.reply);
    const auto asked = backend().requests("/api/meetings/" + kMeeting);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "GET");
    EXPECT_EQ(world_.journal_file_exists(kMeeting), row.journal_kept);
    EXPECT_FALSE(state()->lock()->capture_busy);
  }
  // Events have gathered over all three rows, so this covers the finished meeting as well.
  for (const auto& name : world_.event_names()) EXPECT_NE(name, "meeting-finished");
}

TEST_F(CaptureSettle, AnOverflowWhoseMeetingCannotBeReadIsNotConfirmed) {
  backend().configure_meeting(kMeeting, {{"status", "active"}});
  const auto generation = stopped_capture(std::string(meeting::issue_code::kAudioOverflow));
  // Nothing listens on port 1: the read fails in transport.
  const std::string real_backend = std::getenv("BRIVA_ASSISTANT_BACKEND_URL");
  ::setenv("BRIVA_ASSISTANT_BACKEND_URL", "http://127.0.0.1:1/", 1);
  // The address is replaced just for this call and restored before the checks. The old value was
  // copied into a string first, since setenv may invalidate the pointer from getenv.
  const auto reply = settle_text(generation, {kCaptureSettleSaved});
  ::setenv("BRIVA_ASSISTANT_BACKEND_URL", real_backend.c_str(), 1);
  EXPECT_EQ(reply, meeting::kNotPersistedText);
  // The fake server saw nothing, which shows that the failure came from the unreachable address
  // and not from an answer.
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_FALSE(state()->lock()->capture_busy);
}

TEST_F(CaptureSettle, AnUnconfirmedStopIsRecoveredFirst) {
  backend().configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
  spoken_journal();
  // One unsaved outcome among saved ones is enough to start the recovery.
  EXPECT_EQ(settle_text(stopped_capture(), {kCaptureSettleSaved, kCaptureSettleUnsaved}), "");
  // Both tokens of spoken_journal reached the server, and the meeting stayed active, so recovering
  // does not finish it.
  EXPECT_EQ(backend().meeting(kMeeting)["tokens"].size(), 2u);
  EXPECT_EQ(backend().meeting(kMeeting)["record"]["status"], "active");
}

TEST_F(CaptureSettle, AnUnconfirmedStopOfADeletedMeetingEndsTheMeetingsCapture) {
  backend().configure_meeting(kMeeting, {{"deleted", true}});
  spoken_journal();
  EXPECT_EQ(settle_text(stopped_capture(), {kCaptureSettleUnsaved}), meeting::kNotActiveOnServerText);
  auto inner = state()->lock();
  // A deleted meeting leaves nothing to recover, so the failure flag is not raised and the
  // capture's tie to the meeting is dropped.
  EXPECT_FALSE(inner->persistence_failed);
  EXPECT_FALSE(inner->capture_meeting_id.has_value());
  EXPECT_FALSE(inner->capture_busy);
}

TEST_F(CaptureSettle, AnUnconfirmedStopThatStaysUnconfirmedShowsIt) {
  backend().configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
  EXPECT_EQ(settle_text(stopped_capture(), {kCaptureSettleUnsaved}), meeting::kNotPersistedText) << "no journal to recover from";
  auto inner = state()->lock();
  // The failure stays visible in the state as well as in the reply, through the flag and the
  // status's issue code.
  EXPECT_TRUE(inner->persistence_failed);
  EXPECT_EQ(inner->capture_status.issue_code, meeting::issue_code::kSttPersistenceFailed);
}

TEST_F(CaptureSettle, AFinishTheUserAskedForRefusesTheRestart) {
  backend().configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
  spoken_journal(true);
  // The server would report this meeting as active, which allows a start after an overflow in the
  // table above. The finish request in the journal takes precedence.
  EXPECT_EQ(settle_text(stopped_capture(std::string(meeting::issue_code::kAudioOverflow)), {kCaptureSettleSaved}), meeting::kStopBusyText);
}

}  // namespace
}  // namespace briva::testing
