#pragma once
// Automatic gain control with a soft limiter, per channel. The gain only
// moves while the gate hears speech, toward a target loudness; the limiter
// keeps every sample under the ceiling.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace briva::audio {

inline constexpr std::string_view kAgcSwitch = "BRIVA_ASSISTANT_AGC";

struct AgcState {
  float gain = 1.0f;
  float envelope = 0.0f;  // smoothed input RMS
  float target_rms = 0.1f;
  float max_gain = 8.0f;
  float min_gain = 0.5f;
  float rise_rate = 0.15f;  // per 100 ms
  float fall_rate = 0.3f;   // per 100 ms
  float gate_rms = 0.0032f;
  float limiter_ceiling = 0.97f;
  float envelope_smoothing = 0.9f;  // per 100 ms
  bool enabled = false;
};

// The initial state for a channel whose capture start handed it `agc_flag`:
// on when that flag is set and the BRIVA_ASSISTANT_AGC switch is not off.
AgcState make_agc_state(bool agc_flag);
// The same rule with the switch's raw value given (nullopt: unset).
bool agc_enabled(bool agc_flag, std::optional<std::string> switch_value);

// Levels a 16 kHz chunk in place when the state is enabled: updates the
// envelope, moves the gain when `speaking` and the chunk is above the noise
// gate, then applies gain and limiter. Disabled: nothing changes.
void apply_agc(AgcState& agc, std::span<float> chunk, bool speaking);

// The soft limiter on one already-gained sample: unchanged up to a knee at
// 0.9 × ceiling, then bent by tanh so it never passes the ceiling.
float soft_limit(float y, float ceiling);

// The figures of the periodic "agc stats" line.
struct AgcStats {
  float agc_gain = 1.0f;
  float in_rms = 0.0f;   // the envelope
  float in_dbfs = 0.0f;  // 20·log10(max(envelope, 1e-9))
};
AgcStats agc_stats(const AgcState& agc);

}  // namespace briva::audio
