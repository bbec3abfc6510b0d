// The microphone and system-audio captures over fake sound systems.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "audio/device_layer_mic.hpp"
#include "audio/device_lookup.hpp"
#include "audio/sample_conversion.hpp"
#include "audio/device_list.hpp"
#include "audio/loopback_capture.hpp"
#include "audio/mic_capture.hpp"
#include "fake_audio.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioEffect;
using platform::AudioEffectKind;
using test::ScriptedBuffer;

// The id is what the defaults and `script()` refer to. The name is what callers pass to `start`
// and what the captures report back as `device_name`.
platform::AudioEndpoint endpoint(const std::string& id, const std::string& name) { return {id, name}; }

// A sound system with two microphones and two outputs.
struct CaptureFixture : ::testing::Test {
  test::FakeServices fakes;
  // A reference to the one installed recorder, not a fresh one for this fixture, so `SetUp` has to
  // clear what earlier tests logged.
  test::LogRecorder& log = test::LogRecorder::installed();

  void SetUp() override {
    log.clear();
    // Both default devices can be told from a mere first entry on the microphone side: the default
    // is the second microphone, so "Built-in Mic" means the default was taken and "USB Mic" means
    // the first in the list was.
    fakes.system->capture = {endpoint("mic.usb", "USB Mic"), endpoint("mic.builtin", "Built-in Mic")};
    fakes.system->render = {endpoint("out.speakers", "Speakers"), endpoint("out.headset", "Headset")};
    fakes.system->default_capture = "mic.builtin";
    fakes.system->default_render = "out.speakers";
    // The device layer has the same names under ids of its own, so `built_for` shows that a name
    // was looked up in this layer and not in the native system.
    fakes.layer->inputs = {{"layer.usb", "USB Mic"}, {"layer.builtin", "Built-in Mic"}};
    fakes.layer->default_input = platform::LayerDevice{"layer.builtin", "Built-in Mic"};
  }

  // A mono float packet at 48 kHz of `frames` frames at the given device
  // position, dated by the counter (which reads 0 when the stream starts).
  static ScriptedBuffer packet(std::uint32_t frames, std::uint64_t position, float value = 0.25F) {
    ScriptedBuffer buffer;
    buffer.frames = frames;
    buffer.data = test::f32_bytes(std::vector<float>(frames, value));
    buffer.position = position;
    // The date is in units of 100 ns and follows from the position. Position 480 gives 480 ×
    // 10,000,000 / 48,000 = 100,000 units, which is 10 ms. Multiplying first keeps the integer
    // division from losing the fraction.
    buffer.time_100ns = position * 10'000'000 / 48000;
    return buffer;
  }

  // Receives until the channel ends (or 5 s pass).
  static std::vector<CapturedPacket> drain(PacketReceiver& packets) {
    // Tests call this after a stop or a failure also to wait for the sending side to go away. The
    // 5 s limit applies to each receive, and running into it returns the same way as an ended
    // channel.
    std::vector<CapturedPacket> got;
    for (;;) {
      std::optional<CapturedPacket> packet;
      if (packets.recv_for(5s, packet) != RecvStatus::Item) return got;
      got.push_back(std::move(*packet));
    }
  }
};

// ---- Environment switch ---------------------------------------------------------

TEST_F(CaptureFixture, EnvironmentSwitchValues) {
  struct Case {
    std::optional<std::string> value;
    bool native;
  };
  // The match ignores case but not spaces: "OFF" and "No" switch native audio off, while "0 " with
  // its trailing space leaves it on. An unset variable or an unlisted word such as "disabled" also
  // leaves it on.
  const Case cases[] = {{std::nullopt, true}, {"OFF", false}, {"0", false},       {"No", false},
                        {"false", false},     {"0 ", true},   {"disabled", true}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(native_audio_enabled(c.value), c.native);
  }
}

