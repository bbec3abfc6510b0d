#pragma once
// A voice-activity model that answers from a script, for the gate and
// framing tests.
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "audio/vad.hpp"

namespace briva::audio::test {

class ScriptedVadSession final : public VadSession {
 public:
  // Answers in order; once the script is used up every window gets `rest`.
  std::deque<Result<float>> script;
  float rest = 0.0f;
  // What each run was given.
  std::vector<std::array<float, kVadWindowSamples>> windows;
  std::vector<std::array<float, kVadStateSize>> states;
  std::vector<std::int64_t> rates;

  Result<float> run(std::span<float, kVadWindowSamples> window, std::span<float, kVadStateSize> state,
                    std::int64_t sample_rate) override {
    std::array<float, kVadWindowSamples> w{};
    std::copy(window.begin(), window.end(), w.begin());
    windows.push_back(w);
    std::array<float, kVadStateSize> s{};
    std::copy(state.begin(), state.end(), s.begin());
    states.push_back(s);
    rates.push_back(sample_rate);
    Result<float> answer = rest;
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    // Like the model: a successful run hands back its next state.
    if (answer) state[0] += 1.0f;
    return answer;
  }
};

// A gate over a scripted model; `session` stays readable by the test.
inline VadGate scripted_gate(const std::shared_ptr<ScriptedVadSession>& session) { return VadGate(Vad(session)); }

}  // namespace briva::audio::test
