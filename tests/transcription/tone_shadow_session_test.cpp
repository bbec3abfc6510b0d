/*
 * Drives tone-shadow sessions against a fake backend and checks what reaches the relay, the
 * journal, the log and the session's result. The test thread feeds PCM frames into a speech queue
 * while the session runs on the fixture's io_context thread; callbacks record events, notices and
 * back-offs under one mutex, and the tests poll those records and the backend. Relay faults are
 * scripted through backend.control, and resetting feed_tx plays the end of the capture. The last
 * tests call the usage and prestream functions directly, with no session.
 */
#include "transcription/tone_shadow_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "audio/speech_queue.hpp"
#include "base/single_broadcast.hpp"
#include "base/write_once_cell.hpp"
#include "journal_fixture.hpp"
#include "meeting/manual_task_clock.hpp"
#include "relay_services.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "transcription/backend_requests.hpp"
#include "transcription/prestream.hpp"
#include "transcription/stream_end.hpp"
#include "transcription/relay_readiness.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kToneShadowSessionMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
constexpr const char* kToken = kRelayToken;
constexpr const char* kAppSecret = kRelayAppSecret;

// Builds a frame of one repeated 16-bit sample, low byte first: 3000 is 0x0BB8, stored as B8 0B.
// The 1,600 bytes are 800 samples, 50 ms of 16 kHz mono. level and voiced are set apart from the
// samples, so a frame can hold silent bytes and still claim a high level or voice.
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

// The relay socket of a test: the real one, except that the socket dies
// during the first binary send larger than `bytes` (as when the relay's
// connection resets mid-message): that send fails, nothing of it arrives.
class SocketDyingMidSend final : public net::WebSocketClient {
 public:
  SocketDyingMidSend(std::shared_ptr<net::WebSocketClient> inner, std::size_t bytes, std::shared_ptr<std::atomic<bool>> died)
      : inner_(std::move(inner)), bytes_(bytes), died_(std::move(died)) {}
  shell::Task<Status> send_text(std::string text) override { return inner_->send_text(std::move(text)); }
  shell::Task<Status> send_binary(std::vector<std::uint8_t> bytes) override {
    // The size is tested first, so small sends leave the flag alone. exchange returns the old
    // value: the first large send finds false and fails, and later ones pass, also on the next
    // socket, because the wrappers of one test share the flag.
    if (bytes.size() > bytes_ && !died_->exchange(true)) {
      inner_->abort();
      co_return err("Connection reset by peer");
    }
    co_return co_await inner_->send_binary(std::move(bytes));
  }
  shell::Task<Status> ping() override { return inner_->ping(); }
  shell::Task<net::WsIncoming> receive() override { return inner_->receive(); }
  shell::Task<void> close() override { return inner_->close(); }
  void abort() override { inner_->abort(); }

 private:
  std::shared_ptr<net::WebSocketClient> inner_;
  std::size_t bytes_;
  std::shared_ptr<std::atomic<bool>> died_;
};

