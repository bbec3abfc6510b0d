#pragma once
// The two transcript channels: M, the user's microphone, and K, system
// audio (the other participants). Written everywhere as that one letter.
#include <cstdint>
#include <string_view>

#include "records/app_state.hpp"

namespace briva::transcription {

enum class SttChannel : std::uint8_t { M = 0, K = 1 };

inline std::string_view channel_letter(SttChannel channel) { return channel == SttChannel::M ? "M" : "K"; }
inline records::ChannelMask channel_bit(SttChannel channel) {
  return channel == SttChannel::M ? records::kChannelM : records::kChannelK;
}

// Every log line of a session goes under this target with the field `speaker`.
inline constexpr std::string_view kSessionLogTarget = "briva_assistant_lib::tone_shadow";

}  // namespace briva::transcription
