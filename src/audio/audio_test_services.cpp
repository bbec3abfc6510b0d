/*
 * Wires the audio self-tests to the real captures, output layer, clock and account settings. Both
 * capture starters share one CaptureServices record, which their lambdas keep alive, and turn
 * their own handle types into the common CaptureHandle. The lookup prefers a record managed on the
 * app and otherwise hands out a single system record.
 */
#include "audio/audio_test_services.hpp"

#include "account/backend_config.hpp"
#include "audio/capture_services.hpp"
#include "audio/loopback_capture.hpp"
#include "audio/mic_capture.hpp"

namespace briva::audio {

AudioTestServices system_audio_test_services() {
  AudioTestServices services;
  auto capture = std::make_shared<CaptureServices>(system_capture_services());
  services.start_mic = [capture](const std::optional<std::string>& device) -> Result<CaptureHandle> {
    auto started = MicCapture::start(*capture, device, std::nullopt);
    if (!started) return err(started.error());
    return static_cast<CaptureHandle>(std::move(*started));
  };
  services.start_loopback = [capture](const std::optional<std::string>& device) -> Result<CaptureHandle> {
    auto started = LoopbackCapture::start(*capture, device);
    if (!started) return err(started.error());
    return static_cast<CaptureHandle>(std::move(*started));
  };
  services.outputs = platform::make_audio_output_layer();
  services.clock = std::make_shared<SteadyClock>();
  // Asked anew on each call, so the record itself holds no copy of the address or the secret.
  services.backend_base_url = [] { return account::backend_base_url(); };
  services.app_secret = [] { return account::app_secret(); };
  return services;
}

std::shared_ptr<AudioTestServices> audio_test_services(shell::App& app) {
  if (auto managed = app.try_state<AudioTestServices>()) return managed;
  // Built on the first call that finds no managed record and shared from then on; initialization
  // of a static local is thread-safe.
  static const auto system = std::make_shared<AudioTestServices>(system_audio_test_services());
  return system;
}

}  // namespace briva::audio