// A session against the fake backend's relay, on its own runtime thread.
class ToneShadowSessionTest : public ::testing::Test {
 protected:
  // logs refers to an installed recorder that this fixture does not own, so lines of an earlier
  // test could otherwise be counted here.
  void SetUp() override { logs.clear(); }
  void TearDown() override {
    // The order matters: ending the feed lets the session run out, the wait gives it up to 20 s,
    // and then the loop is stopped and its thread joined. The join must come before the members
    // are destroyed, since the callbacks on that thread hold this.
    feed_tx.reset();
    if (started_) wait_until([&] { return finished(); }, 20s);
    work_.reset();
    ioc_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // The callbacks run on the session's thread, so the events and notices a test reads back are
  // written under the mutex. journal_failure is read there without a lock and must be set before
  // start.
  SessionServices services() {
    SessionServices s = relay_test_services(backend);
    s.open_journal = [this](const std::string&) -> Result<history::RecoveryJournalHandle> {
      if (journal_failure) return err(*journal_failure);
      return journal.handle;
    };
    s.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
    };
    s.reconnect_notice = [this](SttChannel channel, bool reconnecting) {
      std::lock_guard lock(mutex_);
      notices_.emplace_back(channel, reconnecting);
    };
    // The capture start is placed at 5,000 ms, so a frame captured 2 s after origin is sent with
    // offset 7,000.
    s.capture_origin = [this] { return std::optional<CaptureOrigin>(CaptureOrigin{origin, 5'000}); };
    // The token source is copied now, so a test that replaces s.access_token afterwards leaves
    // usage reports with the default one. The report is spawned detached and may still be running
    // when the session has finished.
    s.report_usage = [this, token = s.access_token](UsageReport report) {
      boost::asio::co_spawn(ioc_, report_stt_usage(net::http_client(), token, std::move(report)), boost::asio::detached);
    };
    return s;
  }
  // Back-off sleeps recorded and not waited for.
  void record_backoffs(SessionServices& s) {
    // Returning at once lets refused connects follow each other without real waiting, while the
    // delays the session computed stay readable. It has to be installed before start moves the
    // services into the session.
    s.clock.sleep_for = [this](meeting::Duration delay) -> shell::Task<void> {
      std::lock_guard lock(mutex_);
      backoffs_.push_back(delay);
      co_return;
    };
  }
  std::vector<meeting::Duration> backoffs() {
    std::lock_guard lock(mutex_);
    return backoffs_;
  }

  void start(SttChannel channel, std::optional<std::string> meeting = std::string(kToneShadowSessionMeeting), SessionServices s = {}) {
    SessionInputs inputs;
    inputs.await_relay_meeting = [meeting]() -> shell::Task<std::optional<std::string>> { co_return meeting; };
    start_with(channel, std::move(inputs), std::move(s));
  }
  // With the capture's own transport channel and meeting cell.
  void start_with(SttChannel channel, SessionInputs inputs, SessionServices s = {}) {
    // An empty connect marks services that were not supplied; a test that changes one service
    // starts from services() and passes the whole set.
    if (!s.connect) s = services();
    auto [tx, rx] = audio::make_speech_queue();
    feed_tx = std::move(tx);
    inputs.channel = channel;
    inputs.language_hints = "ru,en";
    inputs.feed = std::move(rx);
    inputs.stt_ready = std::make_shared<std::atomic<records::ChannelMask>>(0);
    stt_ready = inputs.stt_ready;
    started_ = true;
    boost::asio::co_spawn(boost::asio::make_strand(ioc_), run_tone_shadow_session(std::move(inputs), std::move(s)),
                          [this](std::exception_ptr failure, SessionResult result) {
                            // An exception is turned into a plain error so a test sees a failed
                            // result. result_ and done_ change under one lock, so once finished()
                            // returns true, result() has the final value.
                            std::lock_guard lock(mutex_);
                            if (failure) result = SessionError::plain("the session threw");
                            result_ = std::move(result);
                            done_ = true;
                          });
    // The session is queued on its strand before this thread starts the loop. start_with can be
    // called once per test: assigning over a thread that is still joinable would terminate the
    // program.
    runner_ = std::thread([this] { ioc_.run(); });
  }

  // Frames of 50 ms each, dated on from `next_at`.
  void speak(int frames, std::int16_t value) {
    for (int i = 0; i < frames; ++i) {
      // try_send yields a value when the queue refuses the frame, so false means accepted. Zero
      // gives silent, unvoiced frames and other values voiced ones.
      ASSERT_FALSE(feed_tx.try_send(pcm_frame(next_at, value, value != 0)));
      next_at += 50ms;
    }
  }
  // Frames of one second each. A session whose buffer ran full may end,
  // dropping its feed, before the last of them: only then is one refused.
  void speak_seconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      auto frame = pcm_frame(next_at, 3000, true);
      frame.pcm.resize(32'000, 0x0B);
      if (feed_tx.try_send(std::move(frame))) {
        // i is the number of frames already accepted, so a refusal is tolerated from the 45th
        // frame on, and then the session must turn out to have ended.
        ASSERT_GE(i, 44) << "refused before 45 s were held";
        ASSERT_TRUE(wait_until([&] { return finished(); }));
        return;
      }
      next_at += 1s;
    }
  }

  // The predicate is tried before the deadline is looked at, then again after each 20 ms pause, so
  // it must bear being repeated. The limit runs on Clock, whatever clock the session was given.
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
  // Ask after finished(): before the end this returns the initial empty value, which looks the
  // same as a session that ended without error.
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
  // session_seq 0 accepts a token from whichever stream; another number limits the search to that
  // stream's deltas, as when a test waits for the end token of stream 2.
  bool has_token(const std::string& text, std::uint64_t session_seq = 0) {
    for (const auto& delta : deltas()) {
      if (session_seq != 0 && delta["session_seq"] != session_seq) continue;
      for (const auto& token : delta["tokens"])
        if (token.value("text", "") == text) return true;
    }
    return false;
  }
  json relay_sessions() { return backend.control("stt/sessions"); }
  // session is a zero-based index into the relay's list, so the second stream is 1 here but 2 as a
  // session_seq. A stream that has not opened yet counts as 0, which lets a test poll before it
  // exists.
  int binaries_sent(std::size_t session) {
    auto sessions = relay_sessions();
    if (sessions.size() <= session) return 0;
    int count = 0;
    for (const auto& message : sessions[session]["messages"]) count += message["kind"] == "binary";
    return count;
  }

  test::FakeBackend backend;
  TempJournal journal;
  std::optional<std::string> journal_failure;
  Sender<audio::SttAudioItem> feed_tx;
  records::SharedChannelMask stt_ready;
  const Instant origin = Clock::now();
  // Frame times come from this field and not from the moment of sending, so expected offsets are
  // exact: with origin at 5,000 ms the first frame has 7,000, and each 50 ms frame adds 50.
  Instant next_at = origin + 2s;
  testing::LogRecorder& logs = testing::LogRecorder::installed();

 private:
  boost::asio::io_context ioc_;
  // Keeps ioc_.run() going when the session has no work left, so a detached usage report can still
  // be carried out. It takes its executor from ioc_, which must be declared first.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{ioc_.get_executor()};
  std::thread runner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::pair<SttChannel, bool>> notices_;
  std::vector<meeting::Duration> backoffs_;
  SessionResult result_;
  bool done_ = false;
  bool started_ = false;
};

TEST_F(ToneShadowSessionTest, StreamsSpeechIntoDeltasAndTheJournalThenEndsWithTheFeed) {
  start(SttChannel::M);
  // Twelve voiced frames and fourteen silent ones make 26 messages, 1.3 s of sound, which the
  // counts and the last offset below rely on.
  speak(12, 3000);
  speak(14, 0);
  ASSERT_TRUE(wait_until([&] { return has_token("<end>"); })) << ::testing::PrintToString([&] { std::vector<std::string> d; for (auto& x : deltas()) d.push_back(x["tokens"].dump() + std::to_string(x["total_audio_proc_ms"].get<int>())); return d; }()) << relay_sessions()[0]["messages"].size() << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(has_token("hello"));
  EXPECT_EQ(stt_ready->load(), records::kChannelM);

  // The frames that waited for the stream are backlog, paced at twice real time.
  ASSERT_TRUE(wait_until([&] { return binaries_sent(0) == 26; }));
  auto sessions = relay_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& query = sessions[0]["query"];
  EXPECT_EQ(query["speaker"], "M");
  EXPECT_EQ(query["meeting_id"], kToneShadowSessionMeeting);
  EXPECT_EQ(query["languages"], "ru,en");
  EXPECT_EQ(query["timeline"], "capture-v2");
  EXPECT_FALSE(query.contains("replay_of"));
  EXPECT_NE(query["attempt_id"], query["capture_generation"]);
  EXPECT_EQ(sessions[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(sessions[0]["headers"]["x-app-secret"], kAppSecret);
  // Starting at 0 lets the first offset, 7,000, pass the strict comparison; after that a repeated
  // or reordered frame fails. The last is 5,000 + 2,000 + 1,250 = 8,250, as the 26th frame lies 25
  // steps after the first.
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
  // The attempt id names one connection and changes on reconnect, while the capture generation
  // stays the same across both.
  EXPECT_EQ(sessions[0]["query"]["capture_generation"], sessions[1]["query"]["capture_generation"]);
  EXPECT_EQ(sessions[1]["query"]["diarization"], "macos-v1");
  auto seen = notices();
  // Connected, first tokens (both: no notice), the back-off (reconnecting),
  // connected again (recovered).
  const std::vector<std::pair<SttChannel, bool>> expected{
      {SttChannel::K, false}, {SttChannel::K, false}, {SttChannel::K, true}, {SttChannel::K, false}};
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 4), expected);

  // The killed attempt's transcript is confirmed through its receipt at the end.
  const auto killed = sessions[0]["query"]["attempt_id"].get<std::string>();
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt) << result()->message;
  EXPECT_EQ(backend.requests("/api/stt/attempts/" + killed).size(), 1u);
  EXPECT_TRUE(logs.has(log::Level::Info, "reconciled previously unacknowledged STT attempts with server receipts"));
  bool input_end = false;
  const auto after = relay_sessions();
  for (const auto& message : after[1]["messages"]) input_end |= message == json{{"kind", "text"}, {"text", "InputAudioEnd"}};
  EXPECT_TRUE(input_end) << "the last stream was drained";
}

// The socket dies while a message is being sent: that send fails, so the
// relay never got the message, and it goes first on the next stream with
// its own capture offset instead of being lost.
TEST_F(ToneShadowSessionTest, AMessageWhoseSendFailedGoesFirstOnTheNextStream) {
  auto s = services();
  record_backoffs(s);
  auto died = std::make_shared<std::atomic<bool>>(false);
  auto connect = s.connect;
  s.connect = [connect, died](boost::asio::any_io_executor strand, std::string url, std::vector<net::WsHeader> headers,
                              std::chrono::steady_clock::duration limit) -> shell::Task<net::WsConnectResult> {
    auto connected = co_await connect(std::move(strand), std::move(url), std::move(headers), limit);
    // The limit of 10,000 lies between the 1,600 bytes of an ordinary frame and the 32,000 of the
    // large one, so the large one hits the dying socket. The shared flag lets the next stream send
    // it.
    if (connected) connected.socket = std::make_shared<SocketDyingMidSend>(std::move(connected.socket), 10'000, died);
    co_return connected;
  };
  start(SttChannel::K, std::string(kToneShadowSessionMeeting), std::move(s));
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return has_token("hello"); }));
  auto large = pcm_frame(next_at, 2000, true);
  large.pcm.resize(32'000, 0x07);
  // Taken before next_at moves on: eight frames of 50 ms put next_at at 2.4 s after origin, so the
  // large frame is due at 7,400 and the frame after it, one second later, at 8,400.
  const auto large_offset = 5'000 + std::chrono::duration_cast<std::chrono::milliseconds>(next_at - origin).count();
  ASSERT_FALSE(feed_tx.try_send(std::move(large)));
  next_at += 1s;
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return binaries_sent(1) >= 2; }, 30s)) << relay_sessions().dump();
  EXPECT_TRUE(logs.has(log::Level::Warn, "tone-shadow send failed"));

  auto sessions = relay_sessions();
  std::vector<json> first_stream, second_stream;
  for (const auto& message : sessions[0]["messages"])
    if (message["kind"] == "binary") first_stream.push_back(message);
  for (const auto& message : sessions[1]["messages"])
    if (message["kind"] == "binary") second_stream.push_back(message);
  for (const auto& message : first_stream) EXPECT_NE(message["length"], 32'000) << "the relay never got it";
  ASSERT_GE(second_stream.size(), 2u);
  EXPECT_EQ(second_stream[0]["length"], 32'000);
  EXPECT_EQ(second_stream[0]["offset_ms"], large_offset);
  EXPECT_EQ(second_stream[1]["offset_ms"], large_offset + 1'000) << "the audio after it follows";
}

TEST_F(ToneShadowSessionTest, AnAttemptTheBackendNeverConfirmsFailsTheEnd) {
  start(SttChannel::K);
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return has_token("hello"); }));
  const auto killed = backend.control("stt/kill", json{{"channel", "K"}})["attempt_id"].get<std::string>();
  // The killed attempt's receipt is kept open for 1,000 polls, far beyond the roughly 50 that one
  // every 100 ms gives in 5 s, so the session runs out of time and must end with an error although
  // a second stream was opened.
  backend.control("stt/attempt", json{{"attempt_id", killed}, {"open_polls", 1000}});
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 2; }));
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kUnacknowledgedStream);
  EXPECT_GT(backend.requests("/api/stt/attempts/" + killed).size(), 5u) << "asked again every 100 ms for 5 s";
}

