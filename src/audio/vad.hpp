#pragma once
// The voice-activity gate of one channel: the Silero model over 32 ms
// windows keeps a speaking state with a hangover. It never cuts audio; the
// state travels with each frame as its voiced flag.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/vad_session.hpp"
#include "base/result.hpp"

namespace briva::audio {

inline constexpr float kVadThreshold = 0.3f;
inline constexpr std::uint32_t kVadHangoverWindows = 16;
inline constexpr std::size_t kVadGateInputCapacity = 2048;
inline constexpr std::int64_t kVadSampleRate = 16'000;

// The model of one channel with its recurrent state and the last 64
// samples of the previous window.
struct Vad {
  explicit Vad(std::shared_ptr<VadSession> model_session) : session(std::move(model_session)) {}

  // Blocking. The model specialised for 16 kHz found beside the shipped
  // `model_path`, or the shipped model itself when that one is missing or
  // does not load (logged). nullopt when the shipped file is missing
  // (logged); an error when the runtime or the model cannot be loaded.
  static Result<std::optional<Vad>> try_load(const std::filesystem::path& model_path);
  // Blocking. Exactly the model in `model_path`, with the same answers.
  static Result<std::optional<Vad>> try_load_file(const std::filesystem::path& model_path);

  // One window over 512 new samples: the speech probability, or the
  // evaluation's error. The context moves on either way.
  Result<float> predict(std::span<const float, kVadNewSamples> samples);

  std::shared_ptr<VadSession> session;
  std::array<float, kVadStateSize> state{};
  std::array<float, kVadContextSamples> context{};
  std::array<float, kVadWindowSamples> window{};
  std::int64_t sample_rate = kVadSampleRate;
};

struct VadGate {
  explicit VadGate(std::optional<Vad> model = std::nullopt);

  std::vector<float> input;  // samples waiting for a whole window
  std::optional<Vad> vad;
  float threshold = kVadThreshold;
  std::uint32_t hangover_windows = kVadHangoverWindows;
  std::uint32_t hangover_left = 0;
  bool speaking = false;
  std::uint64_t frames = 0;          // windows evaluated
  std::uint64_t speech_frames = 0;   // windows at or above the threshold
  std::uint64_t predict_errors = 0;  // windows whose evaluation failed
  float max_prob = 0.0f;
  float sum_prob = 0.0f;
  float max_abs_amp = 0.0f;  // largest absolute input sample while a model is present
};

// Feeds a 16 kHz chunk to the gate: every whole window is evaluated and
// moves the speaking state. Without a model nothing happens. A failed
// evaluation counts as probability 0.
void run_vad_gate(VadGate& gate, std::span<const float> chunk);

// The counters of the periodic "vad stats" line.
struct VadStats {
  std::uint64_t frames = 0;
  std::uint64_t speech_frames = 0;
  float max_prob = 0.0f;
  float avg_prob = 0.0f;  // sum_prob / frames, 0 without windows
  float max_abs_amp = 0.0f;
  std::uint64_t predict_errors = 0;
};

// Reads the counters and sets them back to zero.
VadStats take_vad_stats(VadGate& gate);

}  // namespace briva::audio