TEST_F(CaptureFixture, SwitchedOffMicrophoneUsesTheDeviceLayer) {
  fakes.env[std::string(kNativeAudioSwitch)] = "OFF";
  auto mic = MicCapture::start(fakes.services(), std::string("USB Mic"), std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_TRUE(log.has(log::Level::Warn, "native Windows mic processing disabled by environment"));
  // No endpoint was activated, so the native path was not tried and then given up; it was skipped
  // altogether.
  EXPECT_TRUE(fakes.system->activated.empty());
  EXPECT_EQ(fakes.layer->built_for, "layer.usb");
  EXPECT_EQ(mic->device_name, "USB Mic");
  EXPECT_EQ(mic->sample_rate, 48000U);
  EXPECT_EQ(mic->channels, 2U);
  // Empty means that the state of gain control is not known, which differs from a known `false`.
  EXPECT_FALSE(mic->native_agc.has_value());
  mic->stop.stop();
}

// ---- Native microphone ------------------------------------------------------------

TEST_F(CaptureFixture, NativeMicrophoneReportsEffectsAndPointsEchoCancellation) {
  auto script = fakes.system->script("mic.usb");
  script->mix = platform::MixFormat{platform::SampleKind::Float, 32, 16000, 1};
  // Gain control is listed but turned off. That has to come out as a present `false` in
  // `native_agc`, while the two enabled effects are logged as "true".
  script->effects = std::vector<AudioEffect>{{AudioEffectKind::EchoCancellation, true},
                                             {AudioEffectKind::NoiseSuppression, true},
                                             {AudioEffectKind::GainControl, false}};
  script->echo_control = true;
  auto mic = MicCapture::start(fakes.services(), std::string("USB Mic"), std::string("Headset"));
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "USB Mic");
  EXPECT_EQ(mic->sample_rate, 16000U);
  EXPECT_EQ(mic->channels, 1U);
  // An empty optional does not compare equal to `false`, so this also proves that a value is
  // present.
  EXPECT_EQ(mic->native_agc, false);
  {
    // The script is shared with the running capture, so what it recorded is read under its mutex.
    // The block ends the lock before the capture is stopped.
    std::lock_guard lock(script->mutex);
    EXPECT_TRUE(script->category_set);
    ASSERT_TRUE(script->echo_reference_set);
    // The output was given by name, and the echo reference has to be the endpoint id found for
    // that name.
    EXPECT_EQ(*script->echo_reference_set, "out.headset");
    ASSERT_TRUE(script->initialized_with);
    EXPECT_FALSE(script->initialized_with->loopback);
  }
  EXPECT_TRUE(log.has(log::Level::Info, "Windows native AEC reference configured"));
  mic->stop.stop();
  // No buffers were scripted, so nothing may arrive. Waiting here for the channel to end also
  // keeps the check for the "stopped" message from racing with the thread.
  EXPECT_TRUE(drain(mic->packets).empty());  // the thread has ended
  EXPECT_TRUE(log.has(log::Level::Info, "native Windows microphone stopped"));
  EXPECT_EQ(log.field("native Windows microphone running", "aec"), "true");
  EXPECT_EQ(log.field("native Windows microphone running", "noise_suppression"), "true");
  EXPECT_EQ(log.field("native Windows microphone running", "native_agc"), "false");
}

TEST_F(CaptureFixture, NativeMicrophoneWithoutEchoCancellationOrEffectsList) {
  auto script = fakes.system->script("mic.builtin");
  // Neither failure is fatal. The start still succeeds, the missing effects list is logged at Info
  // and the refused ducking opt-out at Warn.
  script->effects = err("effects manager missing");
  script->ducking = err("ducking refused");
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "Built-in Mic");
  EXPECT_FALSE(mic->native_agc.has_value());
  EXPECT_TRUE(log.has(log::Level::Info, "Windows audio effects list unavailable"));
  EXPECT_TRUE(log.has(log::Level::Warn, "failed to opt out of Windows audio ducking"));
  // Without an effects list there is no sign of echo cancellation, so its setup is not even
  // attempted: neither the success message nor the failure message may appear.
  EXPECT_FALSE(log.has(log::Level::Info, "Windows native AEC reference configured"));
  EXPECT_FALSE(log.has(log::Level::Warn, "Windows native AEC setup failed"));
  std::lock_guard lock(script->mutex);
  EXPECT_FALSE(script->echo_reference_set.has_value());
  mic->stop.stop();
}

TEST_F(CaptureFixture, UnknownMicrophoneAndOutputFallBackToDefaults) {
  auto script = fakes.system->script("mic.builtin");
  // Echo cancellation must be on and controllable here, as otherwise the output name would not be
  // looked up and the second fallback would not happen.
  script->effects = std::vector<AudioEffect>{{AudioEffectKind::EchoCancellation, true}};
  script->echo_control = true;
  auto mic = MicCapture::start(fakes.services(), std::string("Gone Mic"), std::string("Gone Output"));
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "Built-in Mic");
  const auto warnings = log.messages(log::Level::Warn);
  // One warning is for the microphone name and one for the output name; both lookups log the same
  // text.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "WASAPI device not found, falling back to default"), 2);
  {
    std::lock_guard lock(script->mutex);
    ASSERT_TRUE(script->echo_reference_set);
    // The unknown output was replaced by the default render endpoint, and echo cancellation is
    // still configured with it.
    EXPECT_EQ(*script->echo_reference_set, "out.speakers");
  }
  mic->stop.stop();
}