TEST_F(ToneShadowSessionTest, RefusedUpgradesRetryOrEndTheSession) {
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1}});
  start(SttChannel::M);
  speak(4, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  auto upgrades = backend.requests("/api/stt");
  // requests lists the refused upgrade too, whereas relay_sessions holds the accepted one, hence
  // two here and one there.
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
    // fetch_add returns the old count, so the first call fails and later ones give a token. A
    // transient failure has to lead to a back-off and a new token request before an upgrade goes
    // out.
    if (calls->fetch_add(1) == 0) co_return account::TokenFailure::make_transient("refresh failed: refresh request: timeout");
    co_return account::AccessTokenResult(std::string(kToken));
  };
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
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
    // An invalid result, unlike a transient one, does not hold the connect back: the session goes
    // ahead with the app secret alone.
    co_return account::TokenFailure::make_invalid("not authenticated");
  };
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  const auto headers = relay_sessions()[0]["headers"];
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_EQ(headers["x-app-secret"], kAppSecret);
}

TEST_F(ToneShadowSessionTest, AForbiddenUpgradeEndsTheSession) {
  // Five refusals are ready but one request is expected, which shows that a 403 is not retried as
  // a 503 is.
  backend.control("stt/refuse", json{{"status", 403}, {"count", 5}});
  start(SttChannel::M);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kTransportRejected);
  EXPECT_EQ(backend.requests("/api/stt").size(), 1u);
}

