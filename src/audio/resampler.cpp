#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "logging/log.hpp"

namespace briva::audio {
namespace {
constexpr std::string_view kTarget = "briva_assistant_lib::audio::resample";
}

std::optional<ResamplerChunks> resampler_chunks(std::uint32_t input_rate) {
  if (input_rate == 0 || input_rate == kTargetSampleRate) return std::nullopt;
  const std::uint64_t g = std::gcd(input_rate, kTargetSampleRate);
  const std::uint64_t in_step = input_rate / g;
  const std::uint64_t wanted = std::max<std::uint64_t>(input_rate / 100, 1);
  // Single precision, as the chunk rule was fixed with it.
  const auto k = static_cast<std::uint64_t>(std::ceil(static_cast<float>(wanted) / static_cast<float>(in_step)));
  return ResamplerChunks{static_cast<std::size_t>(k * in_step), static_cast<std::size_t>(k * kTargetSampleRate / g)};
}

Resampler::Resampler(std::uint32_t input_rate, std::uint16_t channels, const RealTransformFactory& make)
    : input_rate_(input_rate), channels_(std::max<std::uint16_t>(channels, 1)) {
  if (input_rate == 0) {
    log::warn(kTarget, "resampler: input_rate=0 — fallback на TARGET_SAMPLE_RATE");
    input_rate_ = kTargetSampleRate;
  }
  const auto chunks = resampler_chunks(input_rate_);
  if (!chunks) return;
  chunk_in_ = chunks->chunk_in;
  engine_ = std::make_unique<SincFftEngine>(chunks->chunk_in, chunks->chunk_out, make);
  pending_.reserve(2 * chunk_in_);
  input_block_.assign(chunk_in_, 0.0f);
  output_block_.assign(chunks->chunk_out, 0.0f);
  delay_left_ = chunks->chunk_out / 2;
}

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

std::vector<float> Resampler::downmix(std::span<const float> interleaved) {
  if (interleaved.size() < channels_) return {};
  const std::size_t frames = interleaved.size() / channels_;
  std::vector<float> mono(frames);
  const float divisor = static_cast<float>(channels_);
  if (channels_ == 2) {  // the usual case, in a loop the compiler vectorises
    for (std::size_t f = 0; f < frames; ++f) mono[f] = (interleaved[2 * f] + interleaved[2 * f + 1]) / divisor;
    total_in_ += frames;
    return mono;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) sum += interleaved[f * channels_ + c];
    mono[f] = sum / divisor;
  }
  total_in_ += frames;
  return mono;
}

void Resampler::run_engine() { engine_->process(input_block_, output_block_); }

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
  std::vector<float> mono = downmix(interleaved);
  if (!engine_) {
    total_out_ += mono.size();
    return mono;
  }
  pending_.insert(pending_.end(), mono.begin(), mono.end());
  std::vector<float> result;
  std::size_t used = 0;
  while (pending_.size() - used >= chunk_in_) {
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(used), chunk_in_, input_block_.begin());
    used += chunk_in_;
    run_engine();
    append_output(std::numeric_limits<std::uint64_t>::max(), result);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return result;
}

std::vector<float> Resampler::flush_tail() {
  std::vector<float> result;
  if (!engine_) return result;
  const std::uint64_t expected = total_in_ * kTargetSampleRate / input_rate_;
  auto missing = [&] { return expected > total_out_ ? expected - total_out_ : 0; };
  if (!pending_.empty()) {
    std::fill(input_block_.begin(), input_block_.end(), 0.0f);
    std::copy(pending_.begin(), pending_.end(), input_block_.begin());
    pending_.clear();
    run_engine();
    append_output(missing(), result);
  }
  std::fill(input_block_.begin(), input_block_.end(), 0.0f);
  while (total_out_ < expected) {
    run_engine();
    append_output(missing(), result);
  }
  return result;
}

}  // namespace briva::audio
