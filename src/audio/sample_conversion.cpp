/*
 * Decodes raw little-endian capture bytes into float samples and builds the stream request that
 * fixes their layout. The two sides accept the same combinations of kind and width, so a format
 * granted by request_stream_format has a decoding branch in wasapi_bytes_to_f32. A format outside
 * that set is refused with an error in the first and gives an empty vector in the second.
 */
#include "audio/sample_conversion.hpp"

#include <cstring>
#include <string>

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::audio";

// Builds the value by shifts, so the host's byte order does not matter: 0x34, 0x12 gives 0x1234.
// The caller keeps at + count within the span and count at most 4.
std::uint32_t le_bytes(std::span<const std::byte> bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

}  // namespace

std::string_view sample_kind_name(SampleKind kind) { return kind == SampleKind::Int ? "Int" : "Float"; }

std::vector<float> wasapi_bytes_to_f32(std::span<const std::byte> bytes, SampleKind kind, std::uint16_t bits) {
  std::vector<float> samples;
  if (kind == SampleKind::Float && bits == 32) {
    samples.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint32_t raw = le_bytes(bytes, i * 4, 4);
      std::memcpy(&samples[i], &raw, sizeof(float));
    }
  } else if (kind == SampleKind::Int && bits == 16) {
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The narrowing cast restores the sign: 0xFFFF becomes -1. The lowest value, -32768, lands
      // slightly below -1.0, as nothing is clamped.
      const auto value = static_cast<std::int16_t>(le_bytes(bytes, i * 2, 2));
      samples[i] = static_cast<float>(value) / 32767.0F;
    }
  } else if (kind == SampleKind::Int && bits == 24) {
    samples.resize(bytes.size() / 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t raw = le_bytes(bytes, i * 3, 3);
      if ((raw & 0x800000U) != 0) raw |= 0xFF000000U;  // sign bit 23 carried up
      const auto value = static_cast<std::int32_t>(raw);
      samples[i] = static_cast<float>(static_cast<double>(value) / 8388607.0);
    }
  } else if (kind == SampleKind::Int && bits == 32) {
    samples.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto value = static_cast<std::int32_t>(le_bytes(bytes, i * 4, 4));
      // Goes through double, which holds every 32-bit integer exactly, so rounding happens only in
      // the final step to float.
      samples[i] = static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
  } else {
    log::error(kTarget, "unsupported WASAPI sample format",
               {{"sample_type", std::string(sample_kind_name(kind))}, {"bits", static_cast<std::uint64_t>(bits)}});
  }
  return samples;
}

Result<platform::StreamFormatRequest> request_stream_format(const platform::MixFormat& mix, std::string_view format_text,
                                                            bool loopback) {
  if (!mix.kind) return err("subformat: " + mix.kind.error());
  const SampleKind kind = *mix.kind;
  const bool accepted = kind == SampleKind::Int ? (mix.bits == 16 || mix.bits == 24 || mix.bits == 32) : mix.bits == 32;
  if (!accepted) {
    return err(std::string(format_text) + ": " + std::string(sample_kind_name(kind)) + "/" + std::to_string(mix.bits));
  }
  platform::StreamFormatRequest request;
  request.kind = kind;
  request.bits = mix.bits;
  request.sample_rate = mix.sample_rate;
  request.channels = mix.channels;
  // Stereo at 16 bits gives 4 bytes per frame, and at 48000 Hz the next line makes that 192000
  // bytes per second.
  request.block_align = static_cast<std::uint16_t>(mix.bits * mix.channels / 8);
  request.avg_bytes_per_second = mix.sample_rate * request.block_align;
  // Sets the lowest bits, one per channel: 2 channels give 0x3, 6 give 0x3F. From 19 channels on
  // the mask is 0.
  request.channel_mask = mix.channels < 19 ? static_cast<std::uint32_t>((std::uint64_t{1} << mix.channels) - 1) : 0;
  request.buffer_duration = std::chrono::milliseconds(100);
  request.loopback = loopback;
  return request;
}

std::uint32_t frame_size_of(const platform::StreamFormatRequest& request) {
  return static_cast<std::uint32_t>(request.channels) * (request.bits / 8U);
}

}  // namespace briva::audio