TEST_F(ToneShadowSessionTest, ARelayClosingWithForbiddenDuringReadinessEndsTheSession) {
  // Close code 1008 is the WebSocket policy violation. The refusal comes here as a close frame
  // instead of an HTTP status, and ends with kRelayRejected where the refused upgrade gives
  // kTransportRejected.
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
  // Audio gets its offset, 5,000 + 2,000, even though ready had not come first: a transcript frame
  // that names the timeline is enough.
  EXPECT_EQ(relay_sessions()[0]["messages"][0]["offset_ms"], 7'000) << "the frame declared the timeline";
}

TEST_F(ToneShadowSessionTest, ASilentRelayIsAWarningAndAudioGoesWithoutOffsets) {
  backend.control("stt/script", json{{"channel", "M"}, {"readiness", "nothing"}});
  auto s = services();
  // With no frame to declare a timeline, the session goes on after 300 ms and sends both frames
  // with a null offset, instead of waiting longer or giving up.
  s.ready_limit = 300ms;
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return !relay_sessions().empty() && relay_sessions()[0]["messages"].size() == 2; }));
  EXPECT_TRUE(logs.has(log::Level::Warn, "relay did not send provider-ready; continuing for backend rollback compatibility"));
  const auto sessions = relay_sessions();
  for (const auto& message : sessions[0]["messages"]) EXPECT_TRUE(message["offset_ms"].is_null());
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
  // No frames were spoken; the one item sent is a default frame without PCM bytes. The queue takes
  // it, but it does not count as audio, so no upgrade is requested.
  ASSERT_FALSE(feed_tx.try_send(audio::PcmFrame{}));
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_TRUE(logs.has(log::Level::Info, "tone-shadow pipeline closed before new audio"));
  EXPECT_TRUE(backend.requests("/api/stt").empty());
}

