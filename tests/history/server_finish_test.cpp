// finish_meeting_on_server against the fake backend: the acknowledgement
// rules, the readback of a meeting without a recovery resource and the
// older PATCH finish.
#include <gtest/gtest.h>

#include "finish_world.hpp"
#include "history/server_finish.hpp"
#include "net/http_client.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;

// Runs the server finish against the fixture's fake backend and checks two things: the error text,
// where an empty string means success, and the requests the backend recorded. A scenario is set up
// either by configuring the meeting's state or by scripting the answer to one method and path.
// Where a test runs several scenarios, reset() comes before the next setup, or recorded requests
// and earlier state would carry over into its checks. The last test calls the function that starts
// from a record already at hand.
const std::string kMeetingPath = "/api/meetings/" + kMeeting;

class ServerFinish : public ::testing::Test {
 protected:
  // The legacy flag permits the PATCH finish for a backend without the recovery route; the other
  // options stay fixed for all tests here.
  std::string finish(std::optional<std::uint32_t> duration, history::JournalSnapshot snapshot, bool legacy) {
    history::BackendContext context{net::http_client(), "access-user-1"};
    auto done = run_task(world_.proxy.app(), history::finish_meeting_on_server(duration, context, world_.proxy.backend.base_url() + kMeetingPath,
                                                                               snapshot, std::nullopt, false, legacy));
    return done ? std::string() : done.error();
  }
  std::vector<std::pair<std::string, std::string>> requests() { return world_.meeting_requests(kMeeting); }

  FinishWorld world_;
};

TEST_F(ServerFinish, AnAcknowledgementMustProveTheFinish) {
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> journal_revision;
  };
  // Each row breaks one condition of a valid acknowledgement: finished is true, the list of
  // accepted ids is present and empty, and the clear revision agrees with the journal's. A
  // revision on one side only counts as a disagreement, just like two different times.
  const std::vector<Case> cases = {
      {"finished false", json{{"finished", false}, {"accepted_event_ids", json::array()}}, std::nullopt},
      {"finished missing", json{{"accepted_event_ids", json::array()}}, std::nullopt},
      {"accepted ids missing", json{{"finished", true}}, std::nullopt},
      {"accepted ids not empty", json{{"finished", true}, {"accepted_event_ids", {"e1"}}}, std::nullopt},
      {"backend revision only", json{{"finished", true}, {"accepted_event_ids", json::array()}, {"content_cleared_at", "2025-03-07T10:00:00Z"}},
       std::nullopt},
      {"journal revision only", json{{"finished", true}, {"accepted_event_ids", json::array()}}, "2025-03-07T10:00:00Z"},
      {"other revision", json{{"finished", true}, {"accepted_event_ids", json::array()}, {"content_cleared_at", "2025-03-07T10:00:01Z"}},
       "2025-03-07T10:00:00Z"},
  };
  for (const auto& c : cases) {
    world_.proxy.backend.reset();
    world_.proxy.backend.script({{"method", "POST"}, {"path", kMeetingPath + "/recovery"}, {"body", c.answer}});
    EXPECT_EQ(finish(60, history::JournalSnapshot{c.journal_revision, 60}, true), "meeting finalization acknowledgement invalid") << c.name;
    // The legacy finish is allowed here, yet a bad acknowledgement leads to neither a PATCH nor a
    // readback: the POST stays the only request.
    EXPECT_EQ(requests().size(), 1U) << c.name;
  }

  world_.proxy.backend.reset();
  world_.proxy.backend.script({{"method", "POST"}, {"path", kMeetingPath + "/recovery"},
                               {"body", {{"finished", true}, {"accepted_event_ids", json::array()}, {"content_cleared_at", 7}}}});
  // A revision that is a number cannot be compared at all, so it gets its own error and not the
  // one for a mismatch.
  EXPECT_EQ(finish(60, history::JournalSnapshot{std::nullopt, 60}, true), "server clear revision unavailable");
}

TEST_F(ServerFinish, TheRecoveryResourceFinishesAndTheMeetingIsReadBack) {
  world_.proxy.backend.configure_meeting(kMeeting, {{"content_cleared_at", "2025-03-07T10:00:00Z"}});
  // No duration is passed, so the snapshot's 75 seconds are what the backend must end up storing.
  // The journal's 13:00 at +03:00 is the same instant as the backend's 10:00 UTC, so the
  // differently spelled revisions agree.
  EXPECT_EQ(finish(std::nullopt, history::JournalSnapshot{"2025-03-07T13:00:00+03:00", 75}, false), "");
  EXPECT_EQ(requests(), (std::vector<std::pair<std::string, std::string>>{{"POST", kMeetingPath + "/recovery"}, {"GET", kMeetingPath}}));
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["record"]["duration_sec"], 75);
}

