#pragma once
// The user's microphone: the endpoint path first (voice stream, echo
// cancellation, ducking opt-out), the audio-device layer when that path is
// switched off or fails.
#include <optional>
#include <string>

#include "audio/capture_services.hpp"
#include "audio/captured_packet.hpp"
#include "base/result.hpp"

namespace briva::audio {

struct MicCapture : CaptureHandle {
  // The endpoint's own gain control: present only on the endpoint path, and
  // only when its effects could be read.
  std::optional<bool> native_agc;

  // `loopback_name` is the output that echo cancellation listens to. Blocks
  // for at most the start limit per path tried.
  static Result<MicCapture> start(const CaptureServices& services, const std::optional<std::string>& mic_name,
                                  const std::optional<std::string>& loopback_name);
};

// Whether the switch's value leaves the endpoint path on.
bool native_audio_enabled(const std::optional<std::string>& switch_value);

}  // namespace briva::audio