TEST_F(ToneShadowSessionTest, StartupAudioWaitsForTheTransportEvenAfterThePipelineStopped) {
  auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
  SessionInputs inputs;
  inputs.stt_transport = transport_rx;
  inputs.meeting_id_cell = std::make_shared<WriteOnceCell<std::string>>();
  auto cell = inputs.meeting_id_cell;
  start_with(SttChannel::M, std::move(inputs));
  speak(20, 3000);
  speak(14, 0);
  feed_tx.reset();  // the pipeline stops before the bind
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(finished());
  EXPECT_TRUE(backend.requests("/api/stt").empty());
  // The cell is filled before the publish, as the transport's arrival sends the session to read
  // the meeting there. Held by then are 20 + 14 frames of 50 ms, the 1,700 ms in the log.
  cell->set(kToneShadowSessionMeeting);
  transport_tx.publish(audio::SttTransport::Relay);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt) << result()->message;
  EXPECT_EQ(logs.field("tone-shadow transport attached to local startup audio", "buffered_audio_ms"), "1700");
  EXPECT_EQ(binaries_sent(0), 34) << "every frame held before the bind was sent";
}

TEST_F(ToneShadowSessionTest, AWithdrawnTransportEndsTheStartupWait) {
  auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
  SessionInputs inputs;
  inputs.stt_transport = transport_rx;
  inputs.meeting_id_cell = std::make_shared<WriteOnceCell<std::string>>();
  start_with(SttChannel::K, std::move(inputs));
  speak(4, 3000);
  { auto withdrawn = std::move(transport_tx); }
  // The sender was destroyed at the end of that block without publishing, which is how a
  // withdrawal reaches the receiver.
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->message, kTransportWithdrawn);
}

TEST_F(ToneShadowSessionTest, BackOffDoublesUpToItsCapAndRestartsAfterResults) {
  backend.control("stt/refuse", json{{"status", 503}, {"count", 7}});
  auto s = services();
  record_backoffs(s);
  start(SttChannel::K, std::string(kToneShadowSessionMeeting), s);
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return has_token("hello"); }));
  auto delays = backoffs();
  // Seven refusals give seven delays. Doubling from 500 ms gives 0.5, 1, 2, 4 and 8 s, then 16 s,
  // which the cap cuts to 15; the accepted ranges run from half of the step to the whole of it.
  ASSERT_EQ(delays.size(), 7u);
  EXPECT_GE(delays[0], 250ms);
  EXPECT_LE(delays[0], 500ms);
  for (std::size_t i = 5; i < delays.size(); ++i) {
    EXPECT_GE(delays[i], 7'500ms) << i;
    EXPECT_LE(delays[i], 15s) << i;
  }
  // A "soniox" result brought the back-off back to its start.
  backend.control("stt/kill", json{{"channel", "K"}});
  ASSERT_TRUE(wait_until([&] { return backoffs().size() == 8; }));
  EXPECT_LE(backoffs()[7], 500ms);
  EXPECT_GE(backoffs()[7], 250ms);
}