TEST_F(CaptureFixture, WithoutDefaultsTheFirstActiveMicrophoneIsUsed) {
  // With no default endpoint the choice goes to the first entry of the capture list, which `SetUp`
  // made the USB microphone.
  fakes.system->default_capture.reset();
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, "USB Mic");
  mic->stop.stop();
}

TEST_F(CaptureFixture, NativeFailureFallsBackToTheDeviceLayer) {
  // Integer samples of 8 bits are not a format the native path takes. The refusal names kind and
  // width as "Int/8", and the caller still gets a working microphone from the device layer.
  fakes.system->script("mic.builtin")->mix = platform::MixFormat{platform::SampleKind::Int, 8, 48000, 1};
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(log.field("native Windows microphone processing unavailable; falling back to the audio-device layer", "error"),
            "unsupported native mic format: Int/8");
  // The fallback does its own lookup for the default device, hence the layer's id and not
  // "mic.builtin".
  EXPECT_EQ(fakes.layer->built_for, "layer.builtin");
  EXPECT_FALSE(mic->native_agc.has_value());
  mic->stop.stop();
}

TEST_F(CaptureFixture, SixtyFifthPacketOverflowsAndEndsTheNativeThread) {
  auto script = fakes.system->script("mic.builtin");
  script->mix = platform::MixFormat{platform::SampleKind::Float, 32, 48000, 1};
  // Each packet holds 480 frames, or 10 ms at 48 kHz, and starts at the frame where the one before
  // ended, so the capture has no gap or overlap to correct.
  for (std::uint64_t i = 0; i < 65; ++i) script->steps.push_back(packet(480, 480 * i));
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  // Nothing may be received before the overflow is signalled. Draining earlier would free a slot,
  // the last packet could fit, and the overflow would not come.
  ASSERT_TRUE(mic->overflow->wait_for(5s));
  const auto packets = drain(mic->packets);
  // The packets queued before the overflow stay readable; the one that found no room is missing.
  // The drain comes to an end because the native thread stops after an overflow, unlike the device
  // layer, which carries on.
  ASSERT_EQ(packets.size(), kPacketChannelCapacity);
  // Overflow and loss are separate signals: a slow receiver must not look like a vanished device.
  EXPECT_FALSE(mic->lost->wait_for(0ns));
  // Contiguous: each starts where the previous ended.
  for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].captured_at, packets[i - 1].captured_at + 10ms);
  EXPECT_TRUE(log.has(log::Level::Info, "native Windows microphone stopped"));
}

TEST_F(CaptureFixture, ReadFailureGivesLost) {
  auto script = fakes.system->script("mic.builtin");
  script->mix = platform::MixFormat{platform::SampleKind::Float, 32, 48000, 1};
  // One good packet comes before the failure, to show that audio already captured is still
  // delivered when the device goes away.
  script->steps.push_back(packet(480, 0));
  script->steps.push_back(test::ReadFailure{"device invalidated"});
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE(mic->lost->wait_for(5s));
  EXPECT_EQ(drain(mic->packets).size(), 1U);
  EXPECT_FALSE(mic->overflow->wait_for(0ns));
  EXPECT_EQ(log.field("native mic read failed", "error"), "device invalidated");
  std::lock_guard lock(script->mutex);
  // The stream is stopped on the failure path too, not just on a requested stop.
  EXPECT_TRUE(script->stopped);
}

TEST_F(CaptureFixture, FrameQueryFailureGivesLostAndInvalidSizeToo) {
  auto script = fakes.system->script("mic.builtin");
  // This fails when the size of the next packet is asked for, a step before the read that
  // `ReadFailure` breaks. Both end in `lost`, but with different messages.
  script->steps.push_back(test::FrameQueryFailure{"stream ended"});
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE(mic->lost->wait_for(5s));
  EXPECT_TRUE(log.has(log::Level::Warn, "native mic frame query failed"));

  auto second = fakes.system->script("mic.usb");
  ScriptedBuffer short_buffer = packet(480, 0);
  // The helper made 480 × 4 = 1920 bytes. With 100 bytes there is less than one byte per frame, so
  // the size is wrong for whatever format the stream has.
  short_buffer.data.resize(100);  // claims 480 frames, holds fewer bytes
  second->steps.push_back(short_buffer);
  auto usb = MicCapture::start(fakes.services(), std::string("USB Mic"), std::nullopt);
  ASSERT_TRUE(usb) << usb.error();
  ASSERT_TRUE(usb->lost->wait_for(5s));
  EXPECT_EQ(log.field("native mic returned an invalid packet size", "frames_read"), "480");
}

