/*
 * Turns a channel's 16 kHz samples into a speaking flag. A loaded model, if there is one, sits
 * inside a gate that collects chunks of any length, cuts them into 512-sample windows and passes
 * each window's probability to the hangover logic. The model's recurrent state and context carry
 * over from window to window, so chunks must arrive in stream order, with a reset where the stream
 * breaks. Counters build up alongside until the stats are taken.
 */
#include "audio/vad.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/onnx_runtime.hpp"
#include "audio/onnx_vad_session.hpp"
#include "audio/vad_model_path.hpp"
#include "logging/log.hpp"

namespace briva::audio {
namespace {
constexpr std::string_view kVadTarget = "briva_assistant_lib::audio::vad";

// Speech starts on one window at or above the threshold but ends only after hangover_windows
// windows in a row below it. With the default 16, the first 15 quiet windows still count as
// speaking and the 16th clears the flag, 512 ms after the last speech.
void observe_probability(VadGate& gate, float p) {
  gate.frames += 1;
  gate.sum_prob += p;
  gate.max_prob = std::max(gate.max_prob, p);
  if (p >= gate.threshold) {
    gate.speech_frames += 1;
    gate.speaking = true;
    gate.hangover_left = gate.hangover_windows;
  } else if (gate.speaking && gate.hangover_left > 0) {
    gate.hangover_left -= 1;
    if (gate.hangover_left == 0) gate.speaking = false;
  }
}
}  // namespace

Result<std::optional<Vad>> Vad::try_load(const std::filesystem::path& model_path) {
  const auto specialised = model_path.parent_path() / kVadSpecialisedModelFileName;
  std::error_code ec;
  // With an error_code a failing lookup reads as absent instead of throwing.
  if (std::filesystem::exists(specialised, ec)) {
    auto loaded = try_load_file(specialised);
    // An empty optional is possible even after the check above, if the file vanishes in between;
    // it falls back just as a load error does.
    if (loaded && loaded->has_value()) return loaded;
    log::warn(kVadTarget, "specialised Silero VAD model not usable, loading the shipped one",
              {{"model_path", specialised.string()}, {"error", loaded ? std::string("missing") : loaded.error()}});
  }
  return try_load_file(model_path);
}

Result<std::optional<Vad>> Vad::try_load_file(const std::filesystem::path& model_path) {
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec)) {
    log::warn(kVadTarget, "Silero VAD model not found, gating disabled", {{"model_path", model_path.string()}});
    return std::optional<Vad>();
  }
  auto runtime = OnnxRuntime::shared();
  if (!runtime) return err("onnx session builder: " + runtime.error());
  auto session = OnnxVadSession::open(**runtime, model_path);
  if (!session) return err(session.error());
  return std::optional<Vad>(Vad(std::move(*session)));
}

Result<float> Vad::predict(std::span<const float, kVadNewSamples> samples) {
  std::copy(context.begin(), context.end(), window.begin());
  std::copy(samples.begin(), samples.end(), window.begin() + kVadContextSamples);
  auto probability = session->run(window, state, sample_rate);
  // Saved only after the old context went into the window, and before the result is looked at, so
  // a failed evaluation still leaves the next window with the 64 samples that precede it.
  std::copy(samples.end() - kVadContextSamples, samples.end(), context.begin());
  return probability;
}

VadGate::VadGate(std::optional<Vad> model) : vad(std::move(model)) { input.reserve(kVadGateInputCapacity); }

void run_vad_gate(VadGate& gate, std::span<const float> chunk) {
  if (!gate.vad || chunk.empty()) return;
  for (float x : chunk) gate.max_abs_amp = std::max(gate.max_abs_amp, std::fabs(x));
  gate.input.insert(gate.input.end(), chunk.begin(), chunk.end());
  std::size_t used = 0;
  // Whole windows are consumed by moving an offset, and the buffer is trimmed once after the loop,
  // which keeps the spans valid. 700 buffered samples give one window and leave 188 for the next
  // chunk.
  while (gate.input.size() - used >= kVadNewSamples) {
    std::span<const float, kVadNewSamples> window(gate.input.data() + used, kVadNewSamples);
    used += kVadNewSamples;
    auto p = gate.vad->predict(window);
    if (!p) gate.predict_errors += 1;
    // A failed window still runs the hangover down and counts in frames, so it also lowers the
    // average.
    observe_probability(gate, p ? *p : 0.0f);
  }
  gate.input.erase(gate.input.begin(), gate.input.begin() + static_cast<std::ptrdiff_t>(used));
}

// Forgets the stream but keeps the counters, so the next stats still cover the windows before the
// reset.
void reset_vad_gate(VadGate& gate) {
  gate.input.clear();
  if (gate.vad) {
    gate.vad->state.fill(0.0f);
    gate.vad->context.fill(0.0f);
  }
  gate.speaking = false;
  gate.hangover_left = 0;
}

VadStats take_vad_stats(VadGate& gate) {
  VadStats stats;
  stats.frames = gate.frames;
  stats.speech_frames = gate.speech_frames;
  stats.max_prob = gate.max_prob;
  stats.avg_prob = gate.frames > 0 ? gate.sum_prob / static_cast<float>(gate.frames) : 0.0f;
  stats.max_abs_amp = gate.max_abs_amp;
  stats.predict_errors = gate.predict_errors;
  gate.frames = 0;
  gate.speech_frames = 0;
  gate.max_prob = 0.0f;
  gate.sum_prob = 0.0f;
  gate.max_abs_amp = 0.0f;
  gate.predict_errors = 0;
  return stats;
}

}  // namespace briva::audio
