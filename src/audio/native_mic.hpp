#pragma once
// The microphone on the endpoint path: a voice-communication stream with
// the ducking opt-out, echo cancellation pointed at the chosen output when
// the endpoint offers it, and its voice effects reported at start.
#include <optional>
#include <string>
#include <vector>

#include "audio/capture_services.hpp"
#include "audio/captured_packet.hpp"
#include "audio/start_protocol.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

// The effects list read as the flags the start report carries.
NativeMicEffects native_mic_effects(const std::vector<platform::AudioEffect>& effects);

// Body of the thread "mic-capture-wasapi".
void run_native_mic_thread(CaptureServices services, CaptureThreadEnds ends, std::optional<std::string> mic_name,
                           std::optional<std::string> loopback_name);

}  // namespace briva::audio
