/*
 * Runs a loudness test: launch_level_test starts a capture, and run_audio_level_test turns its
 * packets into meter events until a stop, the time cap or the end of the channel. The StopFlag is
 * both the stop signal and the identity of a test. It sits in the registry's level_test_stop slot,
 * and comparing that slot with one's own flag shows whether another test has taken over. The
 * registry lock is not held across a co_await, so the slot has to be compared again after each
 * wait.
 */
#include "audio/level_test.hpp"

#include <algorithm>
#include <cmath>

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kLevelTarget = "briva_assistant_lib::audio_test";

// The next tick after one taken at `now`: late ticks shift the schedule
// instead of bursting.
Instant next_tick(Instant scheduled, Instant now, Duration period) {
  // With a period of 125 ms, a tick due at 1,000 ms but taken at 1,040 ms puts the next at 1,165
  // ms; taken on time, the next is at 1,125 ms.
  return now > scheduled ? now + period : scheduled + period;
}

}  // namespace

float packet_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0F;
  double sum = 0.0;
  // Squares are summed in double so that small samples are not lost to float rounding in a long
  // packet.
  for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

float meter_level(float peak) {
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(peak > 1e-6F)) return 0.0F;
  // A peak of 0.1 is −20 dB and gives 40 / 54, about 0.74; a peak of 1.0 is 0 dB and gives 60 /
  // 54, clamped to 1.
  return std::clamp((20.0F * std::log10(peak) + 60.0F) / 54.0F, 0.0F, 1.0F);
}

void emit_audio_test_level(shell::App& app, const std::string& kind, float level, bool frames_seen, bool done) {
  shell::Json payload = shell::Json::object();
  payload["kind"] = kind;
  payload["level"] = std::isfinite(level) ? shell::Json(level) : shell::Json(nullptr);
  payload["frames_seen"] = frames_seen;
  payload["done"] = done;
  app.emit("audio-test-level", payload);
}

shell::Task<Status> launch_level_test(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> registry,
                                           std::string kind, std::optional<std::string> device,
                                           std::shared_ptr<AudioTestServices> services) {
  const StopFlag flag = make_stop_flag();
  {
    // The meeting check, the stopping of other tests and the claim of the slot share one lock, so
    // no other launch can come between them. Claiming before the capture starts lets a stop during
    // the start be noticed below.
    auto inner = registry->lock();
    if (capture_running(*inner)) co_return err(std::string(kMeetingRunningText));
    stop_audio_tests(*inner);
    inner->level_test_stop = flag;
  }
  device = requested_device(device);

  // Wrapped in optional: a blocking job's result must be default-constructible.
  Result<CaptureHandle> capture = err("");
  if (kind == "system") {
    auto start = [services, device] { return std::optional(services->start_loopback(device)); };
    auto started = co_await shell::run_blocking(*app, std::move(start));
    capture = std::move(*started);
    if (!capture) capture = err("захват системного звука не запустился: " + capture.error());
    else log::info(kLevelTarget, "audio test: loopback capture started", {{"device", capture->device_name}});
  } else if (kind == "mic") {
    auto start = [services, device] { return std::optional(services->start_mic(device)); };
    auto started = co_await shell::run_blocking(*app, std::move(start));
    capture = std::move(*started);
    if (!capture) capture = err("микрофон не запустился: " + capture.error());
    else log::info(kLevelTarget, "audio test: mic capture started", {{"device", capture->device_name}});
  } else {
    capture = err("неизвестный вид проверки: " + kind);
  }
  if (!capture) {
    // No task and no capture stay behind, and the slot no longer names a test.
    auto inner = registry->lock();
    release_level_test(*inner, flag);
    co_return err(capture.error());
  }

  bool current = false;
  {
    auto inner = registry->lock();
    // The comparison and the storing share one lock; otherwise this capture's stop handle could
    // land in a slot that already belongs to another test.
    current = inner->level_test_stop == flag;
    if (current) inner->test_capture = capture_stop_slot(capture->stop);
  }
  if (!current) {
    // Stopped or replaced while the capture started.
    capture->stop.stop();
    co_return Status{};
  }
  shell::spawn(*app, run_audio_level_test(app, std::move(kind), flag, std::move(capture->packets), registry, services));
  co_return Status{};
}

shell::Task<void> run_audio_level_test(std::shared_ptr<shell::App> app, std::string kind, StopFlag stop, PacketReceiver packets,
                                       std::shared_ptr<records::AppState> registry, std::shared_ptr<AudioTestServices> services) {
  auto& clock = *services->clock;
  const Instant started = clock.now();
  Instant tick_at = started;
  float peak = 0.0F;
  bool frames_seen = false;
  bool channel_open = true;
  while (channel_open && !raised(stop) && clock.now() - started <= services->limits.level_cap) {
    // The time is read before the packets are taken, so a tick includes
    // every packet that arrived before its time.
    Instant now = clock.now();
    for (;;) {
      std::optional<CapturedPacket> packet;
      // A zero timeout takes what is queued without blocking the thread; the waiting is left to
      // sleep_for below.
      const RecvStatus status = packets.recv_for(std::chrono::nanoseconds(0), packet);
      if (status == RecvStatus::Timeout) break;
      if (status == RecvStatus::Ended) {
        channel_open = false;
        break;
      }
      frames_seen = true;
      // Keeps the loudest packet since the last tick, so a short sound is not averaged away by
      // quiet ones. frames_seen, by contrast, stays set for the whole test.
      peak = std::max(peak, packet_rms(packet->samples));
    }
    if (!channel_open) break;
    // tick_at begins at the start time, so the first pass that gets here emits at once.
    if (now >= tick_at) {
      emit_audio_test_level(*app, kind, meter_level(peak), frames_seen, false);
      peak = 0.0F;
      tick_at = next_tick(tick_at, now, services->limits.level_tick);
    }
    now = clock.now();
    const Duration until_tick = tick_at > now ? tick_at - now : Duration::zero();
    // The sleep is cut to the poll interval so that a raised stop flag is seen before the next
    // tick: with a tick 80 ms away and a poll of 20 ms, it sleeps 20 ms.
    co_await shell::sleep_for(std::min<Duration>(until_tick, services->poll));
  }
  emit_audio_test_level(*app, kind, 0.0F, frames_seen, true);
  {
    auto inner = registry->lock();
    // If a newer test holds the slot, its flag differs and its capture must be left running.
    if (inner->level_test_stop == stop) {
      inner->level_test_stop.reset();
      if (auto capture = std::exchange(inner->test_capture, nullptr)) capture->stop();
    }
  }
  packets.close();
}

}  // namespace briva::audio
