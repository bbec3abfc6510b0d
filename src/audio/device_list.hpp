#pragma once
// The capture devices the user can choose from: microphones ("mic") and
// outputs whose audio can be captured ("loopback"), by the names the
// captures look them up by.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/capture_services.hpp"
#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

struct AudioDeviceEntry {
  std::string name;
  std::string kind;  // "mic" or "loopback"
  bool is_default = false;
  bool operator==(const AudioDeviceEntry&) const = default;
};

// {"name", "kind", "is_default"} in this order.
void to_json(nlohmann::ordered_json& json, const AudioDeviceEntry& entry);

// Microphones first, then outputs, each in the server's order. A failed
// enumeration leaves its kind out and a device whose name cannot be read is
// skipped: the list only gets shorter. A device is the default when its name
// equals the default endpoint's name.
std::vector<AudioDeviceEntry> list_audio_devices(platform::AudioEndpoints& endpoints);
// Opens a connection for the listing (none: an empty list); blocking, so
// callers run it off the event loop.
std::vector<AudioDeviceEntry> list_audio_devices(const CaptureServices& services);

}  // namespace briva::audio
