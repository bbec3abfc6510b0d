// The Start flow end to end, as the home and overlay pages call it: the
// signed-in program, the fake backend creating the meeting, a private
// PulseAudio server speaking on both channels. The overlay's capture starts
// before its meeting exists; the bind reveals it beside the user's
// application once the capture is ready.
#include <gtest/gtest.h>

#include <chrono>

#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class MeetingStartProgram : public CaptureProgram {
 protected:
  static Json window(const Json& snapshot, const std::string& label) {
    for (const auto& w : snapshot["windows"])
      if (w["label"] == label) return w;
    return nullptr;
  }
};

TEST_F(MeetingStartProgram, PendingStartIsBoundAndRevealedBesideTheUsersApplication) {
  launch({}, false);
  ASSERT_EQ(program->test_action("focus", {{"external", "meeting-app"}}).status, 200);
  EXPECT_EQ(start_pending_capture(), 1u);
  auto created = program->ok(program->home(), "meetings_api_request", {{"method", "POST"}, {"path", "/api/meetings"}, {"body", {{"output_locale", "en"}}}});
  ASSERT_TRUE(created.contains("id")) << created.dump();
  const auto meeting = created["id"].get<std::string>();

  auto bound = program->home().invoke("bind_pending_meeting", {{"startGeneration", 1}, {"meetingId", meeting}}, 30s);
  ASSERT_EQ(bound["ok"], true) << bound.dump() << log_text();
  EXPECT_EQ(program->ok(program->home(), "current_meeting_id", Json::object()), meeting);
  const auto snapshot = program->state();
  EXPECT_EQ(window(snapshot, "main")["visible"], true);
  EXPECT_EQ(window(snapshot, "home")["visible"], false);
  EXPECT_EQ(snapshot["focus_owner"], "external:meeting-app") << snapshot["focus_history"].dump();
  EXPECT_NE(log_text().find("meeting_start phase=bind outcome=ready"), std::string::npos);
  EXPECT_NE(log_text().find("meeting_start phase=reveal outcome=ok"), std::string::npos);
  // The relay streams for the bound meeting.
  EXPECT_TRUE(wait_for([&] { return !relay_sessions("M").empty() && !relay_sessions("K").empty(); })) << relay_sessions().dump();
}

TEST_F(MeetingStartProgram, ExpiredBindWaitGivesTheStartUp) {
  launch({}, false);
  const auto generation = start_pending_capture();
  ASSERT_EQ(program->test_action("expire-bind-wait").status, 200);
  ASSERT_TRUE(wait_for([&] { return log_text().find("pending meeting start ended before bind") != std::string::npos; })) << log_text();
  auto late = program->home().invoke("bind_pending_meeting", {{"startGeneration", generation}, {"meetingId", kMeeting}});
  ASSERT_EQ(late["ok"], false) << late.dump();
  EXPECT_EQ(late["error"], "Запуск встречи уже отменён или заменён");
  EXPECT_TRUE(relay_sessions("M").empty()) << "no stream without a meeting";
}

}  // namespace
}  // namespace briva::meeting::testing
