#include "transcription/tone_shadow_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "audio/speech_queue.hpp"
#include "journal_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "transcription/prestream.hpp"
#include "transcription/relay_readiness.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
constexpr const char* kToken = "tok-secret-123";
constexpr const char* kAppSecret = "app-secret-456";

audio::PcmFrame pcm_frame(Instant at, std::int16_t value, std::optional<bool> voiced, std::int16_t level = 0) {
  audio::PcmFrame frame;
  frame.pcm.resize(1'600);
  for (std::size_t i = 0; i < frame.pcm.size(); i += 2) {
    frame.pcm[i] = static_cast<std::uint8_t>(value & 0xFF);
    frame.pcm[i + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  }
  frame.captured_at = at;
  frame.level = level;
  frame.voiced = voiced;
  return frame;
}

// A session against the fake backend's relay, on its own runtime thread.
class ToneShadowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { logs.clear(); }
  void TearDown() override {
    feed_tx.reset();
    if (started_) wait_until([&] { return finished(); }, 20s);
    work_.reset();
    ioc_.stop();
    if (runner_.joinable()) runner_.join();
  }

  SessionServices services() {
    SessionServices s;
    s.backend_base_url = [url = backend.base_url() + "/"] { return url; };
    s.app_secret = [] { return std::optional<std::string>(kAppSecret); };
    s.access_token = []() -> shell::Task<account::AccessTokenResult> { co_return account::AccessTokenResult(std::string(kToken)); };
    s.open_journal = [this](const std::string&) -> Result<history::RecoveryJournalHandle> {
      if (journal_failure) return err(*journal_failure);
      return journal.handle;
    };
    s.connect = [](boost::asio::any_io_executor strand, std::string url, std::vector<net::WsHeader> headers,
                   std::chrono::steady_clock::duration limit) {
      return net::connect_websocket(std::move(strand), std::move(url), std::move(headers), limit);
    };
    s.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
    };
    s.reconnect_notice = [this](SttChannel channel, bool reconnecting) {
      std::lock_guard lock(mutex_);
      notices_.emplace_back(channel, reconnecting);
    };
    s.capture_origin = [this] { return std::optional<CaptureOrigin>(CaptureOrigin{origin, 5'000}); };
    return s;
  }

  void start(SttChannel channel, std::optional<std::string> meeting = std::string(kMeeting), SessionServices s = {}) {
    if (!s.connect) s = services();
    auto [tx, rx] = audio::make_speech_queue();
    feed_tx = std::move(tx);
    SessionInputs inputs;
    inputs.channel = channel;
    inputs.language_hints = "ru,en";
    inputs.feed = std::move(rx);
    inputs.stt_ready = std::make_shared<std::atomic<records::ChannelMask>>(0);
    stt_ready = inputs.stt_ready;
    inputs.await_relay_meeting = [meeting]() -> shell::Task<std::optional<std::string>> { co_return meeting; };
    started_ = true;
    boost::asio::co_spawn(boost::asio::make_strand(ioc_), run_tone_shadow_session(std::move(inputs), std::move(s)),
                          [this](std::exception_ptr failure, SessionResult result) {
                            std::lock_guard lock(mutex_);
                            if (failure) result = SessionError::plain("the session threw");
                            result_ = std::move(result);
                            done_ = true;
                          });
    runner_ = std::thread([this] { ioc_.run(); });
  }

  // Frames of 50 ms each, dated on from `next_at`.
  void speak(int frames, std::int16_t value) {
    for (int i = 0; i < frames; ++i) {
      ASSERT_FALSE(feed_tx.try_send(pcm_frame(next_at, value, value != 0)));
      next_at += 50ms;
    }
  }

  template <class Predicate>
  bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (!predicate()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  SessionResult result() {
    std::lock_guard lock(mutex_);
    return result_;
  }
  std::vector<json> deltas() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [name, payload] : events_)
      if (name == "tone-transcript-delta") out.push_back(payload);
    return out;
  }
  std::vector<std::pair<SttChannel, bool>> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  bool has_token(const std::string& text, std::uint64_t session_seq = 0) {
    for (const auto& delta : deltas()) {
      if (session_seq != 0 && delta["session_seq"] != session_seq) continue;
      for (const auto& token : delta["tokens"])
        if (token.value("text", "") == text) return true;
    }
    return false;
  }
  json relay_sessions() { return backend.control("stt/sessions"); }

  test::FakeBackend backend;
  TempJournal journal;
  std::optional<std::string> journal_failure;
  Sender<audio::SttAudioItem> feed_tx;
  records::SharedChannelMask stt_ready;
  const Instant origin = Clock::now();
  Instant next_at = origin + 2s;
  testing::LogRecorder& logs = testing::LogRecorder::installed();

 private:
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{ioc_.get_executor()};
  std::thread runner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::pair<SttChannel, bool>> notices_;
  SessionResult result_;
  bool done_ = false;
  bool started_ = false;
};

TEST_F(ToneShadowSessionTest, StreamsSpeechIntoDeltasAndTheJournalThenEndsWithTheFeed) {
  start(SttChannel::M);
  speak(12, 3000);
  speak(14, 0);
  ASSERT_TRUE(wait_until([&] { return has_token("<end>"); })) << ::testing::PrintToString([&] { std::vector<std::string> d; for (auto& x : deltas()) d.push_back(x["tokens"].dump() + std::to_string(x["total_audio_proc_ms"].get<int>())); return d; }()) << relay_sessions()[0]["messages"].size() << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(has_token("hello"));
  EXPECT_EQ(stt_ready->load(), records::kChannelM);

  auto sessions = relay_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& query = sessions[0]["query"];
  EXPECT_EQ(query["speaker"], "M");
  EXPECT_EQ(query["meeting_id"], kMeeting);
  EXPECT_EQ(query["languages"], "ru,en");
  EXPECT_EQ(query["timeline"], "capture-v2");
  EXPECT_FALSE(query.contains("replay_of"));
  EXPECT_NE(query["attempt_id"], query["capture_generation"]);
  EXPECT_EQ(sessions[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(sessions[0]["headers"]["x-app-secret"], kAppSecret);
  std::uint64_t last = 0;
  int binaries = 0;
  for (const auto& message : sessions[0]["messages"]) {
    if (message["kind"] != "binary") continue;
    ++binaries;
    EXPECT_EQ(message["length"], 1'600);
    EXPECT_GT(message["offset_ms"].get<std::uint64_t>(), last);
    last = message["offset_ms"].get<std::uint64_t>();
  }
  EXPECT_EQ(binaries, 26);
  EXPECT_EQ(last, 5'000u + 2'000u + 25 * 50u) << "recording offset + time since the capture start";

  EXPECT_FALSE(journal.frames().empty());
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kAppSecret), std::string::npos) << line;
  }

  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_TRUE(logs.has(log::Level::Info, "stt_phase channel_start"));
  EXPECT_EQ(logs.field("stt_phase channel_start", "mode"), "relay");
  EXPECT_EQ(logs.count_containing(log::Level::Info, "stt_phase provider_ws_open"), 1u);
}

TEST_F(ToneShadowSessionTest, AKilledSocketReconnectsWithANewAttemptAndTheNextSessionSeq) {
  start(SttChannel::K);
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return has_token("hello"); }));
  backend.control("stt/kill", json{{"channel", "K"}});
  // The next stream opens with the next audio.
  speak(8, 3000);
  speak(14, 0);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 2; }));
  ASSERT_TRUE(wait_until([&] { return has_token("<end>", 2); })) << deltas().size();
  auto sessions = relay_sessions();
  EXPECT_NE(sessions[0]["query"]["attempt_id"], sessions[1]["query"]["attempt_id"]);
  EXPECT_EQ(sessions[0]["query"]["capture_generation"], sessions[1]["query"]["capture_generation"]);
  EXPECT_EQ(sessions[1]["query"]["diarization"], "macos-v1");
  auto seen = notices();
  // Connected, first tokens (both: no notice), the back-off (reconnecting),
  // connected again (recovered).
  const std::vector<std::pair<SttChannel, bool>> expected{
      {SttChannel::K, false}, {SttChannel::K, false}, {SttChannel::K, true}, {SttChannel::K, false}};
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 4), expected);

  // The killed stream's transcript was never acknowledged as saved.
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kUnacknowledgedStream);
}

