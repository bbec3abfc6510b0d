// The captures against a real sound server (a private PulseAudio started
// per test process): speech from the microphone pipe, a tone and silence
// from an output's monitor, a source that goes away, and a voice stream
// that leaves the user's music alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "audio/capture_timeline.hpp"
#include "audio/device_list.hpp"
#include "audio/loopback_capture.hpp"
#include "audio/mic_capture.hpp"
#include "base/env.hpp"
#include "logging/log.hpp"
#include "pulse_server.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> trims{0};

class TrimCounter final : public log::Layer {
 public:
  void on_event(const log::Event& event) override {
    for (const auto& field : event.fields)
      if (field.name == "overlap_frames") ++trims;
  }
};

class PulseCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The captures' own log lines explain a failure in the test output; a
    // layer counts the overlaps the capture timeline cut away.
    auto stack = log::stack_from_env();
    stack.layers.push_back(std::make_shared<TrimCounter>());
    (void)log::install_default(std::move(stack));
    auto started = test::PulseTestServer::start();
    if (!started) {
      start_error_ = new std::string(started.error());
      return;
    }
    server_ = std::move(started).value().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << "the sound server did not start: " << *start_error_; }

  static CaptureServices services(bool native = true) {
    auto services = system_capture_services();
    if (!native) services.read_env = [](std::string_view) -> std::optional<std::string> { return "off"; };
    return services;
  }

  // Packets received for `span`, then the capture is stopped.
  static std::vector<CapturedPacket> collect(CaptureHandle& handle, Duration span) {
    std::vector<CapturedPacket> got;
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      std::optional<CapturedPacket> packet;
      if (handle.packets.recv_for(20ms, packet) == RecvStatus::Item) got.push_back(std::move(*packet));
    }
    handle.stop.stop();
    return got;
  }

  static double rms(const std::vector<CapturedPacket>& packets) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& packet : packets) {
      for (float x : packet.samples) sum += static_cast<double>(x) * x;
      count += packet.samples.size();
    }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
  }

  // Each packet starts where the previous one ended, give or take the
  // clock's slew, which may pull a continuing packet back by that much.
  static void expect_rising(const std::vector<CapturedPacket>& packets, std::uint32_t rate, std::uint16_t channels) {
    for (std::size_t i = 1; i < packets.size(); ++i) {
      const auto previous_end = packets[i - 1].captured_at + frames_duration(packets[i - 1].samples.size() / channels, rate);
      const auto slew = capture_clock_slew(frames_duration(packets[i].samples.size() / channels, rate));
      ASSERT_GE(packets[i].captured_at, previous_end - slew) << "packet " << i;
    }
  }

  // The block of `pactl list <what>` whose text holds `needle`.
  static std::string block_with(const std::string& listing, const std::string& needle) {
    std::size_t at = listing.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t begin = listing.rfind("\n\n", at);
    const std::size_t end = listing.find("\n\n", at);
    return listing.substr(begin == std::string::npos ? 0 : begin, end == std::string::npos ? std::string::npos : end - begin);
  }

  static test::PulseTestServer* server_;
  static std::string* start_error_;
};

test::PulseTestServer* PulseCapture::server_ = nullptr;
std::string* PulseCapture::start_error_ = nullptr;

TEST_F(PulseCapture, DeviceListShowsDescriptionsAndDefaults) {
  const std::vector<AudioDeviceEntry> expected = {
      {"TestMicrophone", "mic", true}, {"TestOutput", "loopback", true}, {"SecondOutput", "loopback", false}};
  EXPECT_EQ(list_audio_devices(services()), expected);
}

TEST_F(PulseCapture, MicrophoneSpeechHasRisingTimestampsAndSpeechLevel) {
  auto mic = MicCapture::start(services(), std::string("TestMicrophone"), std::string("TestOutput"));
  ASSERT_TRUE(mic) << mic.error();
  // Fed only once the stream exists: speech queued in the pipe before would
  // reach the server as one burst it cannot date.
  server_->feed_speech(true);
  EXPECT_EQ(mic->device_name, "TestMicrophone");
  EXPECT_EQ(mic->sample_rate, 16000U);
  EXPECT_EQ(mic->channels, 1U);
  EXPECT_EQ(mic->native_agc, false);  // a plain source: the pipeline's own gain control runs

  // A voice-communication stream that asks for no server-side echo filter.
  auto outputs = server_->pactl({"list", "source-outputs"});
  ASSERT_TRUE(outputs) << outputs.error();
  const auto ours = block_with(*outputs, "microphone capture");
  EXPECT_NE(ours.find("media.role = \"phone\""), std::string::npos) << *outputs;
  EXPECT_NE(ours.find("filter.suppress = \"echo-cancel\""), std::string::npos) << *outputs;

  auto packets = collect(*mic, 2s);
  server_->feed_speech(false);
  ASSERT_GT(packets.size(), 20U);
  expect_rising(packets, 16000, 1);
  EXPECT_GT(rms(packets), 0.02) << "speech should be well above silence";
  EXPECT_FALSE(mic->lost->wait_for(0ns));
  EXPECT_FALSE(mic->overflow->wait_for(0ns));
}

