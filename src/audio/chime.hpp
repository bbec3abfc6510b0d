#pragma once
// The sound check's test chime: six notes of 0.22 s under a raised-cosine
// envelope, repeating every 1.32 s, played on an output of the device layer
// by the thread "test-chime". The silent form (amplitude 0) runs briefly at
// every meeting capture start.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/audio_test_services.hpp"
#include "audio/audio_test_slots.hpp"
#include "base/oneshot.hpp"
#include "records/app_state.hpp"

namespace briva::audio {

inline constexpr std::array<float, 6> kChimeNotes = {523.25F, 659.25F, 783.99F, 880.0F, 783.99F, 659.25F};
inline constexpr float kChimeNoteSeconds = 0.22F;
inline constexpr float kChimePeriodSeconds = 1.32F;
inline constexpr float kChimeAmplitude = 0.12F;

// Every sample is computed from the frame counter alone.
struct ChimeGenerator {
  std::size_t channels = 1;
  std::uint64_t frame = 0;
  float sample_rate = 48000.0F;
  float period = kChimePeriodSeconds;
  float amplitude = kChimeAmplitude;

  // The value of frame `frame` (the counter does not move).
  float sample_at(std::uint64_t at) const;
  // Fills whole frames, the same value on every channel.
  void write(std::span<float> out);
  void write(std::span<std::int16_t> out);
};

using ChimeReply = OneShotSender<Status>;

struct ChimeRun {
  std::optional<std::string> device;  // none: the default output
  StopFlag stop;
  std::shared_ptr<records::AppState> registry;
  std::uint64_t capture_generation = 0;
  bool audible = true;
};

// Body of the thread "test-chime": opens the output, replies, plays until
// its flag, its limit or (silent) the capture's end, then gives up its slot.
void run_chime_playback(ChimeRun run, ChimeReply reply, std::shared_ptr<AudioTestServices> services);

}  // namespace briva::audio