TEST_F(ToneShadowSessionTest, ABackOffCutShortByTheFeedsEndKeepsTheAudioThatCameMeanwhile) {
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1}});
  auto s = services();
  // A back-off of one minute is far longer than the 15 s that wait_until allows, so the test
  // passes only if the feed's end cuts it short.
  s.clock.sleep_for = [](meeting::Duration) { return shell::sleep_for(std::chrono::minutes(1)); };
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
  speak(4, 3000);
  ASSERT_TRUE(wait_until([&] { return backend.requests("/api/stt").size() == 1; }));
  // Sent once the refused request has been seen, these two frames join the first four in the
  // buffer, giving the six messages on the stream that opens.
  speak(2, 3000);
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  EXPECT_EQ(result(), std::nullopt) << result()->message;
  EXPECT_EQ(binaries_sent(0), 6);
}

TEST_F(ToneShadowSessionTest, OnlyOneReconnectIsAllowedAfterTheCaptureStopped) {
  // A hundred refusals outlast the session: one connect fails, one back-off follows, and the
  // single try allowed after the feed's end fails too, giving two requests. Text counts as
  // persisted because no stream had opened and left something unacknowledged.
  backend.control("stt/refuse", json{{"status", 503}, {"count", 100}});
  auto s = services();
  record_backoffs(s);
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
  speak(4, 3000);
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->kind, SessionError::Kind::ReconnectBufferFailure);
  EXPECT_EQ(result()->message, kFinalReconnectFailed);
  EXPECT_TRUE(result()->text_persisted);
  EXPECT_EQ(backoffs().size(), 1u) << "the first back-off went on";
  EXPECT_EQ(backend.requests("/api/stt").size(), 2u);
}

TEST_F(ToneShadowSessionTest, AReconnectLongerThanTheBufferEndsTheSession) {
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1000}});
  start(SttChannel::M);
  // Audio fed before the session has its meeting would fill the startup
  // buffer instead, which ends the session with another message.
  ASSERT_TRUE(wait_until([&] { return logs.has(log::Level::Info, "tone-shadow transport attached to local startup audio"); }));
  // 46 frames dated a second apart are sent without pause, one more than the 45 s the buffer
  // takes, while refusals keep the relay out of reach.
  speak_seconds(46);
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->kind, SessionError::Kind::ReconnectBufferFailure);
  EXPECT_EQ(result()->message, kReconnectBufferFull);
  EXPECT_TRUE(result()->text_persisted) << "nothing earlier was left unacknowledged";
}

TEST_F(ToneShadowSessionTest, AnOverflowAfterAnUnacknowledgedStreamDoesNotClaimTheTextSaved) {
  start(SttChannel::K);
  speak(8, 3000);
  ASSERT_TRUE(wait_until([&] { return has_token("hello"); }));
  // Refusals are set up before the kill; the other way round, the session could reconnect in
  // between and send the audio it is meant to hold.
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1000}});
  backend.control("stt/kill", json{{"channel", "K"}});
  // The audio comes once the session saw the stream end and backs off, so
  // none of it goes into the dead socket: all of it waits in the buffer.
  ASSERT_TRUE(wait_until([&] {
    const auto seen = notices();
    return std::find(seen.begin(), seen.end(), std::pair{SttChannel::K, true}) != seen.end();
  }));
  speak_seconds(46);
  ASSERT_TRUE(wait_until([&] { return finished(); }, 30s));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->kind, SessionError::Kind::ReconnectBufferFailure);
  // The killed stream had produced text that was not acknowledged, so the error must not say it
  // was persisted, unlike the overflow with no earlier stream.
  EXPECT_FALSE(result()->text_persisted);
}

TEST_F(ToneShadowSessionTest, AStalledStreamIsReplayedOnceThenOnlyReported) {
  // With produce off no token arrives, so the session drains the first stream and opens a second
  // that names it in replay_of. Ten frames of 50 ms are the 500 ms of audio held for the replay.
  backend.control("stt/script", json{{"channel", "M"}, {"produce", false}});
  start(SttChannel::M);
  speak(10, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 2; }, 20s));
  EXPECT_EQ(logs.field("stt_initial_token_recovery", "buffered_ms"), "500");
  auto sessions = relay_sessions();
  const auto stalled = sessions[0]["query"]["attempt_id"].get<std::string>();
  EXPECT_EQ(sessions[1]["query"]["replay_of"], stalled);
  bool drained = false;
  for (const auto& message : sessions[0]["messages"]) drained |= message == json{{"kind", "text"}, {"text", "InputAudioEnd"}};
  EXPECT_TRUE(drained);
  // The startup audio goes first on the new stream, in order.
  ASSERT_TRUE(wait_until([&] { return relay_sessions()[1]["messages"].size() >= 10; }));
  std::vector<json> first, replayed;
  const auto streams = relay_sessions();
  for (const auto& message : streams[0]["messages"])
    if (message["kind"] == "binary") first.push_back(message["offset_ms"]);
  for (const auto& message : streams[1]["messages"])
    if (message["kind"] == "binary" && replayed.size() < first.size()) replayed.push_back(message["offset_ms"]);
  EXPECT_EQ(replayed, first);
  // The second stall is only reported, once.
  ASSERT_TRUE(wait_until([&] { return logs.has(log::Level::Error, "stt_initial_token_stalled"); }, 20s));
  // Gives a wrong third stream or second report time to show up, since the absence of both leaves
  // nothing to wait for.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(relay_sessions().size(), 2u);
  EXPECT_EQ(logs.count_containing(log::Level::Error, "stt_initial_token_stalled"), 1u);
  EXPECT_EQ(logs.count_containing(log::Level::Info, "stt_eos outcome=ack"), 1u) << "the stalled stream's drain";
}