TEST_F(PulseCapture, LoopbackCapturesTheTonePlayingOnTheOutput) {
  const auto tone = server_->write_tone(440.0, 0.5, 4.0, "tone.raw");
  auto player = server_->play(tone, "t_out", "music");
  auto loopback = LoopbackCapture::start(services(), std::string("TestOutput"));
  ASSERT_TRUE(loopback) << loopback.error();
  EXPECT_EQ(loopback->device_name, "TestOutput");
  EXPECT_EQ(loopback->sample_rate, 48000U);
  EXPECT_EQ(loopback->channels, 2U);
  auto packets = collect(*loopback, 2500ms);
  ASSERT_FALSE(packets.empty());
  expect_rising(packets, 48000, 2);

  // The audible part: left channel of the packets that carry sound.
  std::vector<float> left;
  for (const auto& packet : packets) {
    bool audible = false;
    for (float x : packet.samples) audible = audible || std::fabs(x) > 0.01F;
    if (!audible) continue;
    for (std::size_t i = 0; i < packet.samples.size(); i += 2) left.push_back(packet.samples[i]);
  }
  ASSERT_GT(left.size(), 48000U / 2) << "at least half a second of the tone";
  double sum = 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    sum += static_cast<double>(left[i]) * left[i];
    if (i > 0 && (left[i - 1] < 0.0F) != (left[i] < 0.0F)) ++crossings;
  }
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(left.size())), 0.5 / std::sqrt(2.0), 0.03);
  const double frequency = static_cast<double>(crossings) / 2.0 / (static_cast<double>(left.size()) / 48000.0);
  EXPECT_NEAR(frequency, 440.0, 10.0);
}