TEST_F(ToneShadowSessionTest, RefusedUpgradesRetryOrEndTheSession) {
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1}});
  start(SttChannel::M);
  speak(4, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  auto upgrades = backend.requests("/api/stt");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[0]["status"], 503);
  EXPECT_NE(upgrades[0]["query"]["attempt_id"], upgrades[1]["query"]["attempt_id"]);
  EXPECT_TRUE(logs.has(log::Level::Warn, "tone-shadow selected transport connect failed"));
}

TEST_F(ToneShadowSessionTest, ATransientTokenFailureIsRetriedNotSentUnauthenticated) {
  // Transient once, then a token: no unauthenticated upgrade goes out.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto s = services();
  s.access_token = [calls]() -> shell::Task<account::AccessTokenResult> {
    if (calls->fetch_add(1) == 0) co_return account::TokenFailure::make_transient("refresh failed: refresh request: timeout");
    co_return account::AccessTokenResult(std::string(kToken));
  };
  start(SttChannel::M, std::string(kMeeting), s);
  speak(4, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  EXPECT_EQ(calls->load(), 2);
  auto upgrades = backend.requests("/api/stt");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_TRUE(logs.has(log::Level::Warn, "tone-shadow access token unavailable; retrying"));
  EXPECT_FALSE(notices().empty()) << "the back-off raised the reconnect notice";
  EXPECT_FALSE(finished());
}

TEST_F(ToneShadowSessionTest, ASignedOutUserConnectsWithoutAuthorization) {
  auto s = services();
  s.access_token = []() -> shell::Task<account::AccessTokenResult> {
    co_return account::TokenFailure::make_invalid("not authenticated");
  };
  start(SttChannel::M, std::string(kMeeting), s);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  const auto headers = relay_sessions()[0]["headers"];
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_EQ(headers["x-app-secret"], kAppSecret);
}

TEST_F(ToneShadowSessionTest, AForbiddenUpgradeEndsTheSession) {
  backend.control("stt/refuse", json{{"status", 403}, {"count", 5}});
  start(SttChannel::M);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kTransportRejected);
  EXPECT_EQ(backend.requests("/api/stt").size(), 1u);
}