// The microphone falls idle after 12 s without voice: the stream drains
// and the session sleeps, holding only the last half second of sound, until
// a voiced frame wakes it; the wake starts from the first back-off again.
TEST_F(ToneShadowSessionTest, AnIdleMicrophoneDrainsSleepsAndWakesOnVoiceWithItsPreRoll) {
  // A provider that says nothing about audio, so no result resets the back-off.
  backend.control("stt/script", json{{"channel", "M"}, {"answer_audio", false}});
  backend.control("stt/refuse", json{{"status", 503}, {"count", 3}});
  auto s = services();
  record_backoffs(s);
  // The idle time is read from this clock, so advance(12s) replaces twelve seconds of waiting; the
  // frames' own dates are not affected.
  auto stream_clock = meeting::testing::ManualTaskClock::make();
  s.stream_clock = stream_clock->clock();
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);

  // Sound without voice opens the first stream and never counts as voice.
  // The rest comes once the stream is open: audio held meanwhile would be
  // paced on the stream's clock.
  const auto quiet = [&] {
    ASSERT_FALSE(feed_tx.try_send(pcm_frame(next_at, 100, false)));
    next_at += 50ms;
  };
  quiet();
  ASSERT_TRUE(wait_until([&] { return binaries_sent(0) == 1; }));
  for (int i = 0; i < 3; ++i) quiet();
  ASSERT_TRUE(wait_until([&] { return binaries_sent(0) == 4; }));
  ASSERT_EQ(backoffs().size(), 3u) << "the back-off grew to 4 s before the stream";

  stream_clock->advance(12s);
  ASSERT_TRUE(wait_until([&] { return logs.has(log::Level::Info, "stt channel idle; draining before sleep"); }));
  ASSERT_TRUE(wait_until([&] {
    const auto sessions = relay_sessions();
    for (const auto& message : sessions[0]["messages"])
      if (message == json{{"kind", "text"}, {"text", "InputAudioEnd"}}) return true;
    return false;
  }));

  // Asleep: twenty quiet frames below the resume peak wake nothing; only the
  // last 16,000 bytes of them are kept. Then a voiced frame wakes it, and the
  // first attempt after the wake is refused.
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1}});
  std::vector<std::uint64_t> quiet_offsets;
  for (int i = 0; i < 20; ++i) {
    // These frames hold nonzero samples, which was enough to open the first stream but is not
    // enough to wake a sleeping microphone channel: that takes voice or a higher level.
    ASSERT_FALSE(feed_tx.try_send(pcm_frame(next_at, 100, false, 100)));
    quiet_offsets.push_back(5'000 + std::chrono::duration_cast<std::chrono::milliseconds>(next_at - origin).count());
    next_at += 50ms;
  }
  const auto voiced_offset = 5'000 + std::chrono::duration_cast<std::chrono::milliseconds>(next_at - origin).count();
  speak(1, 3000);
  ASSERT_TRUE(wait_until([&] { return binaries_sent(1) >= 11; }));

  EXPECT_EQ(relay_sessions().size(), 2u) << "the quiet frames woke no stream";
  std::vector<std::uint64_t> replayed;
  const auto sessions = relay_sessions();
  for (const auto& message : sessions[1]["messages"])
    if (message["kind"] == "binary") replayed.push_back(message["offset_ms"].get<std::uint64_t>());
  // 16,000 bytes are ten frames of 1,600. The four earlier frames put the twenty quiet ones at
  // 7,200 to 8,150, so 7,700 to 8,150 are kept and the voiced frame follows at 8,200.
  std::vector<std::uint64_t> expected(quiet_offsets.end() - 10, quiet_offsets.end());
  expected.push_back(static_cast<std::uint64_t>(voiced_offset));
  EXPECT_EQ(replayed, expected) << "the pre-roll: the last half second of quiet sound, then the voice";

  // Three refusals used up the 0.5, 1 and 2 s steps. Without the restart the fourth delay would
  // come from the 4 s step and last at least 2 s, well outside the range accepted here.
  ASSERT_EQ(backoffs().size(), 4u);
  EXPECT_GE(backoffs()[3], 250ms) << "the back-off started over when the session slept";
  EXPECT_LE(backoffs()[3], 500ms) << "the back-off started over when the session slept";
}

