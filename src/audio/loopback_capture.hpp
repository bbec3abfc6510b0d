#pragma once
// System audio: what an output plays, captured through its loopback, on the
// thread "loopback-capture". When the output delivers nothing for longer
// than a grace period the thread fills the gap with silence, so the
// channel's timeline keeps running, and so it does for a gap of up to 2 s
// that a packet shows when it comes (as at a stream's start); every two
// seconds it logs a level summary.
#include <cstdint>
#include <optional>
#include <string>

#include "audio/capture_clock.hpp"
#include "audio/capture_services.hpp"
#include "audio/capture_timeline.hpp"
#include "audio/captured_packet.hpp"
#include "audio/packet_reader.hpp"
#include "audio/start_protocol.hpp"
#include "base/result.hpp"

namespace briva::audio {

struct LoopbackCapture : CaptureHandle {
  // Blocks for at most the start limit. No fallback: a failure is returned.
  static Result<LoopbackCapture> start(const CaptureServices& services, const std::optional<std::string>& preferred_name);
};

// The silence grace: the stream's buffer duration, at least 100 ms.
Duration silence_grace_for(std::uint32_t buffer_frames, std::uint32_t sample_rate);

// The capture loop, one pass at a time, so it can be driven on a manual clock.
class LoopbackCaptureLoop {
 public:
  enum class Pass { Again, Idle, Done };  // Idle: nothing due, sleep before the next pass

  LoopbackCaptureLoop(platform::CaptureClient& client, const platform::StreamFormatRequest& format, CaptureClock capture_clock,
                      CaptureTimeline timeline, Duration silence_grace, std::string device_name, MonotonicClock& clock,
                      CaptureThreadEnds& ends);

  Pass run_pass();
  const CaptureTimeline& timeline() const { return timeline_; }

 private:
  Pass fill_silence();
  // Silence from `from` up to `until`, before a packet that starts there;
  // false when the packet channel was full.
  bool fill_gap(Instant from, Instant until);
  void summarise_if_due();

  PacketReader reader_;
  CaptureClock capture_clock_;
  CaptureTimeline timeline_;
  Duration silence_grace_;
  std::string device_name_;
  MonotonicClock& clock_;
  CaptureThreadEnds& ends_;
  // Level summary since `summary_since_`.
  float peak_ = 0.0F;
  double sum_squares_ = 0.0;
  std::uint64_t samples_ = 0;
  std::uint64_t drops_ = 0;
  Instant summary_since_;
};

// Body of the thread "loopback-capture".
void run_loopback_capture_thread(CaptureServices services, CaptureThreadEnds ends, std::optional<std::string> preferred_name);

}  // namespace briva::audio