TEST_F(ToneShadowSessionTest, ARelayClosingWithForbiddenDuringReadinessEndsTheSession) {
  backend.control("stt/script", json{{"channel", "M"}, {"readiness", {{"close", {{"code", 1008}, {"reason", "forbidden"}}}}}});
  start(SttChannel::M);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kRelayRejected);
}

TEST_F(ToneShadowSessionTest, ATranscriptFrameBeforeReadyIsTheFirstFrameHandled) {
  backend.control("stt/script", json{{"channel", "M"}, {"readiness", "transcript-first"}});
  start(SttChannel::M);
  speak(1, 3000);
  ASSERT_TRUE(wait_until([&] { return !deltas().empty(); }));
  const auto first = deltas().front();
  const auto attempt = relay_sessions()[0]["query"]["attempt_id"].get<std::string>();
  std::string compact;
  for (char c : attempt)
    if (c != '-') compact.push_back(c);
  EXPECT_EQ(first["stream_id"], compact);
  EXPECT_EQ(first["total_audio_proc_ms"], 0) << "sent before any audio arrived";
  ASSERT_TRUE(wait_until([&] { return relay_sessions()[0]["messages"].size() == 1; }));
  EXPECT_EQ(relay_sessions()[0]["messages"][0]["offset_ms"], 7'000) << "the frame declared the timeline";
}

TEST_F(ToneShadowSessionTest, ASilentRelayIsAWarningAndAudioGoesWithoutOffsets) {
  backend.control("stt/script", json{{"channel", "M"}, {"readiness", "nothing"}});
  auto s = services();
  s.ready_limit = 300ms;
  start(SttChannel::M, std::string(kMeeting), s);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return !relay_sessions().empty() && relay_sessions()[0]["messages"].size() == 2; }));
  EXPECT_TRUE(logs.has(log::Level::Warn, "relay did not send provider-ready; continuing for backend rollback compatibility"));
  for (const auto& message : relay_sessions()[0]["messages"]) EXPECT_TRUE(message["offset_ms"].is_null());
  EXPECT_EQ(logs.count_containing(log::Level::Info, "stt_recovery reason=ready_timeout"), 1u);
}

