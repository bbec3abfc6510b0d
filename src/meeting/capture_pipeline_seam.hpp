#pragma once
// Where a capture start hands one channel's audio to its pipeline: the
// inputs one pipeline task owns, and the function that runs it. Until the
// channel pipeline is built the start runs `drain_capture_pipeline`, which
// behaves as a pipeline with speech-to-text switched off.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/captured_packet.hpp"
#include "audio/stt_channel.hpp"
#include "audio/stt_transport.hpp"
#include "base/channel.hpp"
#include "base/oneshot.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// Everything `capture_meeting` moves into one channel's pipeline task.
struct CapturePipelineInputs {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<records::AppState> state;
  audio::SttChannel channel = audio::SttChannel::M;
  // The capture thread's 64-packet queue and its two signals.
  audio::PacketReceiver packets;
  audio::CaptureSignal overflow;
  audio::CaptureSignal lost;
  std::uint32_t sample_rate = 0;  // never 0
  std::uint16_t channels = 0;     // never 0
  std::optional<std::filesystem::path> vad_model_path;  // none: no voice-activity gate
  std::string language_hints;                          // joined with ","
  bool agc_requested = false;
  std::shared_ptr<records::MuteSwitch> mute;
  audio::MeetingIdCell meeting_id_cell;
  audio::SttTransportReceiver stt_transport;
  Receiver<records::HelpBarrier> commands;  // capacity 4; its sender sits in pipeline_commands
  OneShotReceiver<bool> shutdown;           // fired or dropped by the shutdown fan-out
  records::SharedChannelMask activity;      // channel_activity.capture_ready
};

// Runs one channel's pipeline until the capture stops; its result is the
// channel's outcome.
using CapturePipelineRunner = std::function<shell::Task<records::CaptureOutcome>(CapturePipelineInputs)>;

// The stand-in pipeline: drops every packet, acknowledges help barriers, and
// returns (persisted, service available, audio confirmed) once its shutdown
// fires or its command channel closes.
shell::Task<records::CaptureOutcome> drain_capture_pipeline(CapturePipelineInputs inputs);

}  // namespace briva::meeting
