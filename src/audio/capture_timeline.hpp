#pragma once
// Dates each captured packet and cuts away audio that overlaps what the
// thread already emitted, so a channel's timeline never runs backwards.
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/captured_packet.hpp"
#include "audio/monotonic_clock.hpp"

namespace briva::audio {

struct CaptureTimeline {
  Instant emitted_until{};                 // end of the last audio emitted
  std::uint64_t expected_position = 0;     // device frame position the next packet should start at
  std::optional<Instant> expected_time;    // the time of expected_position
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Contiguous packets (same position, no discontinuity, within 1 ms) join
// exactly; a packet that starts before `emitted_until` loses its leading
// frames, and one wholly in the past gives nothing.
std::optional<CapturedPacket> trim_capture_overlap(CaptureTimeline& timeline, std::vector<float> samples,
                                                   std::uint64_t device_position, std::optional<Instant> qpc_time,
                                                   bool discontinuity, Instant now);

}  // namespace briva::audio
