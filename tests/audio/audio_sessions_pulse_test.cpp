// The sound server's streams as audio sessions: a recording is a capture
// session of its process, a playback a render session, and a corked
// stream an inactive one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "audio/pulse_server.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace briva::platform {
namespace {

using namespace std::chrono_literals;

// The sessions of one flow that belong to `pid`, polled until `accept` holds.
std::vector<AudioSession> sessions_of(AudioFlow flow, std::uint32_t pid, const std::function<bool(const std::vector<AudioSession>&)>& accept) {
  // After a timeout this holds the last poll's sessions, whether or not accept took them, so
  // callers check the result again.
  std::vector<AudioSession> found;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each poll opens a new source, so no round depends on the state of an earlier one.
    auto source = open_audio_session_source();
    EXPECT_TRUE(source) << source.error();
    // EXPECT does not leave the function, so the error path returns by itself. The empty list may
    // satisfy a caller's check, but the test has already failed.
    if (!source) return {};
    auto all = (*source)->sessions(flow);
    EXPECT_TRUE(all) << all.error();
    if (!all) return {};
    found.clear();
    for (const auto& s : *all)
      if (s.process_id == pid) found.push_back(s);
    if (accept(found)) break;
    std::this_thread::sleep_for(50ms);
  }
  return found;
}

// Exactly one session is required, so a duplicate entry for the process fails as well as a missing
// one.
bool one_active(const std::vector<AudioSession>& s) { return s.size() == 1 && s[0].active; }

// Each test gets its own server. It is a fixture member, so it outlives the processes and
// connections that are local to a test body.
class AudioSessionsOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = audio::test::PulseTestServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  std::unique_ptr<audio::test::PulseTestServer> server_;
};

TEST_F(AudioSessionsOnPulse, ARecordingIsAnActiveCaptureSessionOfItsProcess) {
  // The recorder connects on its own time, which is why its session is polled for rather than read
  // once.
  audio::test::BackgroundProcess recorder({"parecord", "-d", "t_mic", (server_->dir() / "heard.wav").string()});
  const auto pid = static_cast<std::uint32_t>(recorder.pid());
  auto capture = sessions_of(AudioFlow::Capture, pid, one_active);
  ASSERT_TRUE(one_active(capture)) << "no active capture session of " << pid;
  ASSERT_TRUE(capture[0].identifier.has_value());
  EXPECT_FALSE(capture[0].identifier->empty());
  // An empty first poll is accepted at once, so this check comes after the capture session was
  // seen and the process is known to be connected.
  EXPECT_TRUE(sessions_of(AudioFlow::Render, pid, [](auto& s) { return s.empty(); }).empty()) << "it plays nothing";
}

TEST_F(AudioSessionsOnPulse, APlaybackIsARenderSession) {
  auto player = server_->play(server_->write_tone(440, 0.2, 30, "tone.raw"), "t_out", "music");
  const auto pid = static_cast<std::uint32_t>(player->pid());
  EXPECT_TRUE(one_active(sessions_of(AudioFlow::Render, pid, one_active)));
  EXPECT_TRUE(sessions_of(AudioFlow::Capture, pid, [](auto& s) { return s.empty(); }).empty());
}

TEST_F(AudioSessionsOnPulse, ACorkedStreamIsInactiveUntilUncorked) {
  auto connection = pulse::Connection::open();
  ASSERT_TRUE(connection) << connection.error();
  auto& c = **connection;
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_stream* stream = pa_stream_new(c.context(), "corked", &spec, nullptr);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(pa_stream_connect_playback(stream, "t_out", nullptr, PA_STREAM_START_CORKED, nullptr, nullptr), 0);
  // Connecting only sends the request; the stream becomes ready while the connection's loop runs,
  // so the test must drive it.
  ASSERT_TRUE(c.run_until([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; }, std::chrono::steady_clock::now() + 10s,
                          "stream ready"));
  // The stream belongs to the test process itself, so its sessions are looked up under its own
  // pid.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Waits for the count alone, so a session wrongly reported as active ends the wait and fails the
  // check below instead of using up the timeout.
  auto corked = sessions_of(AudioFlow::Render, pid, [](auto& s) { return s.size() == 1; });
  ASSERT_EQ(corked.size(), 1u);
  EXPECT_FALSE(corked[0].active);

  // A cork argument of 0 resumes the stream, and the operation is finished before polling starts.
  ASSERT_TRUE(c.finish(pa_stream_cork(stream, 0, nullptr, nullptr), "uncork"));
  EXPECT_TRUE(one_active(sessions_of(AudioFlow::Render, pid, one_active)));
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace
}  // namespace briva::platform