TEST_F(CaptureFixture, DiscontinuityAndTimestampFlagsAreLogged) {
  auto script = fakes.system->script("mic.builtin");
  script->mix = platform::MixFormat{platform::SampleKind::Float, 32, 48000, 1};
  // The same flag is logged differently by position: on a stream's first packet it is an Info
  // message, on a later one a warning. The later packet carries the timestamp flag as well, and
  // both of its warnings are expected.
  auto first = packet(480, 0);
  first.flags.discontinuity = true;
  auto later = packet(480, 480);
  later.flags.discontinuity = true;
  later.flags.timestamp_error = true;
  script->steps = {first, later};
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  std::optional<CapturedPacket> got;
  ASSERT_EQ(mic->packets.recv_for(5s, got), RecvStatus::Item);
  // The second receive overwrites the first packet, so the check below is about the later one.
  // Receiving both before the stop also makes sure that the capture has read both.
  ASSERT_EQ(mic->packets.recv_for(5s, got), RecvStatus::Item);
  EXPECT_TRUE(got->discontinuity);
  mic->stop.stop();
  EXPECT_TRUE(log.has(log::Level::Info, "native mic reported a discontinuity on its first packet"));
  EXPECT_TRUE(log.has(log::Level::Warn, "native mic reported an audio discontinuity; continuing"));
  EXPECT_TRUE(log.has(log::Level::Warn, "native mic reported an unreliable audio timestamp"));
}

// ---- Device layer -----------------------------------------------------------------

TEST_F(CaptureFixture, DeviceLayerFallbacks) {
  fakes.env[std::string(kNativeAudioSwitch)] = "off";
  {
    // The steps of the fallback are tried in turn: an unknown name gives the default input, no
    // default gives the first input, and no inputs at all is an error.
    auto mic = MicCapture::start(fakes.services(), std::string("Gone Mic"), std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(mic->device_name, "Built-in Mic");
    EXPECT_EQ(log.field("mic device not found, falling back to default", "name"), "Gone Mic");
    mic->stop.stop();
  }
  fakes.layer->default_input.reset();
  {
    auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(mic->device_name, "USB Mic");
    EXPECT_TRUE(log.has(log::Level::Warn, "MicCapture::start: no default input device; trying the first input device"));
    mic->stop.stop();
  }
  fakes.layer->inputs.clear();
  // Here even the last resort fails, and the caller gets the fixed `kNoInputDevices` text,
  // whatever name was asked for.
  auto none = MicCapture::start(fakes.services(), std::string("Gone Mic"), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoInputDevices);
  EXPECT_TRUE(log.has(log::Level::Error, "MicCapture::start: no input devices at all (fallback)"));
}

TEST_F(CaptureFixture, DeviceLayerRefusesOtherSampleFormats) {
  fakes.env[std::string(kNativeAudioSwitch)] = "0";
  // The configuration is keyed by the layer's id of the default input, the device that a start
  // without a name picks. The format's own name, "i24", has to reach both the error and the log.
  fakes.layer->configs.emplace("layer.builtin", platform::LayerStreamConfig{48000, 1, platform::LayerSampleFormat::Other, "i24"});
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(), "unsupported mic sample format: i24");
  EXPECT_EQ(log.field("unsupported mic sample format", "other"), "i24");
}

