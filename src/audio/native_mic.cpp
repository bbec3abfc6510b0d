/*
 * Runs the microphone thread from opening the endpoint to stopping the stream. Setup goes step by
 * step, and a failure in a required step is sent through ends.report and ends the thread. Once the
 * start info has gone out through that same channel, trouble is signalled by ends.lost or
 * ends.overflow instead. The loop then polls the client, passes each packet through the shared
 * timeline and queues it in ends.packets until a stop is requested.
 */
#include "audio/native_mic.hpp"

#include <algorithm>

#include "audio/capture_clock.hpp"
#include "audio/capture_timeline.hpp"
#include "audio/device_lookup.hpp"
#include "audio/packet_reader.hpp"
#include "audio/sample_conversion.hpp"
#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kNativeMicTarget = "briva_assistant_lib::audio::capture::windows_capture";

using platform::AudioEffectKind;

// The send result is dropped on purpose: the callers return right after this, whether or not the
// text was received.
void report_failure(CaptureThreadEnds& ends, const std::string& text) { (void)ends.report.try_send(err(text)); }

bool lists(const std::vector<platform::AudioEffect>& effects, AudioEffectKind kind) {
  return std::any_of(effects.begin(), effects.end(), [&](const platform::AudioEffect& e) { return e.kind == kind; });
}

// Never fatal: a missing effect or a failed call leaves echo cancellation as the endpoint has it.
void point_echo_cancellation(platform::AudioEndpoints& endpoints, platform::CaptureClient& client,
                             const std::optional<std::string>& loopback_name) {
  // The steps go from cheap checks to the change itself: the effect must be listed, and the client
  // must offer the control, before an output device is looked up at all.
  auto effects = client.effects();
  if (!effects || effects->empty() || !lists(*effects, AudioEffectKind::EchoCancellation)) return;
  if (!client.has_echo_cancellation_control()) return;
  // Stays empty when no output is found or its id is empty. The call below is still made then,
  // with no particular device named.
  std::optional<std::string> reference;
  if (auto output = find_active_device(endpoints, platform::AudioDirection::Render, loopback_name, platform::AudioRole::Console)) {
    if (!output->id.empty()) reference = output->id;
  }
  Status pointed = client.set_echo_cancellation_reference(reference);
  if (pointed) {
    log::info(kNativeMicTarget, "Windows native AEC reference configured");
  } else {
    log::warn(kNativeMicTarget, "Windows native AEC setup failed", {{"error", log::ErrorText{pointed.error()}}});
  }
}

void capture_loop(platform::CaptureClient& client, const platform::StreamFormatRequest& format, CaptureThreadEnds& ends,
                  CaptureTimeline& timeline, const CaptureClock& capture_clock, MonotonicClock& clock) {
  // One reader serves the whole loop, because it keeps the byte buffer between packets and
  // remembers whether the first one has been read.
  PacketReader reader(client, format, native_mic_reader_texts());
  while (!stop_requested(ends.stop)) {
    auto frames = reader.frames_waiting();
    if (!frames) {
      ends.lost->notify_one();
      return;
    }
    // Nothing waiting means a short sleep before the next poll; without it the loop would spin on
    // a core. A stop request is therefore noticed after at most about one such sleep while the
    // device is quiet.
    if (*frames == 0) {
      clock.sleep_for(kIdlePoll);
      continue;
    }
    auto read = reader.read(*frames, timeline, capture_clock, clock.now());
    if (read.outcome == PacketReader::Outcome::Broken) {
      ends.lost->notify_one();
      return;
    }
    // A read can succeed and still leave nothing to send, for example when it held zero frames.
    // The loop goes on without sleeping, since more may be waiting.
    if (read.outcome == PacketReader::Outcome::NoPacket) continue;
    // try_send does not wait, so a slow receiver cannot hold up the device. A full queue ends the
    // capture and is signalled as overflow, apart from the lost signal used for device failures.
    if (ends.packets.try_send(std::move(*read.packet)) == SendError::Full) {
      ends.overflow->notify_one();
      return;
    }
  }
}

}  // namespace

