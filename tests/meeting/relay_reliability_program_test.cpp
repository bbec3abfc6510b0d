// Keeping every word end to end: the signed-in program streams speech (M)
// and a tone (K) through the fake relay; the relay then drops both sockets
// mid-speech and refuses upgrades for about 2 s. Everything captured after
// the failure must reach the next stream in order, what the relay never
// got must lie inside the span the program announced as unprocessed, and
// the stop must still confirm every attempt as saved.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The relay reports processing this far behind the audio it got, so a
// killed stream always has some audio sent but not processed.
constexpr std::int64_t kLagMs = 500;
const Json kRelayReliabilityProgramIdle = {{"running", false}, {"mic_ok", false}, {"loopback_ok", false}, {"error", nullptr}, {"issue_code", nullptr}};

class RelayReliability : public CaptureProgram {
 protected:
  std::vector<Json> frames_of(const std::string& channel, std::size_t stream) const {
    const auto sessions = relay_sessions(channel);
    return sessions.size() > stream ? binaries(sessions[stream]) : std::vector<Json>{};
  }
  std::optional<std::int64_t> warned_unprocessed(const std::string& channel) const {
    for (const auto& warning : events("transcript-recovery-warning"))
      if (warning["channel"] == channel) return warning["unprocessed_audio_ms"].get<std::int64_t>();
    return std::nullopt;
  }
  // Whether one line of the program's log holds both texts.
  bool logged_line(const std::string& first, const std::string& second) {
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);)
      if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) return true;
    return false;
  }
  bool has_words(const std::string& channel) const {
    for (const auto& delta : events("tone-transcript-delta"))
      if (delta["channel"] == channel && !delta["tokens"].empty()) return true;
    return false;
  }

  std::unique_ptr<audio::test::BackgroundProcess> player_;
};

TEST_F(RelayReliability, KilledSocketsAndRefusedUpgradesLoseNothingBeyondTheAnnouncedSpan) {
  launch();
  auto listening = program->home().invoke(
      "plugin:event|listen", {{"event", "transcript-recovery-warning"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  ASSERT_EQ(listening["ok"], true) << listening.dump();
  for (const char* channel : {"M", "K"}) program->backend.control("stt/script", Json{{"channel", channel}, {"lag_ms", kLagMs}});

  // Silence first: the capture trims what is dated before its stream began.
  pulse->feed_once(std::vector<char>(16'000 * 2 * 3 / 10, 0));
  pulse->feed_speech(true);
  player_ = pulse->play(pulse->write_tone(440.0, 0.5, 120.0, "tone.raw"), "t_out", "music");
  auto started = program->home().invoke("start_capture", kDevices, 60s);
  ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  ASSERT_TRUE(wait_for([&] { return frames_of("M", 0).size() >= 30 && frames_of("K", 0).size() >= 30 && has_words("M") && has_words("K"); }))
      << relay_sessions().dump() << log_text();

  // Both sockets die mid-speech; reconnects are refused for about 2 s.
  program->backend.control("stt/refuse", Json{{"status", 503}, {"for_ms", 2000}});
  std::map<std::string, std::string> killed;
  for (const std::string channel : {"M", "K"}) {
    const auto answer = program->backend.control("stt/kill", Json{{"channel", channel}});
    ASSERT_TRUE(answer.contains("attempt_id")) << answer.dump();
    killed[channel] = answer["attempt_id"].get<std::string>();
  }

  // The next streams catch up on the held audio (at twice real time) and
  // stream on live for a few seconds.
  const auto caught_up = [&](const std::string& channel) {
    const auto before = frames_of(channel, 0);
    const auto after = frames_of(channel, 1);
    return !before.empty() && !after.empty() && end_of(after.back()) >= end_of(before.back()) + 5'000;
  };
  ASSERT_TRUE(wait_for([&] { return caught_up("M") && caught_up("K") && warned_unprocessed("M") && warned_unprocessed("K"); }, 90s))
      << relay_sessions().dump() << Json(events("transcript-recovery-warning")).dump() << log_text();
  std::size_t refused = 0;
  for (const auto& upgrade : program->backend.requests("/api/stt", false)) refused += upgrade["status"] == 503;
  EXPECT_GE(refused, 1u) << "the reconnects met the refusal";

  for (const std::string channel : {"M", "K"}) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(relay_sessions(channel).size(), 2u) << "one new stream, no other";
    const auto before = frames_of(channel, 0);
    const auto after = frames_of(channel, 1);
    // Both channels' capture clocks are slewed, never jumped: each stream's
    // frames follow one another without a hole or an overlap.
    EXPECT_EQ(offset_breaks(before), std::vector<std::string>{});
    EXPECT_EQ(offset_breaks(after), std::vector<std::string>{}) << "every frame captured after the failure, in order";
    // What the relay never got lies between the killed stream's last frame
    // and the next stream's first: within the audio announced as unprocessed.
    const auto unprocessed = *warned_unprocessed(channel);
    const auto missing = offset_of(after.front()) - end_of(before.back());
    EXPECT_GE(missing, -1) << "no audio sent twice";
    EXPECT_LE(missing, unprocessed);
    EXPECT_GE(unprocessed, kLagMs) << "at least what the relay had not processed at the kill";
  }

  // The stop drains both streams, confirms the killed attempts and reports
  // the transcript saved.
  auto stopped = program->home().invoke("stop_capture", Json::object(), 90s);
  ASSERT_EQ(stopped["ok"], true) << stopped.dump() << log_text();
  EXPECT_EQ(stopped["value"], kRelayReliabilityProgramIdle);
  for (const std::string channel : {"M", "K"}) {
    SCOPED_TRACE(channel);
    const auto last = relay_sessions(channel).back();
    std::vector<std::string> texts;
    for (const auto& message : last["messages"])
      if (message["kind"] == "text") texts.push_back(message["text"].get<std::string>());
    EXPECT_EQ(texts, std::vector<std::string>{"InputAudioEnd"});
    EXPECT_TRUE(logged_line("stt_eos outcome=ack", "speaker=" + channel)) << "the relay's \"finished\" acknowledged the drain";
    EXPECT_FALSE(program->backend.requests("/api/stt/attempts/" + killed[channel], false).empty()) << "the killed attempt confirmed";
  }
  // Every stream was open for seconds: four usage reports, two per channel.
  const auto usage = program->backend.wait_for_requests("/api/usage", 4, 30s);
  std::map<std::string, int> per_speaker;
  for (const auto& report : usage) per_speaker[Json::parse(report["body"].get<std::string>())["speaker"].get<std::string>()] += 1;
  EXPECT_EQ(per_speaker, (std::map<std::string, int>{{"K", 2}, {"M", 2}})) << usage.dump();
}

}  // namespace
}  // namespace briva::meeting::testing
