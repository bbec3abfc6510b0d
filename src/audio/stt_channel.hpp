#pragma once
// The two transcript channels of a capture, in their fixed order: M, the
// user's microphone, and K, the system audio (the other participants).
// Written everywhere as the single capital letter.
#include <array>
#include <cstddef>
#include <string_view>

namespace briva::audio {

enum class SttChannel : std::size_t { M = 0, K = 1 };

inline constexpr std::array<SttChannel, 2> kSttChannels{SttChannel::M, SttChannel::K};

constexpr std::size_t channel_index(SttChannel channel) { return static_cast<std::size_t>(channel); }
constexpr std::string_view channel_letter(SttChannel channel) { return channel == SttChannel::M ? "M" : "K"; }

}  // namespace briva::audio
