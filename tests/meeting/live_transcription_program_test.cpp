// Live transcription end to end: the signed-in program captures speech on
// the pipe microphone (M) and a tone played into the null output (K),
// streams both through the fake backend's relay, and the transcript comes
// back to a listening page and into the meeting's journal.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/env.hpp"
#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kRestartText = "Транскрипт остановился. Перезапустите запись, чтобы не потерять разговор.";

class LiveTranscription : public CaptureProgram {
 protected:
  // Speech on M, a tone on K, then the capture started.
  void start_speaking(double tone_seconds = 60.0) {
    pulse->feed_speech(true);
    player_ = pulse->play(pulse->write_tone(440.0, 0.5, tone_seconds, "tone.raw"), "t_out", "music");
    auto started = program->home().invoke("start_capture", kDevices, 60s);
    ASSERT_EQ(started["ok"], true) << started.dump() << log_text();
  }
  // Deltas of one channel (and stream number, when given) that carry a word.
  std::vector<Json> word_deltas(const std::string& channel, std::uint64_t session_seq = 0) const {
    std::vector<Json> out;
    for (const auto& delta : events("tone-transcript-delta")) {
      if (delta["channel"] != channel || (session_seq != 0 && delta["session_seq"] != session_seq)) continue;
      for (const auto& token : delta["tokens"]) {
        const auto text = token.value("text", "");
        if (!text.empty() && text != "<end>" && text != "<fin>") {
          out.push_back(delta);
          break;
        }
      }
    }
    return out;
  }
  std::size_t binaries_of(const std::string& channel) const {
    std::size_t count = 0;
    for (const auto& session : relay_sessions(channel)) count += binaries(session).size();
    return count;
  }

  std::unique_ptr<audio::test::BackgroundProcess> player_;
};

TEST_F(LiveTranscription, BothChannelsStreamThroughTheRelayToThePageAndTheJournalAndAKilledSocketReconnects) {
  launch();
  start_speaking();
  ASSERT_TRUE(wait_for([&] { return binaries_of("M") >= 20 && binaries_of("K") >= 20 && !word_deltas("M").empty() && !word_deltas("K").empty(); }))
      << relay_sessions().dump() << log_text();

  // Each channel's upgrade: its query and both credentials.
  for (const std::string channel : {"M", "K"}) {
    const auto sessions = relay_sessions(channel);
    ASSERT_EQ(sessions.size(), 1u) << channel;
    const auto& query = sessions[0]["query"];
    EXPECT_EQ(query["speaker"], channel);
    EXPECT_EQ(query["meeting_id"], kMeeting);
    EXPECT_EQ(query["languages"], "en");
    EXPECT_EQ(query["timeline"], "capture-v2");
    EXPECT_EQ(query.contains("diarization"), channel == "K");
    EXPECT_EQ(sessions[0]["headers"]["authorization"], "Bearer " + std::string(test::SignedInProgram::kAccessToken));
    EXPECT_EQ(sessions[0]["headers"]["x-app-secret"], test::SignedInProgram::kSecret);
    // Frames arrive in capture order.
    std::optional<std::uint64_t> last;
    for (const auto& message : binaries(sessions[0])) {
      ASSERT_TRUE(message["offset_ms"].is_number()) << message.dump();
      const auto offset = message["offset_ms"].get<std::uint64_t>();
      if (last) {
        EXPECT_GT(offset, *last) << channel;
      }
      last = offset;
    }
  }
  EXPECT_EQ(word_deltas("M").front()["session_seq"], 1);

  // M's socket dies mid-speech: a new attempt, the next stream number and
  // the reconnect notice raised, then cleared.
  const auto killed = program->backend.control("stt/kill", Json{{"channel", "M"}});
  const auto first_attempt = relay_sessions("M")[0]["query"]["attempt_id"];
  ASSERT_EQ(killed["attempt_id"], first_attempt);
  ASSERT_TRUE(wait_for([&] { return relay_sessions("M").size() == 2 && !word_deltas("M", 2).empty(); })) << log_text();
  EXPECT_NE(relay_sessions("M")[1]["query"]["attempt_id"], first_attempt);
  EXPECT_EQ(relay_sessions("M")[1]["query"]["capture_generation"], relay_sessions("M")[0]["query"]["capture_generation"]);
  ASSERT_TRUE(wait_for([&] { return saw_issue("stt_reconnecting") && statuses().back()["issue_code"].is_null(); })) << Json(statuses()).dump();
  EXPECT_EQ(statuses().back()["running"], true);
  EXPECT_EQ(relay_sessions("K").size(), 1u) << "K streams on undisturbed";

  // The relay's frames are in the meeting's journal, for both channels (read
  // before the stop, whose recovery may finish the meeting and remove it).
  std::set<std::string> journalled;
  for (const auto& record : journal_records())
    if (record.value("type", "") == "frame") journalled.insert(record.value("channel", ""));
  EXPECT_EQ(journalled, (std::set<std::string>{"M", "K"}));

  // The killed stream was never acknowledged as saved: the stop says so
  // unless its attempt was confirmed since; either way the capture ends.
  auto stopped = program->home().invoke("stop_capture", Json::object(), 60s);
  if (stopped["ok"] != true) {
    EXPECT_EQ(stopped["error"], "transcript persistence was not acknowledged") << stopped.dump();
  }
  EXPECT_EQ(program->home().invoke("get_status", Json::object())["value"]["running"], false);

  // Neither credential reaches a log line, here or at the log sink.
  auto logs = log_text();
  for (const auto& shipped : program->backend.requests("/api/logs")) logs += shipped.value("body", "");
  EXPECT_NE(logs.find("tone-shadow connected"), std::string::npos) << "the session logged";
  for (std::string_view secret : {test::SignedInProgram::kAccessToken, test::SignedInProgram::kSecret})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(LiveTranscription, AForbiddenUpgradeEndsTheCaptureWithTheRestartText) {
  launch();
  program->backend.control("stt/refuse", Json{{"status", 403}, {"count", 10}});
  start_speaking();
  ASSERT_TRUE(wait_for([&] { return saw_issue("stt_persistence_failed"); })) << Json(statuses()).dump() << log_text();
  const auto status = statuses().back();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["issue_code"], "stt_persistence_failed");
  EXPECT_EQ(status["error"], kRestartText);
  EXPECT_TRUE(relay_sessions().empty());
  const auto upgrades = program->backend.requests("/api/stt");
  ASSERT_FALSE(upgrades.empty());
  EXPECT_EQ(upgrades[0]["status"], 403);
}

}  // namespace
}  // namespace briva::meeting::testing