// Seconds of a square wave on both channels while the test keeps every
// core busy: every played sample arrives, none is cut as an overlap (the
// buffers of a continuous stream follow each other exactly, whatever the
// server's latency estimate does under load). What a stream's first buffers
// date before its start is cut by design, and the test pipe source's first
// latency estimates are rough: the microphone gets silence first, and cuts
// count from each stream's first packet on.
TEST_F(PulseCapture, ContinuousAudioUnderLoadArrivesWhole) {
  constexpr std::size_t kMicFrames = 16000 * 4;   // 4 s at 16 kHz
  constexpr std::size_t kLoopFrames = 48000 * 4;  // 4 s at 48 kHz
  constexpr std::size_t kMicLeadIn = 16000 * 3 / 10;  // 0.3 s of silence
  std::vector<char> square(kMicLeadIn * 2, 0);
  for (std::size_t i = 0; i < kMicFrames; ++i) {
    const std::int16_t sample = (i / 40) % 2 == 0 ? 16384 : -16384;
    square.push_back(static_cast<char>(sample & 0xFF));
    square.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  const auto played = server_->write_square(kLoopFrames, "square.raw");

  auto mic = MicCapture::start(services(), std::string("TestMicrophone"), std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  auto loopback = LoopbackCapture::start(services(), std::string("TestOutput"));
  ASSERT_TRUE(loopback) << loopback.error();

  std::atomic<bool> loaded{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(2U, std::thread::hardware_concurrency()); ++i)
    load.emplace_back([&loaded] {
      volatile std::uint64_t spin = 0;
      while (loaded) spin = spin + 1;
    });

  // Counts the samples of the square wave (|x| = 0.5) in what arrives.
  std::size_t mic_frames = 0;
  std::size_t loop_frames = 0;
  bool mic_started = false;
  bool loop_started = false;
  std::optional<int> trims_at_start;
  auto drain = [&](CaptureHandle& handle, std::uint16_t channels, std::size_t& counted, bool& started) {
    while (auto packet = handle.packets.try_recv()) {
      started = true;
      if (mic_started && loop_started && !trims_at_start) trims_at_start = trims.load();
      for (std::size_t i = 0; i < packet->samples.size(); i += channels)
        if (std::fabs(packet->samples[i]) > 0.25F) ++counted;
    }
  };
  server_->feed_once(square);
  auto player = server_->play(played, "t_out", "music");
  const auto deadline = Clock::now() + 30s;
  while ((player->running() || !server_->fed_once()) && Clock::now() < deadline) {
    drain(*mic, 1, mic_frames, mic_started);
    drain(*loopback, 2, loop_frames, loop_started);
    std::this_thread::sleep_for(10ms);
  }
  // What the server still holds for us arrives within a second and a half.
  const auto settle = Clock::now() + 1500ms;
  while (Clock::now() < settle) {
    drain(*mic, 1, mic_frames, mic_started);
    drain(*loopback, 2, loop_frames, loop_started);
    std::this_thread::sleep_for(10ms);
  }
  loaded = false;
  for (auto& thread : load) thread.join();
  mic->stop.stop();
  loopback->stop.stop();
  drain(*mic, 1, mic_frames, mic_started);
  drain(*loopback, 2, loop_frames, loop_started);

  ASSERT_FALSE(player->running()) << "the player did not finish";
  ASSERT_TRUE(server_->fed_once()) << "the microphone feed did not finish";
  // Within one packet (10 ms) of what was played.
  EXPECT_NEAR(static_cast<double>(mic_frames), static_cast<double>(kMicFrames), 160.0);
  EXPECT_NEAR(static_cast<double>(loop_frames), static_cast<double>(kLoopFrames), 480.0);
  EXPECT_FALSE(mic->overflow->wait_for(0ns));
  ASSERT_TRUE(trims_at_start) << "a stream delivered nothing";
  EXPECT_EQ(trims.load() - *trims_at_start, 0) << "overlaps were cut from continuous streams";
}

TEST_F(PulseCapture, SilentOutputKeepsTheTimelineMoving) {
  auto loopback = LoopbackCapture::start(services(), std::string("SecondOutput"));
  ASSERT_TRUE(loopback) << loopback.error();
  const auto begin = Clock::now();
  auto packets = collect(*loopback, 2500ms);
  ASSERT_FALSE(packets.empty());
  expect_rising(packets, 48000, 2);
  std::size_t frames = 0;
  for (const auto& packet : packets) {
    for (float x : packet.samples) ASSERT_EQ(x, 0.0F);
    frames += packet.samples.size() / 2;
  }
  // Covered up to at least a second behind now, whatever the server
  // delivered by itself: the filler waits for as long as the server may
  // hold audio for us (one second) before it decides nothing is coming.
  EXPECT_GT(frames, 48000U * 12 / 10);
  EXPECT_GT(packets.back().captured_at, begin);
}

TEST_F(PulseCapture, UnloadingTheSourceRaisesLost) {
  auto loaded = server_->pactl({"load-module", "module-pipe-source", "source_name=t_gone",
                                "file=" + (server_->dir() / "runtime" / "gone.fifo").string(), "format=s16le", "rate=16000",
                                "channels=1", "source_properties=device.description=UnpluggedMic"});
  ASSERT_TRUE(loaded) << loaded.error();
  auto mic = MicCapture::start(services(), std::string("UnpluggedMic"), std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "UnpluggedMic");
  ASSERT_TRUE(server_->pactl({"unload-module", env::trim(*loaded)}));
  EXPECT_TRUE(mic->lost->wait_for(5s));
  std::optional<CapturedPacket> packet;
  while (mic->packets.recv_for(5s, packet) == RecvStatus::Item) {
  }
  mic->stop.stop();
}

TEST_F(PulseCapture, DeviceLayerReachesTheChosenMicrophoneAndReportsLoss) {
  auto mic = MicCapture::start(services(false), std::string("TestMicrophone"), std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  server_->feed_speech(true);
  EXPECT_EQ(mic->device_name, "TestMicrophone");
  EXPECT_FALSE(mic->native_agc.has_value());
  auto packets = collect(*mic, 1500ms);
  server_->feed_speech(false);
  ASSERT_GT(packets.size(), 10U);
  // This path dates buffers as the server reports them, without trimming:
  // neighbours may overlap by the jitter of the latency estimate (a few
  // milliseconds while the stream settles, tens on a loaded machine), and
  // the dates keep pace with the audio they carry.
  std::size_t frames = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) {
      ASSERT_GT(packets[i].captured_at + 10ms, packets[i - 1].captured_at) << "packet " << i;
    }
    if (i + 1 < packets.size()) frames += packets[i].samples.size() / mic->channels;
  }
  const auto dated_span = packets.back().captured_at - packets.front().captured_at;
  const auto audio_span = frames_duration(frames, mic->sample_rate);
  EXPECT_LT(dated_span > audio_span ? dated_span - audio_span : audio_span - dated_span, 60ms);
  EXPECT_GT(rms(packets), 0.02);

  auto loaded = server_->pactl({"load-module", "module-pipe-source", "source_name=t_gone2",
                                "file=" + (server_->dir() / "runtime" / "gone2.fifo").string(), "format=s16le", "rate=16000",
                                "channels=1", "source_properties=device.description=UnpluggedMic2"});
  ASSERT_TRUE(loaded) << loaded.error();
  auto second = MicCapture::start(services(false), std::string("UnpluggedMic2"), std::nullopt);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(server_->pactl({"unload-module", env::trim(*loaded)}));
  EXPECT_TRUE(second->lost->wait_for(5s));
  second->stop.stop();
}

TEST_F(PulseCapture, VoiceStreamLeavesMusicAlone) {
  // A cork module told to react to voice streams of both directions (servers
  // from 17 on honour that for capture streams; 16 reacts to playback only).
  auto cork = server_->pactl({"load-module", "module-role-cork", "global=true"});
  ASSERT_TRUE(cork) << cork.error();
  const auto tone = server_->write_tone(330.0, 0.3, 5.0, "music.raw");
  auto player = server_->play(tone, "t_out", "music");
  std::this_thread::sleep_for(300ms);
  auto mic = MicCapture::start(services(), std::string("TestMicrophone"), std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  std::this_thread::sleep_for(300ms);
  auto inputs = server_->pactl({"list", "sink-inputs"});
  ASSERT_TRUE(inputs) << inputs.error();
  const auto music = block_with(*inputs, "media.role = \"music\"");
  ASSERT_FALSE(music.empty()) << *inputs;
  EXPECT_NE(music.find("Mute: no"), std::string::npos) << music;
  EXPECT_NE(music.find("Corked: no"), std::string::npos) << music;
  mic->stop.stop();
  ASSERT_TRUE(server_->pactl({"unload-module", env::trim(*cork)}));
}

// Columns of each line of a `pactl list … short` listing.
std::vector<std::vector<std::string>> short_listing(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> columns;
    for (std::size_t c = 0; c <= line.size();) {
      const auto tab = line.find('\t', c);
      columns.push_back(line.substr(c, tab == std::string::npos ? std::string::npos : tab - c));
      c = tab == std::string::npos ? line.size() + 1 : tab + 1;
    }
    rows.push_back(std::move(columns));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return rows;
}

TEST_F(PulseCapture, EchoCancelSourcePointsItsReferenceAtTheChosenOutputUntilTheCaptureStops) {
  auto loaded = server_->pactl({"load-module", "module-echo-cancel", "aec_method=webrtc", "source_master=t_mic",
                                "sink_master=t_out", "source_name=t_aec", "sink_name=t_aec_sink",
                                "source_properties=device.description=EchoMic", "sink_properties=device.description=EchoSink"});
  ASSERT_TRUE(loaded) << loaded.error();
  const std::string module = env::trim(*loaded);
  // The output the canceller's playback stream is on (sink name), if any.
  auto canceller_output = [&]() -> std::string {
    auto inputs = server_->pactl({"list", "sink-inputs", "short"});
    auto sinks = server_->pactl({"list", "sinks", "short"});
    if (!inputs || !sinks) return "<pactl failed>";
    std::map<std::string, std::string> sink_names;  // index -> name
    for (const auto& row : short_listing(*sinks))
      if (row.size() > 1) sink_names[row[0]] = row[1];
    // index, sink, client, driver, format
    for (const auto& row : short_listing(*inputs))
      if (row.size() > 3 && row[3] == "module-echo-cancel.c" && sink_names[row[1]] != "t_aec_sink") return sink_names[row[1]];
    return "";
  };
  ASSERT_EQ(canceller_output(), "t_out");

  auto mic = MicCapture::start(services(), std::string("EchoMic"), std::string("SecondOutput"));
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "EchoMic");
  EXPECT_EQ(mic->native_agc, true);  // the canceller's own gain control is on by default
  // The canceller's playback stream now ends on the chosen output ...
  EXPECT_EQ(canceller_output(), "t_out2");

  // ... and goes back to the user's output when the capture stops.
  mic->stop.stop();
  std::optional<CapturedPacket> packet;
  while (mic->packets.recv_for(5s, packet) == RecvStatus::Item) {
  }
  const auto deadline = Clock::now() + 5s;
  while (canceller_output() != "t_out" && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(canceller_output(), "t_out");
  (void)server_->pactl({"unload-module", module});
}

}  // namespace
}  // namespace briva::audio
