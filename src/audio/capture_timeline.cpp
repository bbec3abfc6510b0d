#include "audio/capture_timeline.hpp"

#include <algorithm>
#include <limits>

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kCaptureTimelineTarget = "briva_assistant_lib::audio";
constexpr Duration kSnapTolerance = std::chrono::milliseconds(1);

__extension__ using Wide = unsigned __int128;

// Frames covered by `overlap` at `rate`, rounded up.
std::uint64_t overlap_frames(Duration overlap, std::uint32_t rate) {
  const auto nanos = static_cast<Wide>(std::chrono::duration_cast<std::chrono::nanoseconds>(overlap).count());
  const Wide frames = (nanos * rate + 999'999'999U) / 1'000'000'000U;
  return frames > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(frames);
}

}  // namespace

std::optional<CapturedPacket> trim_capture_overlap(CaptureTimeline& timeline, std::vector<float> samples,
                                                   std::uint64_t device_position, std::optional<Instant> qpc_time,
                                                   bool discontinuity, Instant now) {
  if (timeline.channels == 0 || timeline.sample_rate == 0) return std::nullopt;
  if (samples.size() < timeline.channels) return std::nullopt;
  const std::uint64_t frames = samples.size() / timeline.channels;
  const Duration length = frames_duration(frames, timeline.sample_rate);

  Instant start;
  if (qpc_time) {
    start = *qpc_time;
  } else if (timeline.expected_time && device_position >= timeline.expected_position) {
    start = *timeline.expected_time + frames_duration(device_position - timeline.expected_position, timeline.sample_rate);
  } else {
    start = now - length;
  }

  if (timeline.expected_time && !discontinuity && device_position == timeline.expected_position) {
    const Duration drift = start > *timeline.expected_time ? start - *timeline.expected_time : *timeline.expected_time - start;
    if (drift <= kSnapTolerance) start = *timeline.expected_time;
  }

  timeline.expected_position = device_position > std::numeric_limits<std::uint64_t>::max() - frames
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : device_position + frames;
  timeline.expected_time = start + length;

  const std::uint64_t overlap = timeline.emitted_until > start ? overlap_frames(timeline.emitted_until - start, timeline.sample_rate) : 0;
  if (overlap > 1) {
    log::warn(kCaptureTimelineTarget, "discarding capture overlap with emitted PCM", {{"overlap_frames", std::min(frames, overlap)}});
  }
  if (overlap >= frames) return std::nullopt;
  if (overlap > 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(overlap * timeline.channels));
    start += frames_duration(overlap, timeline.sample_rate);
  }
  timeline.emitted_until = start + frames_duration(frames - overlap, timeline.sample_rate);
  // A trailing partial frame is not audio of any frame: keep whole frames.
  samples.resize((frames - overlap) * timeline.channels);
  return CapturedPacket{std::move(samples), start, discontinuity};
}

}  // namespace briva::audio