TEST_F(ToneShadowSessionTest, UsageIsReportedForAStreamOpenASecondOrMore) {
  start(SttChannel::M);
  speak(4, 3000);
  ASSERT_TRUE(wait_until([&] { return relay_sessions().size() == 1; }));
  std::this_thread::sleep_for(1100ms);  // the stream's open time is what is reported
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  // The report is spawned detached, so it may arrive after the session has finished and has to be
  // waited for.
  auto usage = backend.wait_for_requests("/api/usage", 1);
  ASSERT_EQ(usage.size(), 1u);
  auto body = json::parse(usage[0]["body"].get<std::string>());
  EXPECT_EQ(body["speaker"], "M");
  // The stream was already open before the 1.1 s sleep, so its time cannot be shorter. The charge
  // is 0.12 per hour: 1.1 s comes to about 0.0000367.
  EXPECT_GE(body["seconds"].get<double>(), 1.1);
  EXPECT_DOUBLE_EQ(body["usd"].get<double>(), body["seconds"].get<double>() / 3600.0 * 0.12);
  EXPECT_EQ(usage[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(usage[0]["headers"]["x-app-secret"], kAppSecret);
  EXPECT_EQ(usage[0]["status"], 204);
}

TEST_F(ToneShadowSessionTest, UsageCountsFromTheSocketsConnectNotFromReadiness) {
  // The relay says nothing while it gets ready; that wait is stream time too.
  backend.control("stt/script", json{{"channel", "M"}, {"readiness", "nothing"}});
  auto s = services();
  // This wait of 1.5 s is itself over the one-second limit for a report, and the feed ends soon
  // after it; counted from readiness, the stream could fall below the limit and go unreported.
  s.ready_limit = 1500ms;
  start(SttChannel::M, std::string(kToneShadowSessionMeeting), s);
  speak(2, 3000);
  ASSERT_TRUE(wait_until([&] { return !relay_sessions().empty() && relay_sessions()[0]["messages"].size() == 2; }));
  feed_tx.reset();
  ASSERT_TRUE(wait_until([&] { return finished(); }));
  auto usage = backend.wait_for_requests("/api/usage", 1);
  ASSERT_EQ(usage.size(), 1u) << "a short stream after a silent readiness is still reported";
  EXPECT_GE(json::parse(usage[0]["body"].get<std::string>())["seconds"].get<double>(), 1.5);
}

TEST(StreamUsageTest, OnlyStreamsOfASecondOrMore) {
  // The limit is inclusive: 900 ms gives no report and exactly 1 s does. A negative time is
  // reported as 0.
  EXPECT_FALSE(stream_usage(900ms, "http://b/", std::nullopt, "M", 5));
  auto report = stream_usage(1s, "http://b/", std::nullopt, "K", -3);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->seconds, 1.0);
  EXPECT_DOUBLE_EQ(report->usd, 0.12 / 3600);
  EXPECT_EQ(report->ts_ms, 0u) << "a clock before 1970";
  EXPECT_EQ(usage_body(*report).dump(), R"({"seconds":1.0,"speaker":"K","ts_ms":0,"usd":3.3333333333333335e-05})");
}

TEST(PrestreamTest, WakeRules) {
  const Instant at{};
  struct Case {
    SttChannel channel;
    audio::PcmFrame frame;
    bool wakes;
  };
  // On K a nonzero byte wakes and the level does not: silent bytes at 900 stay asleep. On M voice
  // or a level of at least 600 wakes, so 599 fails, and an unknown voiced flag falls back on the
  // level.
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
  // Twelve frames of 1,600 bytes make 19,200; dropping the two oldest leaves 16,000, so the front
  // is the third, captured at 100 ms.
  for (int i = 0; i < 12; ++i) frames.push_back(pcm_frame(Instant{} + i * 50ms, 0, false));
  trim_prestream(frames);
  EXPECT_EQ(frames.size(), 10u) << "16,000 bytes";
  EXPECT_EQ(frames.front().captured_at, Instant{} + 100ms);
  EXPECT_FALSE(holds_nonzero_byte(frames));
  // One nonzero byte is enough, here the high byte of the fourth sample in the last frame.
  frames.back().pcm[7] = 1;
  EXPECT_TRUE(holds_nonzero_byte(frames));
  std::vector<audio::PcmFrame> one{pcm_frame(Instant{}, 0, false)};
  one[0].pcm.resize(40'000);
  trim_prestream(one);
  EXPECT_EQ(one.size(), 1u) << "the newest frame always stays";
}

}  // namespace
}  // namespace briva::transcription
