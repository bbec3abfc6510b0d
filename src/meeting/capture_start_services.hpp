#pragma once
// What a capture start reaches outside itself, in one record: the two
// capture starts, the preflight chime, the voice-model lookup, the channel
// pipeline and the clock of its waits. The program uses the system's;
// tests manage their own record on the app.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/loopback_capture.hpp"
#include "audio/mic_capture.hpp"
#include "base/result.hpp"
#include "meeting/capture_pipeline_seam.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"

namespace briva::meeting {

struct CaptureStartServices {
  // Both block until the capture thread runs or fails.
  std::function<Result<audio::MicCapture>(const std::optional<std::string>& mic_name,
                                          const std::optional<std::string>& loopback_name)>
      start_mic;
  std::function<Result<audio::LoopbackCapture>(const std::optional<std::string>& loopback_name)> start_loopback;
  // Plays the short silent chime on the named output (none: the default);
  // blocks until it plays.
  std::function<Status(const std::optional<std::string>& output_name)> play_preflight_chime;
  std::function<std::optional<std::filesystem::path>()> find_vad_model;
  CapturePipelineRunner run_pipeline;
  TaskClock clock;
};

// The sound server of this session (or the app's managed capture services),
// the audio-test chime, the program's voice model, the channel pipeline and
// the steady clock.
CaptureStartServices system_capture_start_services(shell::App& app);

// The record the app manages, else the system's.
std::shared_ptr<CaptureStartServices> capture_start_services(shell::App& app);

}  // namespace briva::meeting
