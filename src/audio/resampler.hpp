#pragma once
// Turns one captured stream into 16 kHz mono float samples: the channels of
// each frame are averaged, then the rate is converted in fixed chunks of
// about 10 ms of input. One instance per stream, used from one task.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/sinc_fft_engine.hpp"

namespace briva::audio {

inline constexpr std::uint32_t kTargetSampleRate = 16'000;

struct ResamplerChunks {
  std::size_t chunk_in = 0;   // input samples per engine call
  std::size_t chunk_out = 0;  // output samples per engine call
  friend bool operator==(const ResamplerChunks&, const ResamplerChunks&) = default;
};

// The engine's chunk sizes for an input rate: g = gcd(rate, 16000), about
// 10 ms of input rounded up to whole multiples of rate / g. nullopt for the
// rates that pass through unconverted (0 and 16000).
std::optional<ResamplerChunks> resampler_chunks(std::uint32_t input_rate);

class Resampler {
 public:
  // Never fails: 0 channels count as 1; an input rate of 0 is logged and
  // treated as 16 kHz (passthrough). The engine's transforms come from
  // `make` (RealFft when empty).
  Resampler(std::uint32_t input_rate, std::uint16_t channels, const RealTransformFactory& make = {});
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  // Takes interleaved frames at the input rate (a trailing incomplete frame
  // is dropped) and returns the 16 kHz samples that became available.
  std::vector<float> process(std::span<const float> interleaved);

  // The rest of the stream, padded with silence so that the whole output
  // matches the input's duration. The last call on an instance: a stream
  // that goes on needs a new Resampler.
  std::vector<float> flush_tail();

  bool passthrough() const { return engine_ == nullptr; }
  std::uint32_t input_rate() const { return input_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::size_t chunk_in() const { return chunk_in_; }
  std::size_t chunk_out() const { return engine_ ? engine_->chunk_out() : 0; }
  std::size_t delay_left() const { return delay_left_; }
  std::uint64_t total_in() const { return total_in_; }
  std::uint64_t total_out() const { return total_out_; }

 private:
  // Appends the frames' channel averages to `mono`.
  void downmix_into(std::span<const float> interleaved, std::vector<float>& mono);
  void run_engine(std::span<const float> block);
  // Drops what is left of the engine's delay, then appends at most `limit`
  // samples of the output block.
  void append_output(std::uint64_t limit, std::vector<float>& result);

  std::vector<float> pending_;
  std::vector<float> input_block_;  // the silence-padded blocks of flush_tail
  std::vector<float> output_block_;
  std::unique_ptr<SincFftEngine> engine_;
  std::size_t chunk_in_ = 0;
  std::size_t delay_left_ = 0;
  std::uint64_t total_in_ = 0;
  std::uint64_t total_out_ = 0;
  std::uint32_t input_rate_ = kTargetSampleRate;
  std::uint16_t channels_ = 1;
};

}  // namespace briva::audio
