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

#include "audio/captured_packet.hpp"
#include "audio/vad.hpp"
#include "base/channel.hpp"
#include "base/oneshot.hpp"
#include "meeting/pipeline_clock.hpp"
#include "meeting/stt_session.hpp"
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
  std::shared_ptr<PipelineClock> clock = std::make_shared<SteadyPipelineClock>();
  VadLoad load_vad = [](const std::filesystem::path& path) { return audio::Vad::try_load(path); };
  EnvLookup env;  // empty: the process environment
  // Starts the channel's session (language hints, meeting-id cell and
  // transport bound in by the capture start). Needed while speech-to-text is on.
  StartSttSession start_session;
};

// What the capture start hands one pipeline; the task owns it all.
struct CapturePipelineInputs {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<records::AppState> state;
  std::optional<std::filesystem::path> vad_model_path;  // absent: no voice-activity model
  audio::PacketReceiver packets;
  audio::CaptureSignal overflow;
  audio::CaptureSignal lost;
  std::shared_ptr<records::MuteSwitch> mute;      // mic_mute or loopback_mute
  Receiver<records::HelpBarrier> commands;        // its sender is pipeline_commands[channel]
  records::SharedChannelMask activity;            // channel_activity.capture_ready
  std::shared_ptr<OneShotReceiver<bool>> shutdown;  // fired or dropped: drain and end
  std::uint32_t input_rate = 0;                   // never 0 (the capture start refuses it)
  std::uint16_t input_channels = 0;               // never 0
  std::uint8_t channel = 0;                       // 0 = M, 1 = K
  bool agc_requested = false;
};

// The task body; never fails. Spawn it on a strand: its waits race one another.
shell::Task<records::CaptureOutcome> run_capture_pipeline(CapturePipelineInputs inputs, CapturePipelineServices services);

}  // namespace briva::meeting