TEST_F(CaptureFixture, DeviceLayerDatesConvertsAndSignals) {
  fakes.env[std::string(kNativeAudioSwitch)] = "no";
  auto mic = MicCapture::start(fakes.services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(mic) << mic.error();
  auto stream = fakes.layer->last_stream;
  ASSERT_TRUE(stream);
  // Plays the part of the sound system calling back with a buffer. The stream's mutex is held
  // during the call, and an `ASSERT` in here leaves just the lambda, not the test.
  auto feed = [&](platform::LayerInputBuffer buffer) {
    std::lock_guard lock(stream->mutex);
    ASSERT_TRUE(stream->on_data);
    stream->on_data(buffer);
  };
  const Instant start = fakes.clock->now();
  // The lowest unsigned sample, 0, has to become -1.0, so unsigned audio is centred before it is
  // scaled.
  const std::uint16_t first[] = {0, 65535};
  // First buffer: called at 1.000 s of the stream clock, captured 20 ms before.
  feed({std::span<const std::uint16_t>(first), 1000ms, 980ms});
  fakes.clock->advance(50ms);
  const std::int16_t second[] = {-32768, 32767};
  feed({std::span<const std::int16_t>(second), 1050ms, 1030ms});
  std::optional<CapturedPacket> got;
  ASSERT_EQ(mic->packets.recv_for(5s, got), RecvStatus::Item);
  // The stream's clock and the program's clock have different origins, so just the age of the
  // buffer is used: 1000 ms − 980 ms = 20 ms before the moment of the call.
  EXPECT_EQ(got->captured_at, start - 20ms);
  EXPECT_FLOAT_EQ(got->samples[0], -1.0F);
  EXPECT_FALSE(got->discontinuity);
  ASSERT_EQ(mic->packets.recv_for(5s, got), RecvStatus::Item);
  // The clock has moved on by 50 ms and the buffer is again 20 ms old, which gives start + 30 ms.
  EXPECT_EQ(got->captured_at, start + 30ms);
  // Signed 32767 has to reach 1.0 within float tolerance. Dividing by 32768 would give about
  // 0.99997 and fail here.
  EXPECT_FLOAT_EQ(got->samples[1], 1.0F);

  // A full channel costs the buffer, gives overflow, and capture goes on.
  const float silence[] = {0.0F, 0.0F};
  // One buffer more than the channel holds is fed while nobody receives, so exactly one is lost.
  for (std::size_t i = 0; i < kPacketChannelCapacity + 1; ++i) feed({std::span<const float>(silence), 1100ms, 1100ms});
  EXPECT_TRUE(mic->overflow->wait_for(0ns));
  EXPECT_FALSE(mic->lost->wait_for(0ns));
  // Empties the channel completely, so that the packet after it can only come from the buffer fed
  // next.
  for (std::size_t i = 0; i < kPacketChannelCapacity; ++i) ASSERT_TRUE(mic->packets.try_recv());
  feed({std::span<const float>(silence), 1200ms, 1200ms});
  EXPECT_TRUE(mic->packets.try_recv());

  {
    // The layer reports a broken stream through this callback, and it has to end in the same
    // `lost` signal that the native thread gives.
    std::lock_guard lock(stream->mutex);
    stream->on_error("device removed");
  }
  EXPECT_TRUE(mic->lost->wait_for(0ns));
  EXPECT_EQ(log.field("mic stream err", "error"), "device removed");

  mic->stop.stop();
  EXPECT_TRUE(drain(mic->packets).empty());  // the stream was dropped, the channel ended
  std::lock_guard lock(stream->mutex);
  EXPECT_TRUE(stream->dropped);
}

// ---- Loopback ---------------------------------------------------------------------

TEST_F(CaptureFixture, LoopbackFallsBackToTheDefaultOutput) {
  // Loopback looks the name up among the outputs, and an unknown one leads to the default output,
  // "out.speakers".
  auto loopback = LoopbackCapture::start(fakes.services(), std::string("Gone Output"));
  ASSERT_TRUE(loopback) << loopback.error();
  EXPECT_EQ(loopback->device_name, "Speakers");
  EXPECT_EQ(log.field("loopback device not found, falling back to default", "name"), "Gone Output");
  auto script = fakes.system->script("out.speakers");
  {
    std::lock_guard lock(script->mutex);
    ASSERT_TRUE(script->initialized_with);
    // The output is opened in loopback mode, and the stream category, which the native microphone
    // does set, is left alone.
    EXPECT_TRUE(script->initialized_with->loopback);
    EXPECT_FALSE(script->category_set);
  }
  loopback->stop.stop();
  // The packets themselves do not matter. The call waits for the channel to end, so that the
  // "stopped" message has been logged by then.
  drain(loopback->packets);
  EXPECT_TRUE(log.has(log::Level::Info, "loopback stopped"));
}

TEST_F(CaptureFixture, LoopbackStartFailures) {
  // The three cases fail at successive stages: finding the output, accepting its mix format, and
  // starting the stream. Each error text names its stage.
  fakes.system->default_render.reset();
  auto no_default = LoopbackCapture::start(fakes.services(), std::nullopt);
  ASSERT_FALSE(no_default);
  EXPECT_EQ(no_default.error(), "default render device: no default endpoint");

  fakes.system->default_render = "out.speakers";
  fakes.system->script("out.speakers")->mix = platform::MixFormat{platform::SampleKind::Int, 8, 48000, 2};
  auto unsupported = LoopbackCapture::start(fakes.services(), std::nullopt);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "unsupported loopback format: Int/8");

  // The headset has a script of its own, so the unsupported format set on the speakers does not
  // get in the way and the start itself is reached.
  fakes.system->script("out.headset")->start = err("device busy");
  auto not_started = LoopbackCapture::start(fakes.services(), std::string("Headset"));
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "loopback start failed: device busy");
  EXPECT_TRUE(log.has(log::Level::Error, "loopback start failed"));
}

