#pragma once
// Finding the device a capture opens: by the name people see, byte for
// byte, with the fallbacks and warnings each path has.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

// An active endpoint of `direction` named `name`; otherwise (WARN "WASAPI
// device not found, falling back to default") the default for `role`, the
// console default, then the first active endpoint; else "no active WASAPI
// audio device".
Result<platform::AudioEndpoint> find_active_device(platform::AudioEndpoints& endpoints, platform::AudioDirection direction,
                                                   const std::optional<std::string>& name, platform::AudioRole role);

// The output to capture in loopback: the one named `name`, otherwise (WARN
// "loopback device not found, falling back to default") the default output;
// without a default output the error "default render device: …".
Result<platform::AudioEndpoint> find_loopback_endpoint(platform::AudioEndpoints& endpoints, const std::optional<std::string>& name);

// The audio-device layer's input for the microphone: the one named
// `preferred`, else the default input, else the first input.
struct LayerInputChoice {
  platform::LayerDevice device;
  std::string name;  // the device's name, or "<unnamed input>"
};
Result<LayerInputChoice> choose_layer_input(platform::AudioDeviceLayer& layer, const std::optional<std::string>& preferred);

// The message of the start failure when there is no input device at all.
inline constexpr const char* kNoInputDevices = "no input devices on system (проверьте настройки ввода звука в системе)";

}  // namespace briva::audio
