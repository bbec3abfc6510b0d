#include "audio/capture_timeline.hpp"

#include <algorithm>
#include <limits>

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kCaptureTimelineTarget = "briva_assistant_lib::audio";
// A sound card's clock differs from ours by well under 0.1 %; following at
// most that fast keeps up with it and smooths a timestamp's jitter or jump
// without a gap or an overlap anyone could hear or see in the offsets.
constexpr Duration::rep kSlewDivisor = 1000;

__extension__ using Wide = unsigned __int128;

// Frames covered by `span` at `rate`, rounded up.
std::uint64_t frames_covering(Duration span, std::uint32_t rate) {
  const auto nanos = static_cast<Wide>(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
  const Wide frames = (nanos * rate + 999'999'999U) / 1'000'000'000U;
  return frames > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(frames);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Duration capture_clock_slew(Duration length) { return length / kSlewDivisor; }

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

  const bool continues = timeline.expected_time && !discontinuity && device_position == timeline.expected_position;
  if (continues) {
    // New samples right after the last ones: the clock only pulls them.
    const Duration allowed = capture_clock_slew(length);
    start = *timeline.expected_time + std::clamp(start - *timeline.expected_time, -allowed, allowed);
    if (start + allowed < timeline.emitted_until) start = timeline.emitted_until;
  }

  // Positions before the expected one were emitted already: only those
  // frames repeat audio, and only they go.
  std::uint64_t repeated = 0;
  if (timeline.expected_time && device_position < timeline.expected_position)
    repeated = std::min(frames, timeline.expected_position - device_position);
  if (repeated > 0) {
    timeline.repeated_frames = saturating_add(timeline.repeated_frames, repeated);
    log::warn(kCaptureTimelineTarget, "discarding capture overlap with emitted PCM",
              {{"overlap_frames", repeated}, {"discarded_total", timeline.repeated_frames}});
  }
  // The stream's first packet may hold audio from before the capture began:
  // it is no part of the capture.
  if (!timeline.expected_time && start < timeline.started_at) {
    repeated = std::min(frames, frames_covering(timeline.started_at - start, timeline.sample_rate));
    if (repeated > 0) log::info(kCaptureTimelineTarget, "capture audio from before the start left out", {{"frames", repeated}});
  }
  if (repeated >= frames) return std::nullopt;
  if (repeated > 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(repeated * timeline.channels));
    start += frames_duration(repeated, timeline.sample_rate);
  }
  // Dated on from the last sample sent rather than over it.
  if (!continues && start < timeline.emitted_until) start = timeline.emitted_until;

  const std::uint64_t kept = frames - repeated;
  timeline.expected_position = saturating_add(device_position, frames);
  timeline.expected_time = start + frames_duration(kept, timeline.sample_rate);
  timeline.emitted_until = *timeline.expected_time;
  // A trailing partial frame is not audio of any frame: keep whole frames.
  samples.resize(kept * timeline.channels);
  return CapturedPacket{std::move(samples), start, discontinuity};
}

}  // namespace briva::audio