TEST_F(ServerFinish, WithoutARecoveryResource) {
  // Neither resource knows the meeting: nothing to finish.
  world_.proxy.backend.configure_meeting(kMeeting, {{"deleted", true}});
  // This succeeds even with the legacy finish off, because the GET after the refused POST finds no
  // meeting either.
  EXPECT_EQ(finish(60, history::JournalSnapshot{std::nullopt, 60}, false), "");
  EXPECT_EQ(requests(), (std::vector<std::pair<std::string, std::string>>{{"POST", kMeetingPath + "/recovery"}, {"GET", kMeetingPath}}));

  // The meeting is active and the legacy finish is off.
  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}});
  EXPECT_EQ(finish(60, history::JournalSnapshot{std::nullopt, 60}, false), "server recovery capability unavailable");
  EXPECT_EQ(requests().size(), 2U) << "no PATCH";

  // Legacy finish without a duration: a PATCH without a body.
  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}});
  EXPECT_EQ(finish(std::nullopt, history::JournalSnapshot{std::nullopt, 0}, true), "");
  EXPECT_EQ(requests().back(), (std::pair<std::string, std::string>{"GET", kMeetingPath}));
  // One empty entry proves that a single PATCH was sent and that it had no body; the snapshot's 0
  // is not sent as a duration.
  EXPECT_EQ(world_.proxy.backend.meeting(kMeeting)["finish_bodies"], json::array({""}));

  // With a duration the PATCH states it.
  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}});
  EXPECT_EQ(finish(30, history::JournalSnapshot{std::nullopt, 30}, true), "");
  // The body is parsed before comparing, so spacing does not matter, but any additional member
  // would fail the check.
  EXPECT_EQ(json::parse(world_.proxy.backend.meeting(kMeeting)["finish_bodies"][0].get<std::string>()), (json{{"duration_sec", 30}}));

  // A cleared meeting is not finished over an older revision.
  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}, {"content_cleared_at", "2025-03-07T10:00:00Z"}});
  // The backend has a clear revision and the journal has none. That stops the finish even though
  // the legacy route is allowed.
  EXPECT_EQ(finish(30, history::JournalSnapshot{std::nullopt, 30}, true), "server clear revision changed");

  // A PATCH answered 404 while the record still exists.
  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}});
  // Only the PATCH is scripted; a GET still returns the configured record. That record is what
  // turns the 404 into a failure, unlike the deleted meeting at the start of this test.
  world_.proxy.backend.script({{"method", "PATCH"}, {"path", kMeetingPath + "/finish"}, {"status", 404}});
  EXPECT_EQ(finish(30, history::JournalSnapshot{std::nullopt, 30}, true), "meeting finalization not acknowledged");

  world_.proxy.backend.reset();
  world_.proxy.backend.configure_meeting(kMeeting, {{"no_recovery_route", true}});
  world_.proxy.backend.script({{"method", "PATCH"}, {"path", kMeetingPath + "/finish"}, {"status", 503}});
  EXPECT_EQ(finish(30, history::JournalSnapshot{std::nullopt, 30}, true), "HTTP 503: meeting finalization failed");
}

TEST_F(ServerFinish, OtherRecoveryStatusesAreReported) {
  world_.proxy.backend.script({{"method", "POST"}, {"path", kMeetingPath + "/recovery"}, {"status", 500}});
  EXPECT_EQ(finish(60, history::JournalSnapshot{std::nullopt, 60}, true), "HTTP 500: meeting recovery failed");
  // A 500 does not count as a missing recovery route, so even with the legacy finish allowed no
  // GET or PATCH follows.
  EXPECT_EQ(requests().size(), 1U);
}

TEST_F(ServerFinish, FinishAndReadTimesStartsFromTheRecord) {
  history::BackendContext context{net::http_client(), "access-user-1"};
  const auto url = world_.proxy.backend.base_url() + kMeetingPath;
  // The record is the caller's and is judged before anything is sent, which is why the refusals
  // below can be checked by an empty request list.
  auto run = [&](std::optional<std::uint32_t> duration, json record) {
    auto done = run_task(world_.proxy.app(), history::finish_meeting_and_read_times(duration, record, context, url, false));
    return done ? std::string() : done.error();
  };
  // A finished meeting whose duration already covers it needs no request.
  EXPECT_EQ(run(60, json{{"status", "finished"}, {"duration_sec", 60}}), "");
  EXPECT_EQ(run(std::nullopt, json{{"status", "finished"}}), "");
  EXPECT_TRUE(requests().empty());
  // The stored 10 falls short of 60, and without start and end times there is no span to measure
  // it against.
  EXPECT_EQ(run(60, json{{"status", "finished"}, {"duration_sec", 10}}), "finished meeting timestamps unavailable");
  EXPECT_EQ(run(std::nullopt, json{{"status", "active"}}), "meeting start date unavailable");
  EXPECT_EQ(run(60, json{{"status", "gone"}}), "meeting state unavailable");
  // Neither a duration nor a start date: the state is still what fails.
  EXPECT_EQ(run(std::nullopt, json{{"status", "gone"}}), "meeting state unavailable");
  EXPECT_EQ(run(std::nullopt, json::object()), "meeting state unavailable");
  // A revision of the wrong type is refused before the POST, even though status and duration would
  // do.
  EXPECT_EQ(run(60, json{{"status", "active"}, {"content_cleared_at", 1}}), "server clear revision unavailable");
  EXPECT_TRUE(requests().empty());

  // An active meeting without a duration reports the time since its start.
  world_.proxy.backend.configure_meeting(kMeeting, json::object());
  // The start time comes from the fake backend's own record, so the record passed in and the one
  // on the server describe the same meeting.
  const auto started = world_.proxy.backend.meeting(kMeeting)["record"]["started_at"];
  EXPECT_EQ(run(std::nullopt, json{{"status", "active"}, {"started_at", started}, {"content_cleared_at", nullptr}}), "");
  const auto reported = json::parse(world_.proxy.backend.requests(kMeetingPath + "/recovery")[0]["body"].get<std::string>())["duration_sec"];
  // The reported time depends on the clock, so only bounds are checked; the upper one, 14,400
  // seconds, is four hours.
  EXPECT_GE(reported.get<int>(), 59);
  EXPECT_LE(reported.get<int>(), 14'400);
}

}  // namespace
}  // namespace briva::testing
