// The clear of the running meeting against the fake backend: the body's
// duration, the retry rule per status with its waits, the answer's checks,
// and the journal that starts over at the backend's clear revision.
#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "finish_world.hpp"
#include "history/recovery_journal.hpp"
#include "meeting/meeting_clear.hpp"
#include "meeting/meeting_finish_command.hpp"

namespace briva::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The optional gives the result an empty default state, as the runner's result type needs one;
// clear() below takes the reply out again.
shell::Task<std::optional<records::JsonResult>> meeting_clear_as_optional(shell::Task<records::JsonResult> task) { co_return co_await std::move(task); }

class MeetingClear : public ::testing::Test {
 protected:
  MeetingClear() {
    meeting::MeetingClearTiming timing;
    // The fake sleep notes the wait and returns at once, so a retry costs the test no real time.
    // The lambda holds its own share of the list: the timing lives in the app, which world_ owns,
    // and waits_ is destroyed before world_.
    timing.sleep = [waits = waits_](std::chrono::steady_clock::duration d) -> shell::Task<void> {
      waits->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      co_return;
    };
    world_.proxy.app().manage(std::make_shared<meeting::MeetingClearTiming>(timing));
    world_.proxy.backend.configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
    world_.proxy.set_current_meeting(kMeeting);
  }
  // Runs the command to its end before it returns, so requests, waits and journal can be read
  // right after it without polling.
  records::JsonResult clear(std::uint32_t seconds) {
    records::CommandContext ctx{world_.proxy.test.app, "main", "clear_current_meeting"};
    auto state = world_.proxy.app().try_state<records::AppState>();
    return std::move(*run_task(world_.proxy.app(), meeting_clear_as_optional(meeting::clear_current_meeting(ctx, state, seconds))));
  }
  json clear_requests() { return world_.proxy.backend.requests(clear_path_); }
  // The scripted answer is used up after the given number of requests; from then on the fake
  // backend gives its usual answer. Two scripted 503s therefore let a third attempt succeed.
  void script(int status, const json& body, int times) {
    world_.proxy.backend.script({{"method", "POST"}, {"path", clear_path_}, {"status", status}, {"body", body}, {"times", times}});
  }
  // Reads the revision from the journal of user-1, the account the fixture is signed in with. An
  // empty result means the journal stands at no clear revision.
  std::optional<std::string> journal_revision() {
    auto journal = history::open_recovery_journal(*world_.registry, "user-1", kMeeting);
    return journal.value()->lock()->state.clear_revision;
  }

  FinishWorld world_;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits_ = std::make_shared<std::vector<std::chrono::milliseconds>>();
  const std::string clear_path_ = "/api/meetings/" + kMeeting + "/clear";
};

TEST_F(MeetingClear, SendsAtMostADayAndStartsTheJournalOver) {
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 2))});
  // 90,000 seconds are 25 hours, one more than the day of 86,400 seconds that is sent and
  // answered.
  auto reply = clear(90'000);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, 86400);
  const auto sent = clear_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), (json{{"duration_sec", 86400}}));
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer access-user-1");
  // The revision is taken from the backend's record, so the comparison below holds only if the
  // journal was started over with the value the backend gave.
  const auto revision = world_.proxy.backend.meeting(kMeeting)["record"]["content_cleared_at"];
  ASSERT_TRUE(revision.is_string());
  EXPECT_EQ(journal_revision(), revision.get<std::string>());
  auto journal = history::open_recovery_journal(*world_.registry, "user-1", kMeeting);
  EXPECT_TRUE(journal.value()->lock()->state.confirmed.empty()) << "transcript from before the clear is gone";
  EXPECT_TRUE(waits_->empty());
}

