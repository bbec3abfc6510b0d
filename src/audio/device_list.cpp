#include "audio/device_list.hpp"

namespace briva::audio {

void to_json(nlohmann::ordered_json& json, const AudioDeviceEntry& entry) {
  json = nlohmann::ordered_json{{"name", entry.name}, {"kind", entry.kind}, {"is_default", entry.is_default}};
}

Result<std::vector<AudioDeviceEntry>> list_audio_devices(platform::AudioEndpoints& endpoints) {
  std::vector<AudioDeviceEntry> entries;
  const std::pair<platform::AudioDirection, const char*> kinds[] = {{platform::AudioDirection::Capture, "mic"},
                                                                    {platform::AudioDirection::Render, "loopback"}};
  for (const auto& [direction, kind] : kinds) {
    auto active = endpoints.list_active(direction);
    if (!active) return err(active.error());
    auto fallback = endpoints.default_endpoint(direction, platform::AudioRole::Console);
    for (const auto& endpoint : *active) {
      const bool is_default = fallback && fallback->id == endpoint.id;
      entries.push_back(AudioDeviceEntry{endpoint.friendly_name.value_or(endpoint.id), kind, is_default});
    }
  }
  return entries;
}

Result<std::vector<AudioDeviceEntry>> list_audio_devices(const CaptureServices& services) {
  if (!services.open_endpoints) return err("no sound system");
  auto endpoints = services.open_endpoints();
  if (!endpoints) return err(endpoints.error());
  return list_audio_devices(**endpoints);
}

}  // namespace briva::audio
