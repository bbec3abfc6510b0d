/*
 * Records what an output device plays and puts zero samples where the device delivers nothing, so
 * the packets form a nearly continuous timeline. LoopbackCapture::start launches the thread, which
 * opens the endpoint, starts the client, reports the outcome and then calls run_pass until it
 * returns Done. Passes share timeline_.emitted_until, the time up to which audio or silence has
 * been produced: fill_silence advances it, and run_pass compares new packets with it. After Idle
 * the thread sleeps for one poll interval, after Again it goes on at once. A full packet channel
 * ends the capture with the overflow signal.
 */
#include "audio/loopback_capture.hpp"

#include <algorithm>
#include <cmath>

#include "audio/device_lookup.hpp"
#include "audio/sample_conversion.hpp"
#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kLoopbackCaptureTarget = "briva_assistant_lib::audio::loopback::imp";
constexpr Duration kMinimumGrace = std::chrono::milliseconds(100);
// A gap a packet shows is filled when longer than the chain's tolerance and
// not longer than this; a longer one stays a hole in the timeline.
constexpr Duration kGapTolerance = std::chrono::milliseconds(1);
constexpr Duration kLongestFilledGap = std::chrono::seconds(2);

void loopback_capture_report_failure(CaptureThreadEnds& ends, const std::string& text) { (void)ends.report.try_send(err(text)); }

}  // namespace

Duration silence_grace_for(std::uint32_t buffer_frames, std::uint32_t sample_rate) {
  if (sample_rate == 0) return kMinimumGrace;
  const Duration buffer = frames_duration(buffer_frames, sample_rate);
  // The longer of the two wins: 480 frames at 48,000 Hz last 10 ms and give 100 ms, while 9,600
  // frames last 200 ms and give 200 ms.
  return buffer > kMinimumGrace ? buffer : kMinimumGrace;
}

LoopbackCaptureLoop::LoopbackCaptureLoop(platform::CaptureClient& client, const platform::StreamFormatRequest& format,
                                         CaptureClock capture_clock, CaptureTimeline timeline, Duration silence_grace,
                                         std::string device_name, MonotonicClock& clock, CaptureThreadEnds& ends)
    : reader_(client, format, loopback_reader_texts()),
      capture_clock_(capture_clock),
      timeline_(timeline),
      silence_grace_(silence_grace),
      device_name_(std::move(device_name)),
      clock_(clock),
      ends_(ends),
      summary_since_(clock.now()) {}

LoopbackCaptureLoop::Pass LoopbackCaptureLoop::run_pass() {
  // Checked at the start of each pass, so a stop takes effect after at most the current pass and
  // one idle sleep.
  if (stop_requested(ends_.stop)) return Pass::Done;
  auto frames = reader_.frames_waiting();
  if (!frames) {
    ends_.lost->notify_one();
    return Pass::Done;
  }
  if (*frames == 0) return fill_silence();

  // Counted before trimming: the summary is of what the device delivered.
  auto observe = [this](std::span<const float> samples) {
    for (float x : samples) {
      peak_ = std::max(peak_, std::fabs(x));
      sum_squares_ += static_cast<double>(x) * static_cast<double>(x);
    }
    samples_ += samples.size();
  };
  // Taken before the read, which is given the timeline to work on; the gap test below needs the
  // end as it was before this packet.
  const Instant emitted_before = timeline_.emitted_until;
  auto read = reader_.read(*frames, timeline_, capture_clock_, clock_.now(), observe);
  if (read.outcome == PacketReader::Outcome::Broken) {
    ends_.lost->notify_one();
    return Pass::Done;
  }
  if (read.outcome == PacketReader::Outcome::NoPacket) return Pass::Again;
  // The output delivered nothing before this packet (at a stream's start it
  // can take a second): silence, as while it is quiet. After a reported
  // discontinuity the hole stays, as the mark of audio that was lost.
  const Instant starts = read.packet->captured_at;
  // With audio emitted until 1,000 ms, a packet starting at 1,300 ms gets 300 ms of silence first,
  // one at 1,000.5 ms is within the tolerance, and one at 3,500 ms leaves a hole. fill_gap stands
  // last in the condition so that it sends nothing unless the other tests hold, and it runs before
  // the packet is sent so that times stay in order.
  if (!read.packet->discontinuity && starts > emitted_before + kGapTolerance && starts - emitted_before <= kLongestFilledGap &&
      !fill_gap(emitted_before, starts)) {
    ++drops_;
    ends_.overflow->notify_one();
    return Pass::Done;
  }
  if (ends_.packets.try_send(std::move(*read.packet)) == SendError::Full) {
    ++drops_;
    ends_.overflow->notify_one();
    return Pass::Done;
  }
  // Reached after a delivered packet and not from fill_silence, so no summaries are logged while
  // the output is quiet.
  summarise_if_due();
  return Pass::Again;
}

