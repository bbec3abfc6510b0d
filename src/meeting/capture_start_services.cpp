/*
 * Builds the set of functions through which a capture start reaches devices, the chime, the voice
 * model and the pipeline. A record managed on the app replaces the whole set; otherwise a new one
 * is assembled on each call from the app's managed parts and the system's.
 */
#include "meeting/capture_start_services.hpp"

#include "audio/audio_test_job.hpp"
#include "audio/audio_test_services.hpp"
#include "audio/capture_services.hpp"
#include "audio/vad_model_path.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

CaptureStartServices system_capture_start_services(shell::App& app) {
  CaptureStartServices services;
  // A managed record (tests) names the sound server; otherwise this session's.
  auto capture = app.try_state<audio::CaptureServices>();
  if (!capture) capture = std::make_shared<audio::CaptureServices>(audio::system_capture_services());
  // Holds the shared pointer by value, so the capture services live as long as this function or a
  // copy of it, even on a blocking-pool thread.
  services.start_mic = [capture](const std::optional<std::string>& mic_name, const std::optional<std::string>& loopback_name) {
    return audio::MicCapture::start(*capture, mic_name, loopback_name);
  };
  services.start_loopback = [capture](const std::optional<std::string>& loopback_name) {
    return audio::LoopbackCapture::start(*capture, loopback_name);
  };
  auto registry = app.try_state<records::AppState>();
  auto tests = audio::audio_test_services(app);
  services.play_preflight_chime = [registry, tests](const std::optional<std::string>& output_name) {
    return audio::run_audio_test_job(registry, output_name, false, false, tests);
  };
  services.find_vad_model = [] { return audio::find_vad_model_path(); };
  services.run_pipeline = drain_capture_pipeline;
  services.clock = steady_task_clock();
  return services;
}

std::shared_ptr<CaptureStartServices> capture_start_services(shell::App& app) {
  // A managed record is used as it is, so it must have every function and the clock filled in.
  if (auto managed = app.try_state<CaptureStartServices>()) return managed;
  return std::make_shared<CaptureStartServices>(system_capture_start_services(app));
}

}  // namespace briva::meeting
