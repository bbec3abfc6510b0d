/*
 * Measures each chunk's loudness, eases a gain toward the target and scales the samples through a
 * soft limiter. The state carries gain and envelope from one chunk to the next, so a channel needs
 * its own state and its chunks in order.
 */
#include "audio/agc.hpp"

#include <algorithm>
#include <cmath>

#include "base/env.hpp"

namespace briva::audio {

bool agc_enabled(bool agc_flag, std::optional<std::string> switch_value) {
  return agc_flag && env::switch_value_on(std::move(switch_value));
}

AgcState make_agc_state(bool agc_flag) {
  AgcState state;
  state.enabled = agc_enabled(agc_flag, env::get(kAgcSwitch));
  return state;
}

float soft_limit(float y, float ceiling) {
  const float knee = 0.9f * ceiling;
  const float magnitude = std::fabs(y);
  // Written as a negation so that a NaN also returns here unchanged.
  if (!(magnitude > knee)) return y;
  const float room = ceiling - knee;
  // With ceiling 0.97 the knee is 0.873 and the room 0.097, so an input of 1.0 comes out near
  // 0.957.
  return std::copysign(knee + room * std::tanh((magnitude - knee) / room), y);
}

void apply_agc(AgcState& agc, std::span<float> chunk, bool speaking) {
  if (!agc.enabled || chunk.empty()) return;
  double sum_squares = 0.0;
  for (float x : chunk) sum_squares += static_cast<double>(x) * x;
  const auto n = static_cast<float>(chunk.size());
  const auto rms = static_cast<float>(std::sqrt(sum_squares / chunk.size()));
  // 1600 samples give t = 1 and 800 give 0.5; used as an exponent, it makes smoothing independent
  // of chunk size.
  const float t = n / 1600.0f;  // the chunk's length in 100 ms units

  // A NaN sample would otherwise poison the envelope for the whole capture.
  if (std::isfinite(rms)) {
    const float z = std::pow(agc.envelope_smoothing, t);
    agc.envelope = agc.envelope * z + (1.0f - z) * rms;
  }
  if (speaking && rms > agc.gate_rms) {
    const float desired = std::clamp(agc.target_rms / std::max(rms, 1e-6f), agc.min_gain, agc.max_gain);
    const float a = agc.gain < desired ? std::pow(1.0f - agc.rise_rate, t) : std::pow(1.0f - agc.fall_rate, t);
    // From gain 1.0 with RMS 0.05, the desired gain is 2.0 and one 100 ms chunk moves it to 1.15.
    agc.gain = agc.gain + (desired - agc.gain) * (1.0f - a);
  }
  for (float& x : chunk) x = soft_limit(x * agc.gain, agc.limiter_ceiling);
}

AgcStats agc_stats(const AgcState& agc) {
  return AgcStats{agc.gain, agc.envelope, 20.0f * std::log10(std::max(agc.envelope, 1e-9f))};
}

}  // namespace briva::audio
