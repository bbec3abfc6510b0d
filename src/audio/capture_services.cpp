/*
 * Fills the capture record with the platform's pieces; endpoints and environment go in as
 * functions, so connecting and reading wait until they are called, and the start options keep
 * their defaults.
 */
#include "audio/capture_services.hpp"

#include "base/env.hpp"

namespace briva::audio {

CaptureServices system_capture_services() {
  CaptureServices services;
  services.open_endpoints = [] { return platform::connect_audio_endpoints(); };
  services.device_layer = platform::make_audio_device_layer();
  services.clock = std::make_shared<SteadyClock>();
  services.counter = std::make_shared<SteadyPerformanceCounter>();
  services.read_env = [](std::string_view name) { return env::get(name); };
  return services;
}

}  // namespace briva::audio
