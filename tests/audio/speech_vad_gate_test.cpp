/*
 * Checks how VadGate cuts incoming samples into windows of 512, turns the model's probabilities
 * into a speaking flag with a hangover, and keeps its counters. Except in the last test, a
 * scripted session stands in for the model. Answers are queued in its script, audio goes through
 * run_vad_gate, and the gate's fields are then compared with what the session recorded. Test and
 * gate share the session, so answers can be added after the gate is built. They must be queued
 * before the audio that uses them, because a window that finds the script empty gets `rest`.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/vad.hpp"
#include "speech_scripted_vad.hpp"

namespace briva::audio {
namespace {

using test::ScriptedVadSession;
using test::scripted_gate;

// Neighbouring samples differ, so a window cut at the wrong place shows up as a wrong value:
// ramp(700, 0.1f) has about 0.1512 at index 512.
std::vector<float> ramp(std::size_t n, float start) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = start + static_cast<float>(i) * 1e-4f;
  return out;
}

// Feeds whole windows with the given probabilities and returns the
// speaking state after each.
std::vector<bool> feed_windows(VadGate& gate, ScriptedVadSession& session, const std::vector<float>& probabilities) {
  std::vector<bool> speaking;
  for (float p : probabilities) {
    // The answer goes in first, since run_vad_gate takes it as soon as the window is full. The
    // samples themselves do not influence a scripted answer.
    session.script.push_back(p);
    run_vad_gate(gate, std::vector<float>(kVadNewSamples, 0.01f));
    speaking.push_back(gate.speaking);
  }
  return speaking;
}

TEST(VadGate, EvaluatesWholeWindowsAndKeepsTheRest) {
  auto session = std::make_shared<ScriptedVadSession>();
  VadGate gate = scripted_gate(session);
  EXPECT_GE(gate.input.capacity(), kVadGateInputCapacity);

  // 700 samples are one window of 512 and a rest of 188, which must wait in `input`.
  auto first = ramp(700, 0.1f);
  run_vad_gate(gate, first);
  EXPECT_EQ(session->windows.size(), 1u);
  EXPECT_EQ(gate.frames, 1u);
  ASSERT_EQ(gate.input.size(), 188u);
  EXPECT_EQ(gate.input.front(), first[512]);

  // 188 waiting and 324 new samples make exactly 512, so the second window leaves nothing over.
  run_vad_gate(gate, ramp(324, 0.5f));
  ASSERT_EQ(session->windows.size(), 2u);
  EXPECT_TRUE(gate.input.empty());

  // Window = 64 samples of context, then the 512 new ones; the first
  // context is silence, the next is the tail of the previous window.
  const auto& w0 = session->windows[0];
  const auto& w1 = session->windows[1];
  for (std::size_t i = 0; i < kVadContextSamples; ++i) EXPECT_EQ(w0[i], 0.0f);
  for (std::size_t i = 0; i < kVadNewSamples; ++i) EXPECT_EQ(w0[kVadContextSamples + i], first[i]);
  // 448 is 512 - 64, where the last 64 samples of the first window begin.
  for (std::size_t i = 0; i < kVadContextSamples; ++i) EXPECT_EQ(w1[i], first[448 + i]);
  EXPECT_EQ(w1[kVadContextSamples], first[512]);

  // The model's state carries from one window to the next; the rate is 16 kHz.
  EXPECT_EQ(session->states[0][0], 0.0f);
  // The session records the state before adding 1 to it, so the second run sees the 1 left by the
  // first.
  EXPECT_EQ(session->states[1][0], 1.0f);
  EXPECT_EQ(session->rates, (std::vector<std::int64_t>{16'000, 16'000}));
}

TEST(VadGate, ThresholdIsInclusive) {
  struct Row {
    float p;
    bool speaking;
  };
  // Each row needs its own gate: after a voiced row the hangover would keep `speaking` true for
  // the quiet row that follows.
  for (const Row row : {Row{0.3f, true}, Row{0.29999f, false}, Row{0.95f, true}, Row{0.0f, false}}) {
    auto session = std::make_shared<ScriptedVadSession>();
    VadGate gate = scripted_gate(session);
    feed_windows(gate, *session, {row.p});
    EXPECT_EQ(gate.speaking, row.speaking) << row.p;
    EXPECT_EQ(gate.speech_frames, row.speaking ? 1u : 0u) << row.p;
    EXPECT_EQ(gate.hangover_left, row.speaking ? kVadHangoverWindows : 0u) << row.p;
  }
}

// The voiced window sets the count to 16 and each quiet one takes one off. After 15 quiet windows
// 1 is left and the gate still speaks; the sixteenth brings it to 0 and ends speech.
TEST(VadGate, HangoverHoldsSpeechForFifteenQuietWindowsAndEndsOnTheSixteenth) {
  auto session = std::make_shared<ScriptedVadSession>();
  VadGate gate = scripted_gate(session);
  std::vector<float> script{0.9f};
  script.insert(script.end(), 16, 0.1f);
  auto speaking = feed_windows(gate, *session, script);
  // Index 0 is the voiced window, so index i is the state after i quiet ones.
  for (std::size_t i = 0; i <= 15; ++i) EXPECT_TRUE(speaking[i]) << i;
  EXPECT_FALSE(speaking[16]);
  EXPECT_EQ(gate.hangover_left, 0u);

  // Quiet windows while not speaking change nothing.
  feed_windows(gate, *session, {0.1f, 0.1f});
  EXPECT_FALSE(gate.speaking);
  // The count stays at zero instead of being taken below it.
  EXPECT_EQ(gate.hangover_left, 0u);
}

// The count goes 16, down to 6 after ten quiet windows, back to 16 at the 0.5, then to 1 after
// fifteen more. Without the restart, speech would have ended six windows into the second quiet
// run.
TEST(VadGate, SpeechInsideTheHangoverRestartsTheCount) {
  auto session = std::make_shared<ScriptedVadSession>();
  VadGate gate = scripted_gate(session);
  std::vector<float> script{0.9f};
  script.insert(script.end(), 10, 0.1f);
  script.push_back(0.5f);  // back to 16
  script.insert(script.end(), 15, 0.1f);
  auto speaking = feed_windows(gate, *session, script);
  EXPECT_TRUE(speaking.back());
  EXPECT_EQ(gate.hangover_left, 1u);
  feed_windows(gate, *session, {0.1f});
  EXPECT_FALSE(gate.speaking);
}

TEST(VadGate, FailedEvaluationCountsAsQuietWindowAndIsCounted) {
  auto session = std::make_shared<ScriptedVadSession>();
  VadGate gate = scripted_gate(session);
  feed_windows(gate, *session, {0.9f});
  // Queued by hand, because feed_windows takes only probabilities.
  session->script.push_back(err("input rank mismatch"));
  run_vad_gate(gate, std::vector<float>(kVadNewSamples, 0.01f));
  EXPECT_EQ(gate.predict_errors, 1u);
  // A failed window counts as a frame as well as an error.
  EXPECT_EQ(gate.frames, 2u);
  EXPECT_TRUE(gate.speaking);
  EXPECT_EQ(gate.hangover_left, kVadHangoverWindows - 1);
  // The failed window's state is not taken; the gate works on.
  feed_windows(gate, *session, {0.8f});
  // The three runs were given 0, 1 and 1: only the first had succeeded by then.
  EXPECT_EQ(session->states.back()[0], 1.0f);
  EXPECT_EQ(gate.hangover_left, kVadHangoverWindows);
}

TEST(VadGate, StatsAreReadAndCleared) {
  auto session = std::make_shared<ScriptedVadSession>();
  VadGate gate = scripted_gate(session);
  session->script = {Result<float>(0.2f), Result<float>(0.8f), Result<float>(err("boom"))};
  std::vector<float> loud(3 * kVadNewSamples, 0.1f);
  // A negative peak, so that the maximum has to come from absolute values.
  loud[7] = -0.75f;
  run_vad_gate(gate, loud);

  VadStats stats = take_vad_stats(gate);
  EXPECT_EQ(stats.frames, 3u);
  EXPECT_EQ(stats.speech_frames, 1u);
  EXPECT_EQ(stats.predict_errors, 1u);
  EXPECT_FLOAT_EQ(stats.max_prob, 0.8f);
  // The failed window adds nothing to the sum but counts in the divisor: (0.2 + 0.8) / 3.
  EXPECT_FLOAT_EQ(stats.avg_prob, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(stats.max_abs_amp, 0.75f);

  VadStats cleared = take_vad_stats(gate);
  EXPECT_EQ(cleared.frames, 0u);
  EXPECT_EQ(cleared.speech_frames, 0u);
  EXPECT_EQ(cleared.predict_errors, 0u);
  EXPECT_EQ(cleared.max_prob, 0.0f);
  EXPECT_EQ(cleared.avg_prob, 0.0f);
  EXPECT_EQ(cleared.max_abs_amp, 0.0f);
  // The 0.8 in the second window opened the gate, and the failed third window only used up one
  // step of the hangover.
  EXPECT_TRUE(gate.speaking);  // the state is not a counter
}

// 2,000 samples would be three windows and a rest of 464. Without a model they are dropped, so
// `input` does not grow, and not even the amplitude is measured.
TEST(VadGate, WithoutAModelNothingIsEvaluated) {
  VadGate gate;
  run_vad_gate(gate, std::vector<float>(2'000, 0.9f));
  EXPECT_TRUE(gate.input.empty());
  EXPECT_FALSE(gate.speaking);
  EXPECT_EQ(gate.frames, 0u);
  EXPECT_EQ(gate.max_abs_amp, 0.0f);
}

}  // namespace
}  // namespace briva::audio
