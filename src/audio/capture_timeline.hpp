#pragma once
// Dates each captured packet so a channel's timeline follows the stream's
// clock without ever losing captured audio: a packet that continues the
// device position joins the last one, moved by the clock at most a tenth of
// a percent of its length (a clock that jumps is followed by slewing); only
// frames at positions already emitted, which repeat audio sent before, are
// dropped, and the log counts them.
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
  std::uint64_t repeated_frames = 0;       // dropped so far for repeating emitted positions
  Instant started_at{};                    // the capture's start: audio before it is no part of it
};

// A contiguous packet (the expected position, no discontinuity) starts where
// the last one ended, moved towards its own timestamp by at most 1/1000 of
// its length; it starts no earlier than that before `emitted_until`
// (audio made up meanwhile, such as silence). Any other packet keeps its
// timestamp, but starts no earlier than `emitted_until`. Its frames at
// positions before the expected one are dropped (WARN "discarding capture
// overlap with emitted PCM" with `overlap_frames` and `discarded_total`);
// a packet of nothing else gives nothing. The stream's first packet loses
// what it holds from before `started_at` (INFO "capture audio from before
// the start left out").
std::optional<CapturedPacket> trim_capture_overlap(CaptureTimeline& timeline, std::vector<float> samples,
                                                   std::uint64_t device_position, std::optional<Instant> qpc_time,
                                                   bool discontinuity, Instant now);

// The most a contiguous packet of `length` may be moved by the clock.
Duration capture_clock_slew(Duration length);

}  // namespace briva::audio
