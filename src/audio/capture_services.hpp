#pragma once
// Everything a capture start reaches outside itself, in one record: the
// sound system's two ways in, the clocks, the start protocol's options and
// the environment. Tests fill it with fakes and a manual clock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/monotonic_clock.hpp"
#include "audio/start_protocol.hpp"
#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

struct CaptureServices {
  // Opens a connection to the endpoint path; each capture thread opens its own.
  std::function<Result<std::unique_ptr<platform::AudioEndpoints>>()> open_endpoints;
  std::shared_ptr<platform::AudioDeviceLayer> device_layer;
  std::shared_ptr<MonotonicClock> clock;
  std::shared_ptr<PerformanceCounter> counter;
  StartOptions start;
  std::function<std::optional<std::string>(std::string_view)> read_env;
};

// The sound server of this session, the steady clock, 10 s start limit and
// the process environment.
CaptureServices system_capture_services();

// Names the microphone thread's switch: "0", "no", "off" or "false" (any
// case) turn the endpoint path off and the audio-device layer is used.
inline constexpr std::string_view kNativeAudioSwitch = "BRIVA_ASSISTANT_NATIVE_WINDOWS_AUDIO";

// How often an idle endpoint thread polls.
inline constexpr std::chrono::milliseconds kIdlePoll{5};

}  // namespace briva::audio
