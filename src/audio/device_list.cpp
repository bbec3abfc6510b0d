/*
 * Lists the active microphones and loopback outputs through an endpoint connection, which the
 * CaptureServices overload opens for a single listing, and gives the entries their JSON form.
 */
#include "audio/device_list.hpp"

namespace briva::audio {

void to_json(nlohmann::ordered_json& json, const AudioDeviceEntry& entry) {
  json = nlohmann::ordered_json{{"name", entry.name}, {"kind", entry.kind}, {"is_default", entry.is_default}};
}

std::vector<AudioDeviceEntry> list_audio_devices(platform::AudioEndpoints& endpoints) {
  std::vector<AudioDeviceEntry> entries;
  const std::pair<platform::AudioDirection, const char*> kinds[] = {{platform::AudioDirection::Capture, "mic"},
                                                                    {platform::AudioDirection::Render, "loopback"}};
  for (const auto& [direction, kind] : kinds) {
    auto active = endpoints.list_active(direction);
    if (!active) continue;
    auto fallback = endpoints.default_endpoint(direction, platform::AudioRole::Console);
    const std::string default_name = fallback && fallback->friendly_name ? *fallback->friendly_name : std::string();
    for (const auto& endpoint : *active) {
      if (!endpoint.friendly_name) continue;
      // The default is recognised by name and not by identity, so endpoints sharing its name are
      // all marked: with "USB Mic" as default and two active endpoints called "USB Mic", both
      // entries get is_default.
      entries.push_back(AudioDeviceEntry{*endpoint.friendly_name, kind, *endpoint.friendly_name == default_name});
    }
  }
  return entries;
}

std::vector<AudioDeviceEntry> list_audio_devices(const CaptureServices& services) {
  if (!services.open_endpoints) return {};
  auto endpoints = services.open_endpoints();
  if (!endpoints) return {};
  return list_audio_devices(**endpoints);
}

}  // namespace briva::audio
