/*
 * Averages interleaved frames to mono and converts them to 16 kHz in fixed-size blocks. At a rate
 * that needs no conversion there is no engine and the averages are the output. Otherwise process()
 * queues them in pending_, runs the whole blocks and keeps the remainder for the next call.
 * flush_tail() ends the stream: it uses total_in_ and total_out_, which the other methods keep
 * current, to work out how many samples are still owed, and pushes silence through the engine
 * until they are out.
 */
#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "logging/log.hpp"

namespace briva::audio {
namespace {
constexpr std::string_view kResamplerTarget = "briva_assistant_lib::audio::resample";
}

std::optional<ResamplerChunks> resampler_chunks(std::uint32_t input_rate) {
  if (input_rate == 0 || input_rate == kTargetSampleRate) return std::nullopt;
  const std::uint64_t g = std::gcd(input_rate, kTargetSampleRate);
  const std::uint64_t in_step = input_rate / g;
  // The floor of 1 matters below 100 Hz, where the division gives 0 and both chunks would come out
  // empty. At 22050 Hz g is 50, so in_step is 441 and wanted 220; k rounds up to 1, giving 441
  // samples in and 320 out.
  const std::uint64_t wanted = std::max<std::uint64_t>(input_rate / 100, 1);
  // Single precision, as the chunk rule was fixed with it.
  const auto k = static_cast<std::uint64_t>(std::ceil(static_cast<float>(wanted) / static_cast<float>(in_step)));
  return ResamplerChunks{static_cast<std::size_t>(k * in_step), static_cast<std::size_t>(k * kTargetSampleRate / g)};
}

Resampler::Resampler(std::uint32_t input_rate, std::uint16_t channels, const RealTransformFactory& make)
    : input_rate_(input_rate), channels_(std::max<std::uint16_t>(channels, 1)) {
  if (input_rate == 0) {
    log::warn(kResamplerTarget, "resampler: input_rate=0 — fallback на TARGET_SAMPLE_RATE");
    input_rate_ = kTargetSampleRate;
  }
  const auto chunks = resampler_chunks(input_rate_);
  if (!chunks) return;
  chunk_in_ = chunks->chunk_in;
  engine_ = std::make_unique<SincFftEngine>(chunks->chunk_in, chunks->chunk_out, make);
  pending_.reserve(2 * chunk_in_);
  input_block_.assign(chunk_in_, 0.0f);
  output_block_.assign(chunks->chunk_out, 0.0f);
  // At 44100 Hz the chunks are 441 and 160, so the first 80 output samples are dropped and the
  // first block yields only 80.
  delay_left_ = chunks->chunk_out / 2;
}

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

void Resampler::downmix_into(std::span<const float> interleaved, std::vector<float>& mono) {
  if (interleaved.size() < channels_) return;
  const std::size_t frames = interleaved.size() / channels_;
  const std::size_t start = mono.size();
  mono.resize(start + frames);
  float* out = mono.data() + start;
  const float divisor = static_cast<float>(channels_);
  if (channels_ == 2) {  // the usual case, in a loop the compiler vectorises
    for (std::size_t f = 0; f < frames; ++f) out[f] = (interleaved[2 * f] + interleaved[2 * f + 1]) / divisor;
    // Counts frames, not interleaved samples, because flush_tail derives the stream's duration
    // from it.
    total_in_ += frames;
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) sum += interleaved[f * channels_ + c];
    out[f] = sum / divisor;
  }
  total_in_ += frames;
}

// Overwrites output_block_, so append_output has to follow before the next run.
void Resampler::run_engine(std::span<const float> block) { engine_->process(block, output_block_); }

void Resampler::append_output(std::uint64_t limit, std::vector<float>& result) {
  const std::size_t produced = output_block_.size();
  const std::size_t skip = std::min(produced, delay_left_);
  delay_left_ -= skip;
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(limit, produced - skip));
  result.insert(result.end(), output_block_.begin() + static_cast<std::ptrdiff_t>(skip),
                output_block_.begin() + static_cast<std::ptrdiff_t>(skip + take));
  total_out_ += take;
}

std::vector<float> Resampler::process(std::span<const float> interleaved) {
  std::vector<float> result;
  // Without an engine chunk_in_ is 0, so this return also keeps the division below from being
  // reached.
  if (!engine_) {
    downmix_into(interleaved, result);
    total_out_ += result.size();
    return result;
  }
  // The engine reads its blocks straight out of the pending samples.
  downmix_into(interleaved, pending_);
  const std::size_t blocks = pending_.size() / chunk_in_;
  result.reserve(blocks * output_block_.size());
  for (std::size_t block = 0; block < blocks; ++block) {
    run_engine(std::span<const float>(pending_).subspan(block * chunk_in_, chunk_in_));
    append_output(std::numeric_limits<std::uint64_t>::max(), result);
  }
  // Erased once after the loop, since the blocks are views into pending_ at offsets from its old
  // start. With 1000 samples pending and a chunk of 441, two blocks run and 118 samples stay.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(blocks * chunk_in_));
  return result;
}

std::vector<float> Resampler::flush_tail() {
  std::vector<float> result;
  if (!engine_) return result;
  // Rounds down: 1000 frames at 44100 Hz make 362 samples. Two blocks have already given 80 + 160
  // = 240, so the padded remainder may add 122 of its 160.
  const std::uint64_t expected = total_in_ * kTargetSampleRate / input_rate_;
  auto missing = [&] { return expected > total_out_ ? expected - total_out_ : 0; };
  if (!pending_.empty()) {
    std::fill(input_block_.begin(), input_block_.end(), 0.0f);
    std::copy(pending_.begin(), pending_.end(), input_block_.begin());
    pending_.clear();
    run_engine(input_block_);
    append_output(missing(), result);
  }
  std::fill(input_block_.begin(), input_block_.end(), 0.0f);
  // Needed even when nothing was pending, because the engine still holds delayed output: after
  // exactly 441 frames at 44100 Hz, 80 of 160 samples are out and one silent block brings the
  // rest.
  while (total_out_ < expected) {
    run_engine(input_block_);
    append_output(missing(), result);
  }
  return result;
}

}  // namespace briva::audio
