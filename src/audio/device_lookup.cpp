/*
 * Turns an optional device name into a device that a capture can open, with one search for each of
 * three paths: endpoints of a direction, loopback outputs and the audio-device layer's inputs. The
 * two endpoint searches share named_endpoint. A name that matches nothing is logged as a warning
 * and leads on to a default instead of a failure. The paths differ in how far they fall back:
 * find_loopback_endpoint stops at the default output, while the other two go on to the first
 * listed device.
 */
#include "audio/device_lookup.hpp"

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kNativeTarget = "briva_assistant_lib::audio::capture::windows_capture";
constexpr std::string_view kLoopbackTarget = "briva_assistant_lib::audio::loopback::imp";
constexpr std::string_view kCaptureTarget = "briva_assistant_lib::audio::capture";

std::string direction_name(platform::AudioDirection direction) {
  return direction == platform::AudioDirection::Capture ? "capture" : "render";
}

std::optional<platform::AudioEndpoint> named_endpoint(platform::AudioEndpoints& endpoints, platform::AudioDirection direction,
                                                      const std::string& name) {
  auto active = endpoints.list_active(direction);
  // A failed enumeration and an absent name both give nullopt, so callers treat them alike and go
  // on to their default. Among endpoints with the same name, the first listed wins.
  if (!active) return std::nullopt;
  for (auto& endpoint : *active) {
    if (endpoint.friendly_name && *endpoint.friendly_name == name) return endpoint;
  }
  return std::nullopt;
}

}  // namespace

Result<platform::AudioEndpoint> find_active_device(platform::AudioEndpoints& endpoints, platform::AudioDirection direction,
                                                   const std::optional<std::string>& name, platform::AudioRole role) {
  if (name) {
    if (auto found = named_endpoint(endpoints, direction, *name)) return *found;
    log::warn(kNativeTarget, "WASAPI device not found, falling back to default", {{"name", *name}, {"direction", direction_name(direction)}});
  }
  // Each step runs when the one before it gave nothing. If `role` is already Console, the second
  // query repeats the first before the list is tried.
  if (auto fallback = endpoints.default_endpoint(direction, role)) return std::move(fallback).value();
  if (auto console = endpoints.default_endpoint(direction, platform::AudioRole::Console)) return std::move(console).value();
  if (auto active = endpoints.list_active(direction); active && !active->empty()) return active->front();
  return err("no active WASAPI audio device");
}

Result<platform::AudioEndpoint> find_loopback_endpoint(platform::AudioEndpoints& endpoints, const std::optional<std::string>& name) {
  if (name) {
    if (auto found = named_endpoint(endpoints, platform::AudioDirection::Render, *name)) return *found;
    log::warn(kLoopbackTarget, "loopback device not found, falling back to default", {{"name", *name}});
  }
  auto fallback = endpoints.default_endpoint(platform::AudioDirection::Render, platform::AudioRole::Console);
  // There is no step to the first active output here: without a default output the result is an
  // error, even if other render endpoints are active.
  if (!fallback) return err("default render device: " + fallback.error());
  return std::move(fallback).value();
}

Result<LayerInputChoice> choose_layer_input(platform::AudioDeviceLayer& layer, const std::optional<std::string>& preferred) {
  std::optional<platform::LayerDevice> chosen;
  if (preferred) {
    if (auto inputs = layer.input_devices()) {
      for (auto& device : *inputs) {
        if (device.name && *device.name == *preferred) {
          chosen = device;
          break;
        }
      }
    }
    if (!chosen) log::warn(kCaptureTarget, "mic device not found, falling back to default", {{"name", *preferred}});
  }
  // Reached with nothing chosen when no name was given, when the name was not found, or when the
  // inputs could not be listed.
  if (!chosen) chosen = layer.default_input_device();
  if (!chosen) {
    log::warn(kCaptureTarget, "MicCapture::start: no default input device; trying the first input device");
    if (auto inputs = layer.input_devices(); inputs && !inputs->empty()) chosen = inputs->front();
  }
  if (!chosen) {
    log::error(kCaptureTarget, preferred ? "MicCapture::start: no input devices at all (fallback)"
                                         : "MicCapture::start: no input devices at all (preferred=None)");
    return err(kNoInputDevices);
  }
  // The name is copied out before the next line moves the device into the result.
  std::string name = chosen->name.value_or("<unnamed input>");
  return LayerInputChoice{std::move(*chosen), std::move(name)};
}

}  // namespace briva::audio
