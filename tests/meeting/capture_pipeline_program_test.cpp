// The channel pipelines end to end, behind the relay session: the real
// voice model on the pipe microphone's silence and speech, a tone on the
// null output, a mute, and a microphone unplugged mid-capture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// M's messages at the relay without a declared timeline, so a mute's
// finalize travels as "finalize" (with a timeline it stays local).
struct MessageCounts {
  std::size_t binaries_before_finalize = 0;
  std::size_t binaries_after_finalize = 0;
  std::size_t finalizes = 0;
};
MessageCounts count_messages(const Json& session) {
  MessageCounts counts;
  for (const auto& message : session["messages"]) {
    if (message["kind"] == "text" && message["text"] == "finalize") ++counts.finalizes;
    if (message["kind"] != "binary") continue;
    (counts.finalizes == 0 ? counts.binaries_before_finalize : counts.binaries_after_finalize) += 1;
  }
  return counts;
}

TEST_F(CaptureProgram, TheVoiceModelMarksSpeechAToneReachesKAndAMuteCutsMOnceWhileKGoesOn) {
  // No failsafe finalize: every "finalize" M sends comes from the mute.
  launch({{"SONIOX_FAILSAFE_FINALIZE_MS", "0"}});
  program->backend.control("stt/script", Json{{"channel", "M"}, {"readiness", "no-timeline"}});
  auto player = pulse->play(pulse->write_tone(440.0, 0.5, 60.0, "tone.raw"), "t_out", "music");
  auto started = program->home().invoke("start_capture", kDevices, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  // Ten seconds of digital silence (M's stream opens on its first frame),
  // then speech.
  pulse->feed_once(std::vector<char>(16'000 * 2 * 10, 0));
  pulse->feed_speech(true);

  const auto m_binaries = [&] {
    auto sessions = relay_sessions("M");
    return sessions.empty() ? std::size_t{0} : binaries(sessions[0]).size();
  };
  ASSERT_TRUE(wait_for([&] { return m_binaries() >= 2 || pulse->fed_once(); })) << log_text();
  ASSERT_FALSE(pulse->fed_once()) << "the silence ran out before M streamed";
  const std::string first_voiced = "stt_phase first_voiced_pcm speaker=M";
  EXPECT_EQ(log_text().find(first_voiced), std::string::npos) << "silent frames are not voiced";

  // Speech: frames voiced by the model, loaded before they came.
  ASSERT_TRUE(wait_for([&] { return log_text().find(first_voiced) != std::string::npos; })) << log_text();
  const auto log = log_text();
  const auto model_ready = log.find("VAD ready speaker=M");
  ASSERT_NE(model_ready, std::string::npos) << log;
  EXPECT_LT(model_ready, log.find(first_voiced));

  // K carries the tone: the relay makes words only of audio that is not silent.
  const auto k_words = [&] {
    for (const auto& delta : events("tone-transcript-delta"))
      if (delta["channel"] == "K" && !delta["tokens"].empty()) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(k_words)) << log_text();

  // The mute: one finalize on M, no M audio after it, K still streaming.
  auto muted = program->home().invoke("set_mic_muted", {{"muted", true}});
  ASSERT_EQ(muted["ok"], true) << muted.dump();
  ASSERT_TRUE(wait_for([&] { return count_messages(relay_sessions("M")[0]).finalizes == 1; })) << relay_sessions("M")[0].dump();
  const auto k_before = binaries(relay_sessions("K").back()).size();
  ASSERT_TRUE(wait_for([&] { return binaries(relay_sessions("K").back()).size() >= k_before + 30; })) << "K goes on";
  const auto m = relay_sessions("M");
  ASSERT_EQ(m.size(), 1u);
  const auto counts = count_messages(m[0]);
  EXPECT_EQ(counts.finalizes, 1u);
  EXPECT_EQ(counts.binaries_after_finalize, 0u);
  EXPECT_GT(counts.binaries_before_finalize, 0u);
  EXPECT_EQ(program->home().invoke("get_status", Json::object())["value"]["running"], true) << "a mute stops nothing";
}

TEST_F(CaptureProgram, AnUnpluggedMicrophoneStopsTheCaptureWithItsText) {
  auto loaded = pulse->pactl({"load-module", "module-pipe-source", "source_name=t_gone",
                              "file=" + (pulse->dir() / "runtime" / "gone.fifo").string(), "format=s16le", "rate=16000", "channels=1",
                              "source_properties=device.description=UnpluggedMic"});
  ASSERT_TRUE(loaded) << loaded.error();
  launch();
  auto started = program->home().invoke("start_capture", {{"micName", "UnpluggedMic"}, {"loopbackName", "TestOutput"}}, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  ASSERT_TRUE(pulse->pactl({"unload-module", env::trim(*loaded)}));
  ASSERT_TRUE(wait_for([&] { return saw_issue("mic_disconnected"); })) << Json(statuses()).dump() << log_text();
  const auto status = statuses().back();
  EXPECT_EQ(status, (Json{{"running", false},
                          {"mic_ok", false},
                          {"loopback_ok", false},
                          {"error", "Микрофон отключен. Встреча остановлена для восстановления звука."},
                          {"issue_code", "mic_disconnected"}}));
}

}  // namespace
}  // namespace briva::meeting::testing
