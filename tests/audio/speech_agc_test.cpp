/*
 * Checks gain control by feeding it chunks of known loudness and comparing the resulting gain,
 * envelope and samples with figures worked out by hand. Most cases start from a fresh state, run
 * apply_agc on a chunk in place, then read both back. A square wave is the usual input because its
 * RMS equals its level, which keeps the arithmetic simple. Durations assume 16 kHz mono, where
 * 1,600 samples are 100 ms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/agc.hpp"

namespace briva::audio {
namespace {

// A chunk whose RMS is exactly `level`.
std::vector<float> square(std::size_t n, float level) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? level : -level;
  return out;
}

// A default state is disabled and would pass samples through untouched, so cases that expect a
// change start here.
AgcState enabled_state() {
  AgcState agc;
  agc.enabled = true;
  return agc;
}

TEST(Agc, InitialValues) {
  AgcState agc = make_agc_state(true);
  EXPECT_EQ(agc.gain, 1.0f);
  EXPECT_EQ(agc.envelope, 0.0f);
  EXPECT_EQ(agc.target_rms, 0.1f);
  EXPECT_EQ(agc.max_gain, 8.0f);
  EXPECT_EQ(agc.min_gain, 0.5f);
  EXPECT_EQ(agc.rise_rate, 0.15f);
  EXPECT_EQ(agc.fall_rate, 0.3f);
  EXPECT_EQ(agc.gate_rms, 0.0032f);
  EXPECT_EQ(agc.limiter_ceiling, 0.97f);
  EXPECT_EQ(agc.envelope_smoothing, 0.9f);
  EXPECT_FALSE(make_agc_state(false).enabled);
}

TEST(Agc, SwitchTurnsAHandedFlagOffButNeverOn) {
  struct Row {
    bool flag;
    std::optional<std::string> value;
    bool enabled;
  };
  const Row rows[] = {
      {true, std::nullopt, true}, {true, "1", true},       {true, "yes", true},  {true, "0", false},
      {true, "no", false},        {true, "OFF", false},    {true, "False", false}, {false, std::nullopt, false},
      {false, "on", false},
  };
  // The text matters only when the flag is true: unset or affirmative values keep it, negative
  // ones clear it, also in capitals.
  for (const auto& row : rows) {
    EXPECT_EQ(agc_enabled(row.flag, row.value), row.enabled) << row.flag << " " << row.value.value_or("<unset>");
  }
}

TEST(Agc, GainRisesTowardTheClampedTargetWhileSpeaking) {
  // rms 0.01 wants gain 10, clamped to 8; one 100 ms chunk moves 15 % of the way.
  AgcState long_chunk = enabled_state();
  auto chunk = square(1'600, 0.01f);
  apply_agc(long_chunk, chunk, true);
  // 1 + (8 − 1) × 0.15 = 2.05.
  EXPECT_NEAR(long_chunk.gain, 2.05f, 1e-5f);
  EXPECT_NEAR(chunk[0], 0.0205f, 1e-6f);  // the new gain applies to this chunk
  // Smoothing keeps 0.9 of the old envelope: 0.9 × 0 + 0.1 × 0.01 = 0.001.
  EXPECT_NEAR(long_chunk.envelope, 0.001f, 1e-7f);

  AgcState short_chunk = enabled_state();
  auto ten_ms = square(160, 0.01f);
  apply_agc(short_chunk, ten_ms, true);
  // The rate scales with duration as a power: 1 − 0.85^0.1 is about 1.6 % of the way, so ten short
  // chunks equal one long one. A plain tenth of 15 % would give 1.105 and fail here.
  EXPECT_NEAR(short_chunk.gain, 1.113f, 1e-3f);
}

TEST(Agc, GainFallsFasterTowardTheFloor) {
  // rms 0.5 wants 0.2, clamped to 0.5: 30 % of the way in 100 ms.
  AgcState agc = enabled_state();
  auto chunk = square(1'600, 0.5f);
  apply_agc(agc, chunk, true);
  // 1 + (0.5 − 1) × 0.3 = 0.85.
  EXPECT_NEAR(agc.gain, 0.85f, 1e-5f);
}

TEST(Agc, GainHoldsWithoutSpeechOrBelowTheNoiseGate) {
  AgcState silent = enabled_state();
  auto chunk = square(1'600, 0.01f);
  apply_agc(silent, chunk, false);
  EXPECT_EQ(silent.gain, 1.0f);
  EXPECT_GT(silent.envelope, 0.0f);  // the envelope follows the input regardless

  AgcState quiet = enabled_state();
  // Just under the gate of 0.0032. Without the gate this level would ask for the full gain of 8.
  auto hum = square(1'600, 0.003f);
  apply_agc(quiet, hum, true);
  EXPECT_EQ(quiet.gain, 1.0f);
}

TEST(Agc, LimiterBendsAboveTheKneeAndNeverPassesTheCeiling) {
  struct Row {
    float in;
    float out;
  };
  // The knee is at 0.9 × 0.97 = 0.873; the last row sits on it and comes out unchanged.
  for (const Row row : {Row{1.0f, 0.9568f}, Row{0.9f, 0.8993f}, Row{0.5f, 0.5f}, Row{-1.0f, -0.9568f}, Row{0.873f, 0.873f}}) {
    EXPECT_NEAR(soft_limit(row.in, 0.97f), row.out, 1e-4f) << row.in;
  }
  EXPECT_LT(soft_limit(50.0f, 0.97f), 0.97f + 1e-6f);
  EXPECT_GT(soft_limit(-50.0f, 0.97f), -0.97f - 1e-6f);

  AgcState agc = enabled_state();
  std::vector<float> chunk{1.0f, 0.9f, 0.5f};
  // Without speech the gain stays 1, so any change to the samples comes from the limiter alone.
  apply_agc(agc, chunk, false);
  EXPECT_NEAR(chunk[0], 0.9568f, 1e-4f);
  EXPECT_NEAR(chunk[1], 0.8993f, 1e-4f);
  EXPECT_EQ(chunk[2], 0.5f);
}

TEST(Agc, DisabledLeavesSamplesAndStateAlone) {
  AgcState agc;
  std::vector<float> chunk{1.0f, 0.01f, -0.99f};
  const auto before = chunk;
  apply_agc(agc, chunk, true);
  EXPECT_EQ(chunk, before);
  EXPECT_EQ(agc.gain, 1.0f);
  EXPECT_EQ(agc.envelope, 0.0f);
}

TEST(Agc, NanSampleDoesNotPoisonTheEnvelope) {
  AgcState agc = enabled_state();
  auto chunk = square(1'600, 0.01f);
  // Moves gain and envelope off their initial values first, so that a reset could not pass for
  // "unchanged".
  apply_agc(agc, chunk, true);
  const float envelope = agc.envelope;
  const float gain = agc.gain;
  std::vector<float> broken(160, 0.01f);
  broken[3] = std::nanf("");
  apply_agc(agc, broken, true);
  EXPECT_EQ(agc.envelope, envelope);
  EXPECT_EQ(agc.gain, gain);
}

TEST(Agc, StatsReportEnvelopeInDecibels) {
  AgcState agc = enabled_state();
  auto chunk = square(1'600, 0.01f);
  apply_agc(agc, chunk, true);
  AgcStats stats = agc_stats(agc);
  EXPECT_EQ(stats.agc_gain, agc.gain);
  EXPECT_EQ(stats.in_rms, agc.envelope);
  // 20 × log10(0.001) = −60.
  EXPECT_NEAR(stats.in_dbfs, -60.0f, 1e-3f);
  EXPECT_NEAR(agc_stats(AgcState{}).in_dbfs, -180.0f, 1e-3f);  // floor at 1e-9
}

}  // namespace
}  // namespace briva::audio