// Drives the loop pass by pass on the manual clock.
struct LoopbackLoopFixture : CaptureFixture {
  std::shared_ptr<test::ClientScript> script = std::make_shared<test::ClientScript>();
  std::unique_ptr<platform::CaptureClient> client;
  PacketReceiver packets;
  StopSender stop_tx;
  CaptureThreadEnds ends;
  Instant started_at;
  // Declared last so that it is destroyed first, before the client and the channel ends it was
  // built on.
  std::unique_ptr<LoopbackCaptureLoop> loop;

  void SetUp() override {
    CaptureFixture::SetUp();
    // The test's own script must be in place before the endpoint is activated, so that the client
    // plays the steps the tests add later.
    fakes.system->scripts["out.speakers"] = script;
    auto endpoints = test::fake_endpoints(fakes.system);
    client = std::move(endpoints->activate(fakes.system->render[0], platform::AudioDirection::Render)).value();
    auto [packet_tx, packet_rx] = make_channel<CapturedPacket>(kPacketChannelCapacity);
    auto [stop_sender, stop_rx] = make_unbounded_channel<StopMessage>();
    // The loop is driven directly with no thread to report a start, so the receiving end is not
    // kept beyond `SetUp`.
    auto [report_tx, report_rx] = make_channel<StartReport>(1);
    packets = std::move(packet_rx);
    stop_tx = std::move(stop_sender);
    ends = CaptureThreadEnds{std::move(stop_rx), std::move(report_tx), std::move(packet_tx), std::make_shared<Notifier>(),
                             std::make_shared<Notifier>()};
    started_at = fakes.clock->now();
    platform::StreamFormatRequest format = *request_stream_format({platform::SampleKind::Float, 32, 48000, 2}, "x", true);
    CaptureTimeline timeline{started_at, 0, std::nullopt, 48000, 2};
    // The counter reads 0 at the start instant.
    loop = std::make_unique<LoopbackCaptureLoop>(*client, format, CaptureClock{0, started_at}, timeline, 100ms, "Speakers",
                                                 *fakes.clock, ends);
  }

  // Passes until the loop would sleep; the packets sent meanwhile.
  std::vector<CapturedPacket> run_until_idle() {
    // The guard ends the test if the loop kept asking for another pass. Both `Idle` and `Done`
    // break out. Packets are collected after the passes, so one call must not produce more than
    // the channel holds.
    for (int guard = 0; guard < 10'000; ++guard) {
      auto pass = loop->run_pass();
      if (pass != LoopbackCaptureLoop::Pass::Again) break;
    }
    std::vector<CapturedPacket> got;
    while (auto packet = packets.try_recv()) got.push_back(std::move(*packet));
    return got;
  }
};

TEST_F(LoopbackLoopFixture, FillsSilenceUpToTheGraceInPacketsOfAtMostFiftyMilliseconds) {
  // After 1 s with a grace of 100 ms, 900 ms are due: 43,200 frames at 48 kHz. One packet may hold
  // 50 ms, which is 2400 frames or 4800 samples in stereo.
  fakes.clock->advance(1s);
  auto silence = run_until_idle();
  ASSERT_FALSE(silence.empty());
  EXPECT_EQ(silence.front().captured_at, started_at);
  Instant expected = started_at;
  std::size_t frames = 0;
  for (const auto& packet : silence) {
    EXPECT_EQ(packet.captured_at, expected);
    EXPECT_LE(packet.samples.size(), 2400U * 2);
    EXPECT_FALSE(packet.discontinuity);
    EXPECT_TRUE(std::all_of(packet.samples.begin(), packet.samples.end(), [](float x) { return x == 0.0F; }));
    expected += frames_duration(packet.samples.size() / 2, 48000);
    frames += packet.samples.size() / 2;
  }
  // Covered up to now − 100 ms, within 10 ms.
  EXPECT_GE(frames, 43200U - 480U);
  EXPECT_LE(frames, 43200U);
  // The timeline has to agree with what was really sent, since later packets are placed from this
  // point.
  EXPECT_EQ(loop->timeline().emitted_until, expected);

  // 5 ms more due: below the 10 ms minimum, nothing is made.
  const auto before = loop->timeline().emitted_until;
  // Of the 105 ms since the end of the silence, 100 ms are grace. The remaining 5 ms are 240
  // frames, less than the minimum of 480.
  fakes.clock->set(before + 100ms + 5ms);
  EXPECT_EQ(loop->run_pass(), LoopbackCaptureLoop::Pass::Idle);
  EXPECT_TRUE(run_until_idle().empty());
}

