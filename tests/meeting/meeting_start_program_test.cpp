// The Start flow end to end, as the home and overlay pages call it: the
// signed-in program, the fake backend creating the meeting, a private
// PulseAudio server speaking on both channels. The overlay's capture starts
// before its meeting exists; the bind reveals it beside the user's
// application once the capture is ready.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class MeetingStartProgram : public CaptureProgram {
 protected:
  // The audio a channel's session held until the bind, as it logged it.
  std::optional<std::int64_t> held_ms(const std::string& channel) {
    const std::string mark = "tone-shadow transport attached to local startup audio speaker=" + channel + " buffered_audio_ms=";
    const auto text = log_text();
    const auto at = text.find(mark);
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(text.substr(at + mark.size(), 12));
  }
  static Json window(const Json& snapshot, const std::string& label) {
    for (const auto& w : snapshot["windows"])
      if (w["label"] == label) return w;
    return nullptr;
  }
};

TEST_F(MeetingStartProgram, PendingStartHoldsItsAudioUntilTheBindThenIsRevealedBesideTheUsersApplication) {
  launch({}, false);
  ASSERT_EQ(program->test_action("focus", {{"external", "meeting-app"}}).status, 200);
  EXPECT_EQ(start_pending_capture(), 1u);
  auto created = program->ok(program->home(), "meetings_api_request", {{"method", "POST"}, {"path", "/api/meetings"}, {"body", {{"output_locale", "en"}}}});
  ASSERT_TRUE(created.contains("id")) << created.dump();
  const auto meeting = created["id"].get<std::string>();

  // The meeting is bound 3 s after the capture started; meanwhile its audio is held.
  std::this_thread::sleep_until(capture_started + 3s);
  EXPECT_TRUE(relay_sessions().empty()) << "nothing streams before the bind";
  auto bound = program->home().invoke("bind_pending_meeting", {{"startGeneration", 1}, {"meetingId", meeting}}, 30s);
  const auto bound_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - capture_asked).count();
  ASSERT_EQ(bound["ok"], true) << bound.dump() << log_text();
  EXPECT_EQ(program->ok(program->home(), "current_meeting_id", Json::object()), meeting);
  const auto snapshot = program->state();
  EXPECT_EQ(window(snapshot, "main")["visible"], true);
  EXPECT_EQ(window(snapshot, "home")["visible"], false);
  EXPECT_EQ(snapshot["focus_owner"], "external:meeting-app") << snapshot["focus_history"].dump();
  EXPECT_NE(log_text().find("meeting_start phase=bind outcome=ready"), std::string::npos);
  EXPECT_NE(log_text().find("meeting_start phase=reveal outcome=ok"), std::string::npos);

  // The held audio went to the relay first: about 3 s of it on M, from the
  // capture's start on, in order. K's output may begin about 1 s late.
  const auto held_m = held_ms("M");
  ASSERT_TRUE(held_m) << log_text();
  EXPECT_GE(*held_m, 2'700);
  EXPECT_LE(*held_m, bound_after_ms);
  const auto held_k = held_ms("K");
  ASSERT_TRUE(held_k) << log_text();
  EXPECT_GE(*held_k, 1'500);
  EXPECT_LE(*held_k, bound_after_ms);
  const auto frames_through = [&](const std::string& channel, std::int64_t ms) {
    const auto sessions = relay_sessions(channel);
    return !sessions.empty() && !binaries(sessions[0]).empty() && end_of(binaries(sessions[0]).back()) >= ms;
  };
  ASSERT_TRUE(wait_for([&] { return frames_through("M", *held_m) && frames_through("K", 1'000 + *held_k); })) << relay_sessions().dump();
  const auto m = binaries(relay_sessions("M")[0]);
  EXPECT_LT(offset_of(m.front()), 300) << "M's first frame is the capture's first";
  EXPECT_EQ(offset_breaks(m), std::vector<std::string>{});
  EXPECT_LT(offset_of(binaries(relay_sessions("K")[0]).front()), 1'500);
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