TEST_F(ToneShadowSessionTest, AWithdrawnTransportOrAJournalFailureEndsTheSessionAtOnce) {
  start(SttChannel::M, std::nullopt);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kTransportWithdrawn);
  EXPECT_TRUE(backend.requests("/api/stt").empty());
}

TEST_F(ToneShadowSessionTest, AJournalThatCannotOpenEndsTheSessionWithItsError) {
  journal_failure = "recovery session unavailable";
  start(SttChannel::K);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, "recovery session unavailable");
}

TEST_F(ToneShadowSessionTest, AFeedEndingBeforeAudioOpensNoStream) {
  start(SttChannel::M);
  speak(0, 0);
  ASSERT_FALSE(feed_tx.try_send(audio::PcmFrame{}));
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_TRUE(logs.has(log::Level::Info, "tone-shadow pipeline closed before new audio"));
  EXPECT_TRUE(backend.requests("/api/stt").empty());
}

TEST(PrestreamTest, WakeRules) {
  const Instant at{};
  struct Case {
    SttChannel channel;
    audio::PcmFrame frame;
    bool wakes;
  };
  const Case cases[] = {
      {SttChannel::K, pcm_frame(at, 1, false), true},
      {SttChannel::K, pcm_frame(at, 0, false, 900), false},
      {SttChannel::M, pcm_frame(at, 1, false), false},
      {SttChannel::M, pcm_frame(at, 1, false, 600), true},
      {SttChannel::M, pcm_frame(at, 1, false, 599), false},
      {SttChannel::M, pcm_frame(at, 0, true), true},
      {SttChannel::M, pcm_frame(at, 1, std::nullopt, 600), true},
  };
  for (const auto& c : cases) EXPECT_EQ(wakes_session(c.frame, c.channel, 600), c.wakes);
  EXPECT_EQ(clamp_resume_peak(40'000), 32'767);
  EXPECT_EQ(clamp_resume_peak(600), 600);
}

TEST(PrestreamTest, SleepingHoldsAboutHalfASecondAndKnowsQuietBytes) {
  std::vector<audio::PcmFrame> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(pcm_frame(Instant{} + i * 50ms, 0, false));
  trim_prestream(frames);
  EXPECT_EQ(frames.size(), 10u) << "16,000 bytes";
  EXPECT_EQ(frames.front().captured_at, Instant{} + 100ms);
  EXPECT_FALSE(holds_nonzero_byte(frames));
  frames.back().pcm[7] = 1;
  EXPECT_TRUE(holds_nonzero_byte(frames));
  std::vector<audio::PcmFrame> one{pcm_frame(Instant{}, 0, false)};
  one[0].pcm.resize(40'000);
  trim_prestream(one);
  EXPECT_EQ(one.size(), 1u) << "the newest frame always stays";
}

}  // namespace
}  // namespace briva::transcription
