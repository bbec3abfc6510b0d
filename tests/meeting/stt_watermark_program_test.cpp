// The watermark before a coach request end to end: the signed-in program
// captures speech and a tone, streams both through the fake relay, and the
// overlay asks for the watermark, as it does before every coach request.
#include <gtest/gtest.h>

#include <chrono>

#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class WatermarkProgram : public CaptureProgram {
 protected:
  void speak_and_stream() {
    pulse->feed_speech(true);
    player_ = pulse->play(pulse->write_tone(440.0, 0.5, 60.0, "tone.raw"), "t_out", "music");
    auto started = program->home().invoke("start_capture", kDevices, 60s);
    ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
    ASSERT_TRUE(wait_for([&] {
      std::size_t m = 0, k = 0;
      for (const auto& s : relay_sessions("M")) m += binaries(s).size();
      for (const auto& s : relay_sessions("K")) k += binaries(s).size();
      return m >= 20 && k >= 20;
    })) << relay_sessions().dump() << log_text();
  }
  bool watermark() {
    auto overlay = program->overlay();
    EXPECT_NE(overlay, nullptr);
    if (!overlay) return false;
    auto reply = overlay->invoke("wait_for_stt_watermark", Json::object());
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"] == true;
  }

  std::unique_ptr<audio::test::BackgroundProcess> player_;
};

TEST_F(WatermarkProgram, AcknowledgedWhileTheRelayKeepsUp) {
  launch();
  speak_and_stream();
  EXPECT_TRUE(watermark()) << log_text();
  const auto text = log_text();
  const auto line = text.substr(text.find("stt_phase help_watermark"));
  EXPECT_NE(line.substr(0, line.find('\n')).find("channel_count=2"), std::string::npos) << line.substr(0, line.find('\n'));
}

TEST_F(WatermarkProgram, RelayLaggingBy1sIsNotAcknowledged) {
  launch();
  for (const char* channel : {"M", "K"}) program->backend.control("stt/script", Json{{"channel", channel}, {"lag_ms", 1000}});
  speak_and_stream();
  EXPECT_FALSE(watermark()) << log_text();
}

}  // namespace
}  // namespace briva::meeting::testing
