// The sound-server decisions made from plain data: formats, whether a voice
// stream would make the server lower other streams, echo-cancel effects,
// the dating of a capture stream's buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform::pulse {
namespace {

// The aLaw row has no usable kind, so its kind column is never compared. Rate, channel count and
// bit width are checked for it all the same, which means an unsupported encoding must still report
// them.
TEST(PulseFormats, MixFormatsOfTheServersEncodings) {
  struct Case {
    pa_sample_format_t format;
    bool supported_kind;
    SampleKind kind;
    std::uint16_t bits;
  };
  // Bits means the container width: S24_32LE keeps 24 significant bits in a 32-bit word and is
  // expected as 32, while packed S24LE is 24.
  const Case cases[] = {
      {PA_SAMPLE_S16LE, true, SampleKind::Int, 16},     {PA_SAMPLE_S16BE, true, SampleKind::Int, 16},
      {PA_SAMPLE_S24LE, true, SampleKind::Int, 24},     {PA_SAMPLE_S24_32LE, true, SampleKind::Int, 32},
      {PA_SAMPLE_S32LE, true, SampleKind::Int, 32},     {PA_SAMPLE_FLOAT32LE, true, SampleKind::Float, 32},
      {PA_SAMPLE_U8, true, SampleKind::Int, 8},         {PA_SAMPLE_ALAW, false, SampleKind::Int, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pa_sample_format_to_string(c.format));
    const auto mix = mix_format_of(pa_sample_spec{c.format, 44100, 2});
    EXPECT_EQ(mix.sample_rate, 44100U);
    EXPECT_EQ(mix.channels, 2U);
    EXPECT_EQ(mix.bits, c.bits);
    // An assertion that ends the test on a mismatch, because the branches below read either the
    // value or the error, and only one of them exists.
    ASSERT_EQ(mix.kind.ok(), c.supported_kind);
    if (c.supported_kind) {
      EXPECT_EQ(*mix.kind, c.kind);
    } else {
      // The encoding name is fixed in the text because aLaw is the only unsupported row. Another
      // such row would need its own expected name.
      EXPECT_EQ(mix.kind.error(), "unsupported sample encoding aLaw");
    }
  }
}

TEST(PulseFormats, RequestsAreLittleEndianInTheCanonicalSpeakerOrder) {
  StreamFormatRequest request;
  request.kind = SampleKind::Int;
  request.bits = 24;
  request.sample_rate = 16000;
  request.channels = 2;
  // Bits 0 and 1 of the mask are front left and front right, so the two channels must come out in
  // that order.
  request.channel_mask = 3;
  const auto layout = stream_layout_of(request);
  EXPECT_EQ(layout.format, PA_SAMPLE_S24LE);
  EXPECT_EQ(layout.rate, 16000U);
  const auto map = channel_map_of(request);
  ASSERT_EQ(map.channels, 2);
  EXPECT_EQ(map.map[0], PA_CHANNEL_POSITION_FRONT_LEFT);
  EXPECT_EQ(map.map[1], PA_CHANNEL_POSITION_FRONT_RIGHT);
  // The same request is reused with only kind and bits changed, so the second layout can differ
  // only because of those two.
  request.kind = SampleKind::Float;
  request.bits = 32;
  EXPECT_EQ(stream_layout_of(request).format, PA_SAMPLE_FLOAT32LE);
}

TEST(PulseInteraction, OnlyGlobalRoleModulesReactToCaptureStreams) {
  struct Case {
    const char* name;
    std::vector<ModuleInfo> modules;
    bool triggers;
  };
  // With no trigger_roles argument the phone role still counts, so global=true alone is enough.
  // When the argument is given it replaces that default: alarm alone does not trigger, while phone
  // is found inside a list that mixes slash and comma.
  const Case cases[] = {
      {"none loaded", {}, false},
      {"cork, not global", {{1, "module-role-cork", ""}}, false},
      {"cork, global, default roles", {{1, "module-role-cork", "global=true"}}, true},
      {"ducking, global, phone in a group", {{1, "module-role-ducking", "trigger_roles=alarm/phone,voip global=1"}}, true},
      {"ducking, global, other roles", {{1, "module-role-ducking", "trigger_roles=alarm global=yes"}}, false},
      {"global off", {{1, "module-role-cork", "global=0 trigger_roles=phone"}}, false},
      {"unrelated module", {{1, "module-null-sink", "global=1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capture_role_triggers_interaction(c.modules, kCommunicationsRole), c.triggers);
  }
}

// A kind that is not listed reads as off, so the cases below accept a canceller that leaves an
// effect out as well as one that lists it as off. The first entry of a kind decides.
bool effect_on(const std::vector<AudioEffect>& effects, AudioEffectKind kind) {
  for (const auto& effect : effects) {
    if (effect.kind == kind) return effect.on;
  }
  return false;
}

TEST(PulseEchoCancel, EffectsFollowTheCancellerAndItsArguments) {
  struct Case {
    const char* argument;
    bool aec;
    bool noise;
    bool gain;
  };
  // Gain control is on when either the analog or the digital kind is. Row two turns the analog one
  // off and names no digital one, giving off; row three adds digital_gain_control=1 and gives on.
  // Effects not named keep their defaults, as noise suppression does in the speex row. Both quote
  // styles around aec_args must work.
  const Case cases[] = {
      {"source_master=mic sink_master=out", true, true, true},  // webrtc defaults
      {"aec_method=webrtc aec_args=\"analog_gain_control=0 noise_suppression=0\"", true, false, false},
      {"aec_method=webrtc aec_args='analog_gain_control=0 digital_gain_control=1'", true, true, true},
      {"aec_method=speex aec_args=\"agc=0\"", true, true, false},
      {"aec_method=null", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto effects = echo_cancel_effects(ModuleInfo{3, "module-echo-cancel", c.argument});
    EXPECT_EQ(effect_on(effects, AudioEffectKind::EchoCancellation), c.aec);
    EXPECT_EQ(effect_on(effects, AudioEffectKind::NoiseSuppression), c.noise);
    EXPECT_EQ(effect_on(effects, AudioEffectKind::GainControl), c.gain);
  }
}

TEST(PulseArguments, QuotedValuesAndBooleans) {
  // The raw string hands the backslashes to the parser unchanged. Inside quotes an escaped quote
  // belongs to the value and does not end it, and a bare word such as d becomes a key with an
  // empty value.
  const auto args = parse_module_arguments(R"(a=1 b='x y' c="q \"r\"" d)");
  EXPECT_EQ(args.at("a"), "1");
  EXPECT_EQ(args.at("b"), "x y");
  EXPECT_EQ(args.at("c"), "q \"r\"");
  EXPECT_EQ(args.at("d"), "");
  EXPECT_EQ(parse_boolean("On"), true);
  EXPECT_EQ(parse_boolean("n"), false);
  // Unreadable text gives no value, not false, so a caller can fall back to its own default.
  EXPECT_EQ(parse_boolean("maybe"), std::nullopt);
}

TEST(PulseLayer, DefaultConfigIsFloatUnlessSixteenBit) {
  auto s16 = layer_config_of(pa_sample_spec{PA_SAMPLE_S16LE, 48000, 1});
  EXPECT_EQ(s16.format, LayerSampleFormat::I16);
  // 32-bit integers also become float: only the 16-bit encoding keeps its integer form. Rate and
  // channels pass through unchanged.
  auto s32 = layer_config_of(pa_sample_spec{PA_SAMPLE_S32LE, 44100, 2});
  EXPECT_EQ(s32.format, LayerSampleFormat::F32);
  EXPECT_EQ(s32.sample_rate, 44100U);
  EXPECT_EQ(s32.channels, 2U);
  EXPECT_EQ(layer_stream_layout(s32).format, PA_SAMPLE_FLOAT32LE);
}

// The server's estimate of a stream's clock settles 60 ms away from where
// the position dates its buffers (as it can on a busy machine), or jitters
// around it. Each buffer follows the last by its length, moved by at most
// 1/2000 of it: the dates never jump back over audio already dated, nor
// forward past a hole, and a lasting offset is caught up with.
TEST(PulseStreamClock, FollowsTheServersEstimateWithoutAJump) {
  struct Case {
    const char* name;
    std::int64_t (*offset_100ns)(int buffer);
    std::int64_t settles_at_100ns;  // where the estimates lie on average
  };
  // Offsets are in 100 ns units, so 600,000 is 60 ms. The first 100 buffers, one second, carry no
  // offset in the first two rows, so the clock is anchored before the estimate moves. The jitter
  // row anchors 30 ms ahead, on buffer 0, and has to drift back to the average.
  const Case cases[] = {
      {"estimate 60 ms behind", [](int i) -> std::int64_t { return i < 100 ? 0 : -600'000; }, -600'000},
      {"estimate 60 ms ahead", [](int i) -> std::int64_t { return i < 100 ? 0 : 600'000; }, 600'000},
      {"estimate jittering by 30 ms", [](int i) -> std::int64_t { return i % 2 == 0 ? 300'000 : -300'000; }, 0},
  };
  constexpr std::uint32_t kRate = 48'000;
  constexpr std::uint32_t kFrames = 480;            // 10 ms a buffer
  constexpr std::int64_t kLength100ns = 100'000;
  // 100,000 / 2000 = 50 units, or 5 microseconds for each 10 ms buffer.
  constexpr std::int64_t kMostMoved = kLength100ns / 2000;
  constexpr std::uint64_t kStart = 1'000'000'000;  // 100 s on the monotonic clock
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamClock clock(kRate);
    std::uint64_t position = 0;
    std::optional<std::uint64_t> previous;
    std::uint64_t last_dated = 0;
    // Closing 60 ms at 50 units a buffer takes 600,000 / 50 = 12,000 buffers. The 20,000 here, 200
    // seconds of audio, leave room for that after the first 100; a much shorter run would end
    // before the clock had caught up.
    for (int i = 0; i < 20'000; ++i) {
      const std::uint64_t truth = kStart + static_cast<std::uint64_t>(i) * kLength100ns;
      const auto estimate = static_cast<std::uint64_t>(static_cast<std::int64_t>(truth) + c.offset_100ns(i));
      const auto dated = clock.date(position, kFrames, estimate, false);
      ASSERT_TRUE(dated) << i;
      if (previous) {
        // The difference is made signed so that a date going backwards shows as a negative step
        // and fails the lower bound.
        const auto step = static_cast<std::int64_t>(*dated - *previous);
        ASSERT_GE(step, kLength100ns - kMostMoved) << "buffer " << i;
        ASSERT_LE(step, kLength100ns + kMostMoved) << "buffer " << i;
      }
      previous = dated;
      last_dated = *dated;
      position += kFrames;
    }
    // Within the 10 ms the clock leaves alone (and the average's lag).
    const std::int64_t settled = static_cast<std::int64_t>(kStart + 19'999ULL * kLength100ns) + c.settles_at_100ns;
    // 110,000 units are 11 ms: the 10 ms left alone plus 1 ms for the lag.
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(last_dated) - settled), 110'000);
  }
}

TEST(PulseStreamClock, AnchorsAtTheFirstEstimateAndAfreshAfterADiscontinuity) {
  StreamClock clock(48'000);
  // A buffer without a date must not anchor the clock either: the next call, at position 480,
  // takes its estimate exactly.
  EXPECT_FALSE(clock.date(0, 480, std::nullopt, false)) << "no estimate, no date";
  EXPECT_EQ(clock.date(480, 480, 5'000'000, false), 5'000'000U);
  // 480 frames past the anchor at 48 kHz are 10 ms, or 100,000 units: 5,000,000 + 100,000.
  EXPECT_EQ(clock.date(960, 480, std::nullopt, false), 5'100'000U) << "dated on by position";
  // The server dropped audio: the position no longer tells the time.
  EXPECT_EQ(clock.date(1'440, 480, 9'000'000, true), 9'000'000U);
  // Counted from the new anchor at position 1,440: 480 frames on gives 9,000,000 + 100,000. The
  // old anchor would have given 5,300,000.
  EXPECT_EQ(clock.date(1'920, 480, 9'100'000, false), 9'100'000U);
}

}  // namespace
}  // namespace briva::platform::pulse