LoopbackCaptureLoop::Pass LoopbackCaptureLoop::fill_silence() {
  // The most recent stretch, as long as the grace, is left open because the device may still
  // deliver audio for it; silence written there would overlap that audio.
  const Instant due_until = clock_.now() - silence_grace_;
  const Duration gap = due_until > timeline_.emitted_until ? due_until - timeline_.emitted_until : Duration::zero();
  const std::uint32_t rate = timeline_.sample_rate;
  const auto gap_ns = static_cast<long double>(std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count());
  // Rounding down keeps the silence from reaching past due_until.
  std::uint64_t frames = static_cast<std::uint64_t>(std::floor(gap_ns * rate / 1'000'000'000.0L));
  // One pass sends at most 50 ms, and a gap under 10 ms waits until it has grown. At 48,000 Hz, a
  // gap of 30 ms gives 1,440 frames, 200 ms is cut to 2,400, and 5 ms (240 frames, below 480)
  // returns Idle.
  frames = std::min<std::uint64_t>(frames, rate / 20);
  if (frames < rate / 100) return Pass::Idle;

  CapturedPacket silence;
  silence.samples.assign(frames * timeline_.channels, 0.0F);
  silence.captured_at = timeline_.emitted_until;
  silence.discontinuity = false;
  // Advanced by the length of the frames and not set to due_until, so the fraction lost in
  // rounding stays part of the next gap.
  timeline_.emitted_until += frames_duration(frames, rate);
  auto refused = ends_.packets.try_send(std::move(silence));
  // No value means the packet was accepted. Again lets a longer gap be filled by further passes
  // without a sleep between them.
  if (!refused) return Pass::Again;
  if (*refused == SendError::Full) ends_.overflow->notify_one();
  return Pass::Done;
}

// Sends silence for the whole span in blocks of at most 100 ms: 250 ms at 48,000 Hz is 12,000
// frames, sent as 4,800, 4,800 and 2,400. Block times run on in `at`, and timeline_ is left
// unchanged. The result is false when the channel is full, in which case the blocks already sent
// stay sent.
bool LoopbackCaptureLoop::fill_gap(Instant from, Instant until) {
  const std::uint32_t rate = timeline_.sample_rate;
  const auto gap_ns = static_cast<long double>(std::chrono::duration_cast<std::chrono::nanoseconds>(until - from).count());
  std::uint64_t left = static_cast<std::uint64_t>(std::floor(gap_ns * rate / 1'000'000'000.0L));
  Instant at = from;
  while (left > 0) {
    const std::uint64_t frames = std::min<std::uint64_t>(left, rate / 10);
    CapturedPacket silence;
    silence.samples.assign(frames * timeline_.channels, 0.0F);
    silence.captured_at = at;
    at += frames_duration(frames, rate);
    left -= frames;
    if (ends_.packets.try_send(std::move(silence)) == SendError::Full) return false;
  }
  return true;
}

void LoopbackCaptureLoop::summarise_if_due() {
  const Instant now = clock_.now();
  // The cast drops fractions, so 1.9 s counts as 1 and the first summary can come once two full
  // seconds have passed.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - summary_since_).count() <= 1) return;
  const double rms = samples_ == 0 ? 0.0 : std::sqrt(sum_squares_ / static_cast<double>(samples_));
  log::info(kLoopbackCaptureTarget, "loopback diag (K/системный звук)",
            {{"device", device_name_}, {"peak", static_cast<double>(peak_)}, {"rms", rms}, {"samples", samples_}, {"drops", drops_}});
  // All figures restart together with summary_since_, so each summary describes its own interval.
  peak_ = 0.0F;
  sum_squares_ = 0.0;
  samples_ = 0;
  drops_ = 0;
  summary_since_ = now;
}

void run_loopback_capture_thread(CaptureServices services, CaptureThreadEnds ends, std::optional<std::string> preferred_name) {
  auto endpoints = services.open_endpoints();
  if (!endpoints) return loopback_capture_report_failure(ends, "device enumerator: " + endpoints.error());
  auto endpoint = find_loopback_endpoint(**endpoints, preferred_name);
  if (!endpoint) return loopback_capture_report_failure(ends, endpoint.error());
  const std::string device = endpoint->friendly_name.value_or("render");

  auto activated = (*endpoints)->activate(*endpoint, platform::AudioDirection::Render);
  if (!activated) return loopback_capture_report_failure(ends, "activate audio client: " + activated.error());
  // The reference points into `activated`, which must stay alive until the loop has ended and the
  // client is stopped.
  platform::CaptureClient& client = **activated;

  auto mix = client.mix_format();
  if (!mix) return loopback_capture_report_failure(ends, "mix format: " + mix.error());
  auto format = request_stream_format(*mix, "unsupported loopback format", true);
  if (!format) return loopback_capture_report_failure(ends, format.error());
  if (Status initialized = client.initialize(*format); !initialized) {
    return loopback_capture_report_failure(ends, "initialize loopback client: " + initialized.error());
  }

  MonotonicClock& clock = *services.clock;
  CaptureTimeline timeline;
  // The timeline begins before the client starts, so quiet time ahead of the first packet counts
  // as a gap and can be filled.
  timeline.emitted_until = clock.now();
  timeline.started_at = timeline.emitted_until;
  timeline.sample_rate = format->sample_rate;
  timeline.channels = format->channels;

  if (Status started = client.start(); !started) {
    log::error(kLoopbackCaptureTarget, "loopback start failed", {{"error", log::ErrorText{started.error()}}});
    return loopback_capture_report_failure(ends, "loopback start failed: " + started.error());
  }
  // The client is running from here on, so each early return below stops it first.
  auto capture_clock = CaptureClock::create(*services.counter, clock);
  if (!capture_clock) {
    client.stop();
    return loopback_capture_report_failure(ends, "audio clock unavailable: " + capture_clock.error());
  }
  // A set result means the report was not taken; the capture is then stopped instead of running
  // on.
  if (ends.report.try_send(CaptureStartInfo{device, format->sample_rate, format->channels, std::nullopt})) {
    client.stop();
    return;
  }
  ends.report.reset();
  log::info(kLoopbackCaptureTarget, "loopback running",
            {{"device", device},
             {"rate", static_cast<std::uint64_t>(format->sample_rate)},
             {"channels", static_cast<std::uint64_t>(format->channels)},
             {"bits", static_cast<std::uint64_t>(format->bits)},
             {"sample_type", std::string(sample_kind_name(format->kind))}});

  // The start has already been reported as a success, so a failure here goes out through the
  // `lost` signal and not as a start error.
  auto buffer_frames = client.buffer_size_frames();
  if (!buffer_frames) {
    log::warn(kLoopbackCaptureTarget, "loopback buffer size unavailable", {{"error", log::ErrorText{buffer_frames.error()}}});
    ends.lost->notify_one();
    client.stop();
    return;
  }
  LoopbackCaptureLoop loop(client, *format, *capture_clock, timeline, silence_grace_for(*buffer_frames, format->sample_rate), device,
                           clock, ends);
  for (;;) {
    const auto pass = loop.run_pass();
    if (pass == LoopbackCaptureLoop::Pass::Done) break;
    // Sleeps only when there was neither a packet nor enough silence to send; after Again the next
    // packet may already be waiting.
    if (pass == LoopbackCaptureLoop::Pass::Idle) clock.sleep_for(kIdlePoll);
  }
  client.stop();
  log::info(kLoopbackCaptureTarget, "loopback stopped");
}

Result<LoopbackCapture> LoopbackCapture::start(const CaptureServices& services, const std::optional<std::string>& preferred_name) {
  auto started = start_capture_thread(
      loopback_path(),
      [services, preferred_name](CaptureThreadEnds ends) { run_loopback_capture_thread(services, std::move(ends), preferred_name); },
      services.start);
  if (!started) return err(started.error());
  LoopbackCapture capture;
  // Moves the handle into the base part. The device name and format travel in the thread's
  // CaptureStartInfo, so they are not set here as they are for the device-layer microphone.
  static_cast<CaptureHandle&>(capture) = std::move(started->handle);
  return capture;
}

}  // namespace briva::audio
