#pragma once
// One channel's capture pipeline: the task between a capture thread and the
// channel's speech-to-text session. It converts packets to 16 kHz, gates,
// levels and frames them into the frame queue, watches the channel's mute
// and command channel, stops the capture when audio or the device is lost
// or the session ends on its own, and on the way out flushes what it holds,
// waits for the session and says whether the transcript is known saved.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/vad.hpp"
#include "meeting/capture_pipeline_seam.hpp"
#include "meeting/stt_session.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::chrono::seconds kPipelineStatsInterval{5};
inline constexpr std::chrono::seconds kSessionShutdownWait{150};
inline constexpr std::string_view kToneShadowSwitch = "BRIVA_ASSISTANT_TONE_SHADOW";

// Loads the voice-activity model; blocking, so it runs on the blocking pool.
using VadLoad = std::function<Result<std::optional<audio::Vad>>(const std::filesystem::path&)>;
// An environment variable's raw value, nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// What the pipeline takes from its surroundings; tests pass their own.
struct CapturePipelineServices {
  TaskClock clock = steady_task_clock();
  VadLoad load_vad = [](const std::filesystem::path& path) { return audio::Vad::try_load(path); };
  EnvLookup env;  // empty: the process environment
  // Starts the channel's session; needed while speech-to-text is on.
  StartSttSession start_session;
};

// The task body; never fails. It runs on a strand of its own (its waits race
// one another) and resolves with the channel's outcome.
shell::Task<records::CaptureOutcome> run_capture_pipeline(CapturePipelineInputs inputs, CapturePipelineServices services);
// The same body on the caller's executor, which must be a strand.
shell::Task<records::CaptureOutcome> run_capture_pipeline_here(CapturePipelineInputs inputs, CapturePipelineServices services);

// The runner a capture start calls for each channel.
CapturePipelineRunner capture_pipeline_runner(CapturePipelineServices services);

// The program's services: the steady clock, the model from its file, the
// process environment and the session starter the app manages.
CapturePipelineServices system_capture_pipeline_services(shell::App& app);

}  // namespace briva::meeting