// Three attempts are the limit: three 503s in a row end as an error. 503, 429 and 408 are tried
// again, while 404 and 409 end the clear at the first answer.
TEST_F(MeetingClear, RetriesOnlyWhatMayPassOnASecondTry) {
  struct Row {
    int status;
    int times;
    std::size_t requests;
    bool succeeds;
  };
  for (const Row& row : {Row{503, 2, 3, true}, Row{503, 3, 3, false}, Row{429, 1, 2, true}, Row{408, 1, 2, true}, Row{404, 1, 1, false},
                         Row{409, 1, 1, false}}) {
    SCOPED_TRACE(row.status);
    // Without the reset, the requests and scripts of the previous row would count towards this
    // one.
    world_.proxy.backend.reset();
    world_.proxy.backend.configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
    waits_->clear();
    // 300 characters are more than the error text keeps, so the cut shows in the failing rows.
    const std::string body(300, 'e');
    script(row.status, body, row.times);
    auto reply = clear(120);
    EXPECT_EQ(clear_requests().size(), row.requests);
    EXPECT_EQ(reply.ok(), row.succeeds);
    if (!row.succeeds) {
      // The body cut to 200 characters.
      EXPECT_EQ(reply.error(), "HTTP " + std::to_string(row.status) + ": " + std::string(200, 'e'));
    }
    std::vector<std::chrono::milliseconds> expected_waits{300ms, 600ms};
    // There is one wait fewer than there are requests: three requests leave 300 and 600 ms, two
    // leave 300 ms, one leaves none.
    expected_waits.resize(row.requests - 1);
    EXPECT_EQ(*waits_, expected_waits);
  }
}

// A missing duration and a duration given as text are both turned down although the status is 200.
// A missing content_cleared_at is accepted as long as the duration is a number.
TEST_F(MeetingClear, AnAnswerWithoutADurationIsRetried) {
  struct Row {
    json body;
    std::size_t requests;
  };
  for (const Row& row : {Row{json{{"content_cleared_at", nullptr}}, 2}, Row{json{{"duration_sec", "90"}}, 2},
                         Row{json{{"duration_sec", 90}}, 1}, Row{json{{"duration_sec", 90}, {"content_cleared_at", nullptr}}, 1}}) {
    SCOPED_TRACE(row.body.dump());
    world_.proxy.backend.reset();
    world_.proxy.backend.configure_meeting(kMeeting, {{"status", "active"}, {"content_cleared_at", nullptr}});
    // Scripted for one answer, so a rejected body is followed by the backend's usual valid one and
    // the clear still succeeds, with two requests.
    script(200, row.body, 1);
    auto reply = clear(120);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(clear_requests().size(), row.requests);
  }
  EXPECT_EQ(journal_revision(), std::nullopt) << "a null revision is recorded as none";
}

TEST_F(MeetingClear, AnInvalidAnswerOnEveryAttemptIsTheLastOnesError) {
  // A negative duration is a number but still invalid. It is scripted three times to cover the
  // last attempt too, whose error becomes the reply.
  script(200, json{{"duration_sec", -1}}, 3);
  auto reply = clear(120);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("invalid clear response: ")) << reply.error();
  EXPECT_EQ(clear_requests().size(), 3u);
}

TEST_F(MeetingClear, AFailedJournalResetIsRepairedByTheNextClear) {
  world_.write_journal(kMeeting, {frame_record(kFirstStream, stream_tokens(kFirstStream, 2))});
  // One failing file creation breaks the journal's reset of the first clear; the second clear
  // finds the disk working again.
  world_.io.files->fail_create_exclusive = {1, "disk full", false};
  auto reply = clear(60);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), meeting::kClearJournalFailedText);

  // The failed clear must not leave the journal stuck: a repeated command brings it back to a
  // durable state.
  reply = clear(61);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, 61);
  auto journal = history::open_recovery_journal(*world_.registry, "user-1", kMeeting);
  ASSERT_TRUE(journal.value()->lock()->durable());
  // The checkpoint goes through the step the finish uses, which shows that the repaired journal
  // takes new writes.
  auto step = meeting::durable_checkpoint(*world_.registry, "user-1", kMeeting, 61);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(step->kind, 0);
}

TEST_F(MeetingClear, WithoutABoundMeetingNothingIsSent) {
  // The fixture binds a meeting, so the binding has to be taken away here. The command then fails
  // before it sends anything.
  world_.proxy.set_current_meeting(std::nullopt);
  auto reply = clear(60);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "active meeting is unavailable");
  EXPECT_TRUE(clear_requests().empty());
}

}  // namespace
}  // namespace briva::testing
