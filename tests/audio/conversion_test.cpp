// Sample conversion and the stream format a capture asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "audio/device_layer_mic.hpp"
#include "audio/sample_conversion.hpp"
#include "fake_audio.hpp"

namespace briva::audio {
namespace {

// std::byte takes no implicit conversion from int, hence the cast. Values are meant to be 0 to
// 255; a larger one keeps only its low eight bits.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// `kind` and `bits` together choose the decoding. The length of `expected` matters as well, as it
// fixes how many samples the input must give.
struct ConversionCase {
  const char* name;
  std::vector<std::byte> input;
  SampleKind kind;
  std::uint16_t bits;
  std::vector<float> expected;
};

TEST(SampleConversion, DecodesEachSupportedLayout) {
  float half = 0.5F;
  std::vector<std::byte> half_bytes(4);
  std::memcpy(half_bytes.data(), &half, 4);
  // Integers are little-endian: 00 80 is 0x8000, or -32768. The 16- and 24-bit forms divide by the
  // largest positive value, so their minimum falls just below -1. For 32 bits the excess is too
  // small for a float and the result is exactly -1. Seven bytes at 24 bits give 7 / 3 = 2 samples,
  // and the last byte is ignored.
  const ConversionCase cases[] = {
      {"int16 extremes", bytes({0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}), SampleKind::Int, 16,
       {-32768.0F / 32767.0F, 1.0F, 0.0F}},
      {"int24 negative full scale", bytes({0x00, 0x00, 0x80}), SampleKind::Int, 24,
       {static_cast<float>(-8388608.0 / 8388607.0)}},
      {"int24 seven bytes give two samples", bytes({0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x55}), SampleKind::Int, 24,
       {1.0F, static_cast<float>(1.0 / 8388607.0)}},
      {"int32 minimum is exactly -1", bytes({0x00, 0x00, 0x00, 0x80}), SampleKind::Int, 32, {-1.0F}},
      {"float32 passes through", half_bytes, SampleKind::Float, 32, {0.5F}},
      {"trailing partial sample ignored", bytes({0x01, 0x00, 0x02}), SampleKind::Int, 16, {1.0F / 32767.0F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = wasapi_bytes_to_f32(c.input, c.kind, c.bits);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << "sample " << i;
  }
  // There is no clamp: -32768 / 32767 is about -1.00003, so whatever takes these samples must cope
  // with values slightly outside the range -1 to 1.
  EXPECT_LT(wasapi_bytes_to_f32(bytes({0x00, 0x80}), SampleKind::Int, 16)[0], -1.0F);
}

TEST(SampleConversion, UnsupportedLayoutLogsAndGivesNothing) {
  auto& recorder = test::LogRecorder::installed();
  recorder.clear();
  EXPECT_TRUE(wasapi_bytes_to_f32(bytes({1, 2, 3, 4}), SampleKind::Float, 16).empty());
  // This call fails too, but the fields checked below, Float and 16, belong to the first one.
  EXPECT_TRUE(wasapi_bytes_to_f32(bytes({1, 2}), SampleKind::Int, 8).empty());
  ASSERT_TRUE(recorder.has(log::Level::Error, "unsupported WASAPI sample format"));
  EXPECT_EQ(recorder.field("unsupported WASAPI sample format", "sample_type"), "Float");
  EXPECT_EQ(recorder.field("unsupported WASAPI sample format", "bits"), "16");
}

TEST(FormatRequest, AcceptsIntegersAndFloatAndRefusesTheRest) {
  struct Case {
    platform::MixFormat mix;
    const char* prefix;
    const char* error;  // nullptr: accepted
  };
  // The caller's prefix heads the text when the kind and width are refused. A mix format whose
  // encoding could not be read carries its own error, and that is passed on under "subformat"
  // whatever the prefix.
  const Case cases[] = {
      {{SampleKind::Int, 16, 44100, 1}, "unsupported native mic format", nullptr},
      {{SampleKind::Int, 24, 48000, 2}, "unsupported native mic format", nullptr},
      {{SampleKind::Int, 32, 48000, 2}, "unsupported loopback format", nullptr},
      {{SampleKind::Float, 32, 48000, 8}, "unsupported loopback format", nullptr},
      {{SampleKind::Int, 8, 48000, 2}, "unsupported loopback format", "unsupported loopback format: Int/8"},
      {{SampleKind::Float, 64, 48000, 2}, "unsupported native mic format", "unsupported native mic format: Float/64"},
      {{err("unsupported sample encoding alaw"), 8, 8000, 1}, "unsupported loopback format",
       "subformat: unsupported sample encoding alaw"},
  };
  for (const auto& c : cases) {
    auto request = request_stream_format(c.mix, c.prefix, true);
    if (c.error != nullptr) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), c.error);
      // A refused request has no value, and in the last case the mix format has no kind either, so
      // the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(request) << request.error();
    SCOPED_TRACE(std::to_string(c.mix.bits) + " bits, " + std::to_string(c.mix.channels) + " channels");
    EXPECT_EQ(request->kind, *c.mix.kind);
    EXPECT_EQ(request->bits, c.mix.bits);
    EXPECT_EQ(request->sample_rate, c.mix.sample_rate);
    EXPECT_EQ(request->channels, c.mix.channels);
    // For 24 bits on two channels at 48000 Hz a frame takes 24 · 2 / 8 = 6 bytes, a second 288000
    // bytes, and the mask is (1 << 2) - 1 = 3.
    EXPECT_EQ(request->block_align, c.mix.bits * c.mix.channels / 8);
    EXPECT_EQ(request->avg_bytes_per_second, c.mix.sample_rate * request->block_align);
    EXPECT_EQ(request->channel_mask, (1U << c.mix.channels) - 1);
    EXPECT_EQ(request->buffer_duration, std::chrono::milliseconds(100));
    // The flag follows the third argument, not the prefix: the microphone cases pass true as well.
    EXPECT_TRUE(request->loopback);
    EXPECT_EQ(frame_size_of(*request), request->block_align);
  }
}

TEST(FormatRequest, NoChannelMaskBeyondEighteenChannels) {
  auto request = request_stream_format({SampleKind::Float, 32, 48000, 19}, "unsupported loopback format", true);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->channel_mask, 0U);
  // Eighteen is the last count with a mask, all eighteen low bits set, or 262143. One channel more
  // and the mask is 0, which leaves the speaker positions unspecified.
  auto eighteen = request_stream_format({SampleKind::Float, 32, 48000, 18}, "unsupported loopback format", true);
  ASSERT_TRUE(eighteen);
  EXPECT_EQ(eighteen->channel_mask, (1U << 18) - 1);
}

TEST(DeviceLayerConversion, SignedAndUnsignedSixteenBit) {
  const std::int16_t signed_samples[] = {-32768, 0, 32767};
  auto s = mic_samples_from_i16(signed_samples);
  EXPECT_FLOAT_EQ(s[0], -32768.0F / 32767.0F);
  EXPECT_FLOAT_EQ(s[1], 0.0F);
  EXPECT_FLOAT_EQ(s[2], 1.0F);
  const std::uint16_t unsigned_samples[] = {0, 32768, 65535};
  // The unsigned form is centred on 32768 and divided by 32768, so it spans -1 to just under 1:
  // 65535 gives 32767 / 32768. The signed form divides by 32767 instead, so it reaches 1 but can
  // fall slightly below -1.
  auto u = mic_samples_from_u16(unsigned_samples);
  EXPECT_FLOAT_EQ(u[0], -1.0F);
  EXPECT_FLOAT_EQ(u[1], 0.0F);
  EXPECT_FLOAT_EQ(u[2], 32767.0F / 32768.0F);
}

}  // namespace
}  // namespace briva::audio
