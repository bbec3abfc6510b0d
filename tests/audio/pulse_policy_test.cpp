// The sound-server decisions made from plain data: formats, whether a voice
// stream would make the server lower other streams, echo-cancel effects.
#include <gtest/gtest.h>

#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform::pulse {
namespace {

TEST(PulseFormats, MixFormatsOfTheServersEncodings) {
  struct Case {
    pa_sample_format_t format;
    bool supported_kind;
    SampleKind kind;
    std::uint16_t bits;
  };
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
    ASSERT_EQ(mix.kind.ok(), c.supported_kind);
    if (c.supported_kind) {
      EXPECT_EQ(*mix.kind, c.kind);
    } else {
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
  request.channel_mask = 3;
  const auto layout = stream_layout_of(request);
  EXPECT_EQ(layout.format, PA_SAMPLE_S24LE);
  EXPECT_EQ(layout.rate, 16000U);
  const auto map = channel_map_of(request);
  ASSERT_EQ(map.channels, 2);
  EXPECT_EQ(map.map[0], PA_CHANNEL_POSITION_FRONT_LEFT);
  EXPECT_EQ(map.map[1], PA_CHANNEL_POSITION_FRONT_RIGHT);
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
  const auto args = parse_module_arguments(R"(a=1 b='x y' c="q \"r\"" d)");
  EXPECT_EQ(args.at("a"), "1");
  EXPECT_EQ(args.at("b"), "x y");
  EXPECT_EQ(args.at("c"), "q \"r\"");
  EXPECT_EQ(args.at("d"), "");
  EXPECT_EQ(parse_boolean("On"), true);
  EXPECT_EQ(parse_boolean("n"), false);
  EXPECT_EQ(parse_boolean("maybe"), std::nullopt);
}

TEST(PulseLayer, DefaultConfigIsFloatUnlessSixteenBit) {
  auto s16 = layer_config_of(pa_sample_spec{PA_SAMPLE_S16LE, 48000, 1});
  EXPECT_EQ(s16.format, LayerSampleFormat::I16);
  auto s32 = layer_config_of(pa_sample_spec{PA_SAMPLE_S32LE, 44100, 2});
  EXPECT_EQ(s32.format, LayerSampleFormat::F32);
  EXPECT_EQ(s32.sample_rate, 44100U);
  EXPECT_EQ(s32.channels, 2U);
  EXPECT_EQ(layer_stream_layout(s32).format, PA_SAMPLE_FLOAT32LE);
}

}  // namespace
}  // namespace briva::platform::pulse