// The silence was made up while the device was quiet; audio it covers is
// real all the same: it follows the silence whole.
TEST_F(LoopbackLoopFixture, LateRealAudioFollowsTheSilenceWhole) {
  fakes.clock->advance(1s);
  run_until_idle();
  const Instant covered = loop->timeline().emitted_until;
  // A real packet of 20 ms whose first 10 ms lie under the silence.
  ScriptedBuffer late;
  late.frames = 960;
  late.data = test::f32_bytes(std::vector<float>(960 * 2, 0.5F));
  const auto start = covered - 10ms;
  // The counter reads 0 at `started_at`, so the date is the time since then in units of 100 ns. If
  // the silence ended at 900 ms, the packet starts at 890 ms, or 8,900,000 units.
  late.time_100ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(start - started_at).count() / 100);
  {
    std::lock_guard lock(script->mutex);
    script->steps.push_back(late);
  }
  auto got = run_until_idle();
  ASSERT_EQ(got.size(), 1U);
  // The packet is moved to the end of the silence instead of being cut. All 960 frames arrive, 10
  // ms later than the device dated them, and no overlap is reported as discarded.
  EXPECT_EQ(got[0].captured_at, covered);
  EXPECT_EQ(got[0].samples.size(), 960U * 2);
  EXPECT_FALSE(log.field("discarding capture overlap with emitted PCM", "overlap_frames"));
}

// The output delivered nothing for a while, then a packet comes dated
// 300 ms after the start (as at a stream's start): what the loop sends.
std::vector<CapturedPacket> late_first_packet(LoopbackLoopFixture& f, bool discontinuity) {
  ScriptedBuffer late;
  late.frames = 480;
  late.data = test::f32_bytes(std::vector<float>(480 * 2, 0.5F));
  late.flags.discontinuity = discontinuity;
  // The manual clock is still at the start, so the grace rule makes no silence. Whatever precedes
  // the packet was made because of the gap before it.
  late.time_100ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(300ms).count() / 100);
  {
    std::lock_guard lock(f.script->mutex);
    f.script->steps.push_back(late);
  }
  return f.run_until_idle();
}

// The gap before it is silence, so the channel's timeline has no hole.
TEST_F(LoopbackLoopFixture, AGapBeforeAPacketIsFilledWithSilence) {
  auto got = late_first_packet(*this, false);
  // Three packets cover 300 ms, so they average 100 ms. The 50 ms limit of the clock-driven
  // silence does not apply to filling a gap.
  ASSERT_EQ(got.size(), 4U) << "three packets of silence, then the audio";
  Instant expected = started_at;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].captured_at, expected) << i;
    EXPECT_TRUE(std::all_of(got[i].samples.begin(), got[i].samples.end(), [](float x) { return x == 0.0F; }));
    expected += frames_duration(got[i].samples.size() / 2, 48000);
  }
  EXPECT_EQ(expected, started_at + 300ms);
  EXPECT_EQ(got[3].captured_at, started_at + 300ms);
  EXPECT_EQ(got[3].samples.size(), 480U * 2);
}

// After a reported discontinuity the hole stays, as the mark of lost audio.
TEST_F(LoopbackLoopFixture, AGapAfterADiscontinuityStays) {
  auto got = late_first_packet(*this, true);
  // Just the audio is sent, at its own date. A receiver sees the 300 ms without packets and can
  // tell that something was lost there.
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].captured_at, started_at + 300ms);
}

TEST_F(LoopbackLoopFixture, LevelSummaryOnlyAfterASendAndTwoWholeSeconds) {
  // Real packets dated at the current manual time.
  auto push = [&](std::uint64_t position) {
    ScriptedBuffer buffer;
    buffer.frames = 480;
    // The samples are negative, so a peak of 0.5 also shows that the level is taken by magnitude.
    buffer.data = test::f32_bytes(std::vector<float>(480 * 2, -0.5F));
    buffer.position = position;
    buffer.time_100ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(fakes.clock->now() - started_at).count() / 100);
    std::lock_guard lock(script->mutex);
    script->steps.push_back(buffer);
  };
  push(0);
  run_until_idle();
  fakes.clock->advance(1900ms);  // one whole second: not yet
  push(480);
  run_until_idle();
  EXPECT_FALSE(log.has(log::Level::Info, "loopback diag (K/системный звук)"));
  // Now 2100 ms have passed, so the time condition is met. With the queue empty the summary still
  // has to wait for the next real packet.
  fakes.clock->advance(200ms);  // idle passes alone never summarise
  {
    std::lock_guard lock(script->mutex);
    script->steps.clear();
  }
  loop->run_pass();
  EXPECT_FALSE(log.has(log::Level::Info, "loopback diag (K/системный звук)"));
  push(960);
  run_until_idle();
  ASSERT_TRUE(log.has(log::Level::Info, "loopback diag (K/системный звук)"));
  EXPECT_EQ(log.field("loopback diag (K/системный звук)", "peak"), "0.5");
  // The gaps between the three packets are filled with silence, yet the result stays at the level
  // of the real audio: made-up silence does not count.
  EXPECT_EQ(log.field("loopback diag (K/системный звук)", "rms"), "0.5");
  EXPECT_EQ(log.field("loopback diag (K/системный звук)", "device"), "Speakers");
}