NativeMicEffects native_mic_effects(const std::vector<platform::AudioEffect>& effects) {
  auto on = [&](AudioEffectKind kind) {
    // Being listed is not enough, the effect must also be on. With echo cancellation on and noise
    // suppression listed but off, aec is true and noise_suppression is false.
    return std::any_of(effects.begin(), effects.end(), [&](const platform::AudioEffect& e) { return e.kind == kind && e.on; });
  };
  NativeMicEffects flags;
  flags.aec = on(AudioEffectKind::EchoCancellation);
  flags.noise_suppression = on(AudioEffectKind::NoiseSuppression);
  flags.deep_noise_suppression = on(AudioEffectKind::DeepNoiseSuppression);
  // This gives native_agc a value even for an empty list, where it becomes false. It can stay
  // unset only if this function is not called, as when the effects query fails.
  flags.native_agc = on(AudioEffectKind::GainControl);
  return flags;
}

void run_native_mic_thread(CaptureServices services, CaptureThreadEnds ends, std::optional<std::string> mic_name,
                           std::optional<std::string> loopback_name) {
  auto endpoints = services.open_endpoints();
  if (!endpoints) return report_failure(ends, "device enumerator: " + endpoints.error());
  auto endpoint = find_active_device(**endpoints, platform::AudioDirection::Capture, mic_name, platform::AudioRole::Communications);
  if (!endpoint) return report_failure(ends, endpoint.error());
  const std::string device = endpoint->friendly_name.value_or("microphone");

  auto activated = (*endpoints)->activate(*endpoint, platform::AudioDirection::Capture);
  if (!activated) return report_failure(ends, "activate audio client: " + activated.error());
  // Borrowed from activated, which has to stay alive until the function returns.
  platform::CaptureClient& client = **activated;

  // Must come before initialize, because WASAPI accepts stream properties only on a client that is
  // not yet initialized.
  if (Status category = client.set_communications_category(); !category) {
    return report_failure(ends, "set Communications stream category: " + category.error());
  }
  auto mix = client.mix_format();
  if (!mix) return report_failure(ends, "mix format: " + mix.error());
  auto format = request_stream_format(*mix, "unsupported native mic format", false);
  if (!format) return report_failure(ends, format.error());
  if (Status initialized = client.initialize(*format); !initialized) {
    return report_failure(ends, "initialize native mic client: " + initialized.error());
  }

  if (Status ducking = client.opt_out_of_ducking(); !ducking) {
    log::warn(kNativeMicTarget, "failed to opt out of Windows audio ducking", {{"error", log::ErrorText{ducking.error()}}});
  }
  // Runs before the effects are read below, so the reported flags describe the endpoint after this
  // change.
  point_echo_cancellation(**endpoints, client, loopback_name);

  NativeMicEffects effects;
  if (auto listed = client.effects()) {
    effects = native_mic_effects(*listed);
  } else {
    log::info(kNativeMicTarget, "Windows audio effects list unavailable", {{"error", log::ErrorText{listed.error()}}});
  }

  MonotonicClock& clock = *services.clock;
  CaptureTimeline timeline;
  // Read once and before the stream starts, so both fields hold the same instant and it does not
  // lie after the first captured audio.
  timeline.emitted_until = clock.now();
  timeline.started_at = timeline.emitted_until;
  timeline.sample_rate = format->sample_rate;
  timeline.channels = format->channels;

  if (Status started = client.start(); !started) return report_failure(ends, "native mic start failed: " + started.error());
  auto capture_clock = CaptureClock::create(*services.counter, clock);
  if (!capture_clock) {
    // From here on the stream is running, so each way out has to stop it.
    client.stop();
    return report_failure(ends, "audio clock unavailable: " + capture_clock.error());
  }
  // A value returned by try_send is an error: nobody took the start info, so there is no one to
  // capture for.
  if (ends.report.try_send(CaptureStartInfo{device, format->sample_rate, format->channels, effects})) {
    client.stop();
    return;
  }
  // The start report is finished, so this end of the channel is given up before the long-running
  // loop.
  ends.report.reset();

  log::info(kNativeMicTarget, "native Windows microphone running",
            {{"device", device},
             {"rate", static_cast<std::uint64_t>(format->sample_rate)},
             {"channels", static_cast<std::uint64_t>(format->channels)},
             {"aec", effects.aec},
             {"noise_suppression", effects.noise_suppression},
             {"deep_noise_suppression", effects.deep_noise_suppression},
             effects.native_agc ? log::Field("native_agc", *effects.native_agc) : log::Field("native_agc", log::Debug{"None"})});

  capture_loop(client, *format, ends, timeline, *capture_clock, clock);
  client.stop();
  log::info(kNativeMicTarget, "native Windows microphone stopped");
}

}  // namespace briva::audio
