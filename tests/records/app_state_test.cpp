/*
 * Checks the shared application record and the pieces around it: the id of a log session, the mute
 * switch with its change count and wake-up, the idle values of a new record, and the JSON of the
 * capture status and resume context. The record's fields are reached through the handle that
 * lock() returns. The JSON tests compare whole dumps of an ordered type, so key order and explicit
 * nulls are both fixed.
 */
#include <gtest/gtest.h>

#include "records/app_state.hpp"

namespace briva::records {
namespace {

TEST(LogSessionId, UnixSecondsThenEightHexDigitsOfThePid) {
  // 6700 is 1a2c in hexadecimal, padded to eight digits. Below, negative seconds are written as 0
  // and the largest pid fills all eight digits.
  EXPECT_EQ(make_log_session_id(1700000000, 6700), "1700000000-00001a2c");
  EXPECT_EQ(make_log_session_id(5, 0), "5-00000000");
  EXPECT_EQ(make_log_session_id(-3, 0xffffffffu), "0-ffffffff");
}

TEST(LogSessionId, OfThisProcessHasTheSameShape) {
  const auto id = log_session_id();
  const auto dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(id.size() - dash - 1, 8u);
  // The first character that is no decimal digit must be the dash itself, so everything before it
  // is a number.
  EXPECT_EQ(id.find_first_not_of("0123456789"), dash);
}

TEST(MuteSwitch, SameValueChangesNothingAndEachChangeCounts) {
  MuteSwitch mute;
  EXPECT_FALSE(mute.set(false));
  EXPECT_EQ(mute.word(), 0u);
  EXPECT_FALSE(mute.notifier().wait_for(std::chrono::milliseconds(0))) << "no change, nobody woken";
  EXPECT_TRUE(mute.set(true));
  EXPECT_TRUE(mute.muted());
  EXPECT_TRUE(mute.set(false));
  EXPECT_FALSE(mute.muted());
  // Shifting out the lowest bit leaves the change count.
  EXPECT_EQ(mute.word() >> 1, 2u) << "two changes raise the count by two";
  EXPECT_TRUE(mute.notifier().wait_for(std::chrono::milliseconds(0))) << "a wake-up is kept for the next waiter";
}

TEST(AppState, FreshRecordIsIdle) {
  AppState state;
  auto inner = state.lock();
  EXPECT_FALSE(inner->pending_start);
  EXPECT_EQ(inner->start_generation_counter, 0u);
  EXPECT_FALSE(inner->current_meeting_id.has_value());
  EXPECT_FALSE(inner->pending_autostart.has_value());
  EXPECT_EQ(inner->capture_status, CaptureStatus{});
  ASSERT_NE(inner->bind_notifier, nullptr);
  ASSERT_NE(inner->mic_mute, nullptr);
  ASSERT_NE(inner->channel_activity.capture_ready, nullptr);
  // The two must be separate objects, or a signal for one would wake those waiting for the other.
  EXPECT_NE(inner->channel_activity.capture_ready, inner->channel_activity.stt_ready);
}

TEST(CaptureStatusJson, KeysInFixedOrderWithNulls) {
  nlohmann::ordered_json json = CaptureStatus{};
  EXPECT_EQ(json.dump(), R"({"running":false,"mic_ok":false,"loopback_ok":false,"error":null,"issue_code":null})");
  nlohmann::ordered_json stopped = CaptureStatus{false, true, false, "x", "audio_overflow"};
  EXPECT_EQ(stopped.dump(), R"({"running":false,"mic_ok":true,"loopback_ok":false,"error":"x","issue_code":"audio_overflow"})");
}

TEST(ResumeCtxJson, KeysInFixedOrder) {
  nlohmann::ordered_json json = ResumeCtx{0, 10800, std::nullopt};
  EXPECT_EQ(json.dump(), R"({"elapsedSec":0,"capSeconds":10800,"meetingId":null})");
}

}  // namespace
}  // namespace briva::records