TEST_F(LoopbackLoopFixture, FullChannelOverflowsAndStopEnds) {
  // After 70 steps 3500 ms have passed and 3400 ms of silence are due. At 50 ms or less per packet
  // that takes at least 68 packets, more than the channel holds, and nobody receives.
  for (int i = 0; i < 70; ++i) fakes.clock->advance(50ms), (void)loop->run_pass();
  EXPECT_TRUE(ends.overflow->wait_for(0ns));
  stop_tx.try_send(StopMessage{});
  // The stop message is noticed by the next pass, which tells the caller to leave the loop.
  EXPECT_EQ(loop->run_pass(), LoopbackCaptureLoop::Pass::Done);
}

TEST(SilenceGrace, BufferDurationWithAHundredMillisecondFloor) {
  EXPECT_EQ(silence_grace_for(4800, 48000), std::chrono::milliseconds(100));
  // A buffer of 960 frames lasts 20 ms and is raised to the floor. One of 4800 frames is exactly
  // 100 ms, and 48,000 frames give their full second.
  EXPECT_EQ(silence_grace_for(960, 48000), std::chrono::milliseconds(100));
  EXPECT_EQ(silence_grace_for(48000, 48000), std::chrono::seconds(1));
}

// ---- Device list --------------------------------------------------------------------

TEST_F(CaptureFixture, DeviceListNamesMicrophonesThenOutputs) {
  auto endpoints = test::fake_endpoints(fakes.system);
  auto list = list_audio_devices(*endpoints);
  const std::vector<AudioDeviceEntry> expected = {{"USB Mic", "mic", false},
                                                  {"Built-in Mic", "mic", true},
                                                  {"Speakers", "loopback", true},
                                                  {"Headset", "loopback", false}};
  EXPECT_EQ(list, expected);
  // The ordered variant keeps the keys in the order they were written, so the text can be compared
  // exactly.
  nlohmann::ordered_json json = list[1];
  EXPECT_EQ(json.dump(), R"({"name":"Built-in Mic","kind":"mic","is_default":true})");
}

TEST(DeviceList, FailuresOnlyShortenTheListAndDefaultsGoByName) {
  using platform::AudioEndpoint;
  struct Case {
    const char* name;
    // Changes the common system of one microphone and one output, both defaults, so each case
    // states just its difference.
    std::function<void(test::FakeSoundSystem&)> arrange;
    std::vector<AudioDeviceEntry> expected;
  };
  // A failed or empty direction leaves the other one intact. The default is matched by name, so
  // two equal names are both marked, and a default id that no endpoint has marks nothing.
  const Case cases[] = {
      {"microphones cannot be enumerated", [](auto& s) { s.list_capture = err("enum failed"); },
       {{"Speakers", "loopback", true}}},
      {"no capture devices", [](auto& s) { s.capture.clear(); }, {{"Speakers", "loopback", true}}},
      {"nothing can be enumerated",
       [](auto& s) {
         s.list_capture = err("enum failed");
         s.list_render = err("enum failed");
       },
       {}},
      {"an unreadable name is skipped", [](auto& s) { s.capture.push_back(AudioEndpoint{"mic-3", std::nullopt}); },
       {{"Built-in Mic", "mic", true}, {"Speakers", "loopback", true}}},
      {"two names equal to the default are both marked",
       [](auto& s) { s.capture.push_back(AudioEndpoint{"mic-2", std::string("Built-in Mic")}); },
       {{"Built-in Mic", "mic", true}, {"Built-in Mic", "mic", true}, {"Speakers", "loopback", true}}},
      {"an unreadable default marks nothing",
       [](auto& s) { s.default_capture = "missing"; },
       {{"Built-in Mic", "mic", false}, {"Speakers", "loopback", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh system for each case, so that a failure arranged in one does not reach the next.
    // `arrange` runs last because it overrides the common setup.
    auto system = std::make_shared<test::FakeSoundSystem>();
    system->capture = {AudioEndpoint{"mic-1", std::string("Built-in Mic")}};
    system->render = {AudioEndpoint{"out-1", std::string("Speakers")}};
    system->default_capture = "mic-1";
    system->default_render = "out-1";
    c.arrange(*system);
    EXPECT_EQ(list_audio_devices(*test::fake_endpoints(system)), c.expected);
  }
}

}  // namespace
}  // namespace briva::audio
