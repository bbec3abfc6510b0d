#pragma once
// The level test: a capture of the microphone or of system audio whose
// loudness goes to every window as `audio-test-level` about eight times a
// second, for at most 30 s.
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/audio_test_services.hpp"
#include "audio/audio_test_slots.hpp"
#include "audio/captured_packet.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::audio {

// Root mean square of the samples as captured; 0 for none.
float packet_rms(std::span<const float> samples);
// The meter value of a peak rms: 0 at or below 1e-6, else dBFS mapped
// linearly from −60 dB (0) to −6 dB (1), clamped.
float meter_level(float peak);

// {kind, level (null when not finite), frames_seen, done} to every window.
void emit_audio_test_level(shell::App& app, const std::string& kind, float level, bool frames_seen, bool done);

// Refuses during a meeting, stops every other test, starts the capture of
// `kind` ("mic" or "system") and its meter task. Blocking capture start runs
// on the blocking pool.
shell::Task<Status> launch_level_test(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> registry,
                                           std::string kind, std::optional<std::string> device,
                                           std::shared_ptr<AudioTestServices> services);

// The meter task of one level test; ends with a `done` event and gives up
// its slots when they are still its own.
shell::Task<void> run_audio_level_test(std::shared_ptr<shell::App> app, std::string kind, StopFlag stop, PacketReceiver packets,
                                       std::shared_ptr<records::AppState> registry, std::shared_ptr<AudioTestServices> services);

}  // namespace briva::audio
