#pragma once
// One evaluation of the voice-activity model, behind an interface so the
// gate can be driven by a scripted model in tests.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace briva::audio {

inline constexpr std::size_t kVadContextSamples = 64;
inline constexpr std::size_t kVadNewSamples = 512;  // 32 ms at 16 kHz
inline constexpr std::size_t kVadWindowSamples = kVadContextSamples + kVadNewSamples;
inline constexpr std::size_t kVadStateSize = 2 * 1 * 128;

class VadSession {
 public:
  virtual ~VadSession() = default;
  // Runs the model over one window (64 samples of context, then 512 new
  // ones) and its recurrent state. Gives the speech probability (0 when the
  // model's output is empty) and replaces `state` with the model's next
  // state when that has the same size. Buffers are the caller's and only
  // read, except `state`.
  virtual Result<float> run(std::span<float, kVadWindowSamples> window, std::span<float, kVadStateSize> state,
                            std::int64_t sample_rate) = 0;
};

}  // namespace briva::audio
