#pragma once
// Raw capture buffers to float samples, and the stream format a capture
// thread asks the sound system for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

using SampleKind = platform::SampleKind;

// "Int" or "Float".
std::string_view sample_kind_name(SampleKind kind);

// Little-endian samples to float32; trailing bytes that do not fill a sample
// are ignored. Int 16 and 24 divide by 32,767 and 8,388,607, Int 32 scales by
// 2^-31, Float 32 passes through. Other combinations log an error and give
// nothing.
std::vector<float> wasapi_bytes_to_f32(std::span<const std::byte> bytes, SampleKind kind, std::uint16_t bits);

// The request for a mix format: Int 16/24/32 or Float 32 at the mix format's
// rate and channels, 100 ms buffer. `format_text` names the path in the
// refusal, e.g. "unsupported loopback format" gives
// "unsupported loopback format: Int/8"; an unknown encoding fails as
// "subformat: …".
Result<platform::StreamFormatRequest> request_stream_format(const platform::MixFormat& mix, std::string_view format_text,
                                                            bool loopback);

// Bytes per frame of a request.
std::uint32_t frame_size_of(const platform::StreamFormatRequest& request);

}  // namespace briva::audio
