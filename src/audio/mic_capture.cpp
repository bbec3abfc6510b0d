/*
 * Tries the native capture thread first and returns its handle along with the gain-control
 * reading; when the switch is off or that start fails, the result of the device layer is returned
 * as it is, error included.
 */
#include "audio/mic_capture.hpp"

#include "audio/device_layer_mic.hpp"
#include "audio/native_mic.hpp"
#include "base/env.hpp"
#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kMicCaptureTarget = "briva_assistant_lib::audio::capture";

}  // namespace

bool native_audio_enabled(const std::optional<std::string>& switch_value) { return env::switch_value_on(switch_value); }

Result<MicCapture> MicCapture::start(const CaptureServices& services, const std::optional<std::string>& mic_name,
                                     const std::optional<std::string>& loopback_name) {
  const auto switch_value = services.read_env ? services.read_env(kNativeAudioSwitch) : std::nullopt;
  if (!native_audio_enabled(switch_value)) {
    log::warn(kMicCaptureTarget, "native Windows mic processing disabled by environment");
  } else {
    // The lambda holds copies because the thread goes on running after this call has returned,
    // when references to the arguments would dangle.
    auto started = start_capture_thread(
        native_mic_path(),
        [services, mic_name, loopback_name](CaptureThreadEnds ends) {
          run_native_mic_thread(services, std::move(ends), mic_name, loopback_name);
        },
        services.start);
    if (started) {
      MicCapture capture;
      // Only the base part comes from the thread's handle; native_agc is filled separately and
      // stays empty when the thread reported no effects.
      static_cast<CaptureHandle&>(capture) = std::move(started->handle);
      capture.native_agc = started->info.effects ? started->info.effects->native_agc : std::nullopt;
      return capture;
    }
    log::warn(kMicCaptureTarget, "native Windows microphone processing unavailable; falling back to the audio-device layer",
              {{"error", log::ErrorText{started.error()}}});
  }
  return start_device_layer_mic(services, mic_name);
}

}  // namespace briva::audio
