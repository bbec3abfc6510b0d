// The chime on a real sound server: played through the device layer's
// output on the output chosen by name, heard on that output's monitor and
// not on the other one, and gone from the server once stopped.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_test_job.hpp"
#include "audio/loopback_capture.hpp"
#include "pulse_server.hpp"
#include "records/app_state.hpp"
#include "support/test_shell.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;

struct Heard {
  double audible_seconds = 0.0;
  double audible_rms = 0.0;  // over the packets that carry sound
};

// The null outputs of the test server hold about two seconds of audio, so
// the monitor is listened to for longer than that.
Heard listen_to(const std::string& output, std::chrono::milliseconds span) {
  Heard heard;
  auto loopback = LoopbackCapture::start(system_capture_services(), output);
  if (!loopback) {
    ADD_FAILURE() << loopback.error();
    return heard;
  }
  double sum = 0.0;
  std::size_t count = 0;
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    std::optional<CapturedPacket> packet;
    if (loopback->packets.recv_for(20ms, packet) != RecvStatus::Item) continue;
    float peak = 0.0F;
    for (float x : packet->samples) peak = std::max(peak, std::fabs(x));
    if (peak < 0.001F) continue;
    for (float x : packet->samples) sum += static_cast<double>(x) * x;
    count += packet->samples.size();
  }
  loopback->stop.stop();
  heard.audible_seconds = static_cast<double>(count) / loopback->channels / loopback->sample_rate;
  heard.audible_rms = count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
  return heard;
}

TEST(ChimeOnTheSoundServer, PlaysOnTheNamedOutputUntilStopped) {
  auto pulse = test::PulseTestServer::start();
  ASSERT_TRUE(pulse) << "the sound server did not start: " << pulse.error();
  auto registry = std::make_shared<records::AppState>();
  auto services = std::make_shared<AudioTestServices>(system_audio_test_services());

  ASSERT_TRUE(run_audio_test_job(registry, std::string("SecondOutput"), true, true, services));
  const auto stop = registry->lock()->signal_stop;
  ASSERT_NE(stop, nullptr);
  auto inputs = (*pulse)->pactl({"list", "sink-inputs"});
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_NE(inputs->find("media.name = \"test sound\""), std::string::npos) << *inputs;

  const Heard second = listen_to("SecondOutput", 3500ms);
  EXPECT_GT(second.audible_seconds, 0.5);
  // Whole notes of a raised-cosine envelope: 0.12 × √(3/8) × √½ ≈ 0.052.
  EXPECT_NEAR(second.audible_rms, 0.052, 0.015);
  EXPECT_EQ(listen_to("TestOutput", 2500ms).audible_seconds, 0.0) << "nothing on the other output";

  stop->store(true);
  EXPECT_TRUE(testing::wait_until([&] { return registry->lock()->signal_stop == nullptr; })) << "the thread gave up its slot";
  inputs = (*pulse)->pactl({"list", "sink-inputs"});
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(inputs->find("test sound"), std::string::npos) << "the stream is gone: " << *inputs;
}

}  // namespace
}  // namespace briva::audio
