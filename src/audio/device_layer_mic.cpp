/*
 * Records the microphone through the audio-device layer and passes its buffers on as float packets
 * dated in monotonic time. start_device_layer_mic picks the device and its default config on the
 * calling thread, then has start_capture_thread run run_device_layer_mic_thread with the channel
 * ends. That thread builds and starts the stream, reports success or an error text once, and
 * blocks until it is told to stop. Meanwhile the layer calls MicDataCallback, which holds the
 * packet sender, the overflow signal and the time anchor for the stream's whole life.
 */
#include "audio/device_layer_mic.hpp"

#include "audio/device_lookup.hpp"
#include "audio/mic_capture.hpp"
#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kDeviceLayerMicTarget = "briva_assistant_lib::audio::capture";

}  // namespace

Instant layer_capture_instant(DeviceLayerAnchor& anchor, std::chrono::nanoseconds callback_time,
                              std::chrono::nanoseconds capture_time, Instant now) {
  // The first buffer pairs the two clocks and later calls keep that pairing, so the spacing of
  // packets follows the stream clock and not the moment a callback happened to run.
  if (!anchor.first_callback) {
    anchor.first_callback = callback_time;
    anchor.first_now = now;
  }
  // The offset is negative for audio captured before the first callback. With a first callback at
  // stream time 500 ms and now = T, a capture time of 490 ms gives T − 10 ms, and a later one of
  // 590 ms gives T + 90 ms.
  const auto offset = std::chrono::duration_cast<Duration>(capture_time - *anchor.first_callback);
  return anchor.first_now + offset;
}

std::vector<float> mic_samples_from_i16(std::span<const std::int16_t> samples) {
  std::vector<float> converted(samples.size());
  // 32,767 maps to exactly 1.0, while −32,768 lands just below −1.0 and is not clamped.
  for (std::size_t i = 0; i < samples.size(); ++i) converted[i] = static_cast<float>(samples[i]) / 32767.0F;
  return converted;
}

std::vector<float> mic_samples_from_u16(std::span<const std::uint16_t> samples) {
  std::vector<float> converted(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // 32,768 is the silent midpoint: 0 becomes −1.0, 32,768 becomes 0.0 and 65,535 about 0.99997.
    converted[i] = static_cast<float>(static_cast<int>(samples[i]) - 32768) / 32768.0F;
  }
  return converted;
}

MicDataCallback::MicDataCallback(PacketSender packets, CaptureSignal overflow, std::shared_ptr<MonotonicClock> clock)
    : packets_(std::move(packets)), overflow_(std::move(overflow)), clock_(std::move(clock)) {}

void MicDataCallback::operator()(const platform::LayerInputBuffer& buffer) {
  std::vector<float> samples;
  if (const auto* f32 = std::get_if<std::span<const float>>(&buffer.samples)) {
    // The span does not own its samples, so they are copied into a vector that can travel with the
    // packet after this call returns.
    samples.assign(f32->begin(), f32->end());
  } else if (const auto* i16 = std::get_if<std::span<const std::int16_t>>(&buffer.samples)) {
    samples = mic_samples_from_i16(*i16);
  } else if (const auto* u16 = std::get_if<std::span<const std::uint16_t>>(&buffer.samples)) {
    samples = mic_samples_from_u16(*u16);
  }
  send(std::move(samples), buffer);
}

void MicDataCallback::send(std::vector<float> samples, const platform::LayerInputBuffer& buffer) {
  // The clock reading matters for the first buffer alone; after that the anchor is set and `now`
  // is ignored.
  const Instant captured_at = layer_capture_instant(anchor_, buffer.callback_time, buffer.capture_time, clock_->now());
  // try_send keeps the layer's callback from waiting on a slow consumer. Only Full raises the
  // signal; another refusal is ignored here.
  if (packets_.try_send(CapturedPacket{std::move(samples), captured_at, false}) == SendError::Full) overflow_->notify_one();
}

void run_device_layer_mic_thread(std::shared_ptr<platform::AudioDeviceLayer> layer, platform::LayerDevice device,
                                 platform::LayerStreamConfig config, CaptureThreadEnds ends, std::shared_ptr<MonotonicClock> clock) {
  // Refused before a stream exists, because MicDataCallback has conversions for float, i16 and u16
  // samples and no branch for another format.
  if (config.format == platform::LayerSampleFormat::Other) {
    log::error(kDeviceLayerMicTarget, "unsupported mic sample format", {{"other", config.format_name}});
    (void)ends.report.try_send(err("unsupported mic sample format: " + config.format_name));
    return;
  }
  // The callbacks own the packet end and the signals: the channel closes
  // for the consumer when the stream is dropped.
  MicDataCallback on_data(std::move(ends.packets), ends.overflow, std::move(clock));
  // An error from the running stream is passed on as the `lost` signal; the thread itself goes on
  // waiting for its stop message.
  auto on_error = [lost = ends.lost](const std::string& error) {
    log::warn(kDeviceLayerMicTarget, "mic stream err", {{"error", log::ErrorText{error}}});
    lost->notify_one();
  };
  auto stream = layer->build_input_stream(device, config, std::move(on_data), std::move(on_error));
  if (!stream) {
    log::error(kDeviceLayerMicTarget, "MicCapture::start: building the input stream failed", {{"error", log::ErrorText{stream.error()}}});
    (void)ends.report.try_send(err("build input stream: " + stream.error()));
    return;
  }
  if (Status playing = (*stream)->play(); !playing) {
    log::error(kDeviceLayerMicTarget, "MicCapture::start: starting the input stream failed", {{"error", log::ErrorText{playing.error()}}});
    (void)ends.report.try_send(err("start input stream: " + playing.error()));
    return;
  }
  // A set result means the report was not taken, so the thread leaves and its stream goes with it.
  // The info is empty because start_device_layer_mic already knows the name, rate and channels.
  if (ends.report.try_send(CaptureStartInfo{})) return;
  ends.report.reset();
  log::info(kDeviceLayerMicTarget, "mic running",
            {{"rate", static_cast<std::uint64_t>(config.sample_rate)}, {"channels", static_cast<std::uint64_t>(config.channels)}});
  (void)ends.stop.recv();
  // Any return of recv ends the recording, whatever its result. The stream is dropped before the
  // log line, so "mic stopped" is written once the callbacks are gone.
  stream->reset();
  log::info(kDeviceLayerMicTarget, "mic stopped");
}

Result<MicCapture> start_device_layer_mic(const CaptureServices& services, const std::optional<std::string>& preferred_name) {
  log::info(kDeviceLayerMicTarget, "MicCapture::start: enter",
            {preferred_name ? log::Field("preferred_name", *preferred_name) : log::Field("preferred_name", log::Debug{"None"})});
  auto layer = services.device_layer;
  // A missing layer gives the same message as a system without inputs.
  if (!layer) return err(kNoInputDevices);
  log::info(kDeviceLayerMicTarget, "MicCapture::start: audio host resolved", {{"host_name", layer->host_name()}});
  auto choice = choose_layer_input(*layer, preferred_name);
  if (!choice) return err(choice.error());
  log::info(kDeviceLayerMicTarget, "MicCapture::start: device resolved", {{"device_name", choice->name}});
  auto config = layer->default_input_config(choice->device);
  if (!config) {
    log::error(kDeviceLayerMicTarget, "MicCapture::start: default input config failed",
               {{"error", log::ErrorText{config.error()}}, {"device_name", choice->name}});
    return err("default input config: " + config.error());
  }
  log::info(kDeviceLayerMicTarget, "MicCapture::start: config resolved",
            {{"device_name", choice->name},
             {"rate", static_cast<std::uint64_t>(config->sample_rate)},
             {"channels", static_cast<std::uint64_t>(config->channels)}});

  // The closure holds its own copies of the layer, device, config and clock, so the thread does
  // not depend on `services` or `choice` outliving this call.
  auto started = start_capture_thread(
      device_layer_mic_path(choice->name),
      [layer, device = choice->device, config = *config, clock = services.clock](CaptureThreadEnds ends) {
        run_device_layer_mic_thread(layer, device, config, std::move(ends), clock);
      },
      services.start);
  if (!started) return err(started.error());
  MicCapture capture;
  // The cast moves the handle into the CaptureHandle base; the fields below then come from the
  // lookup made above, not from the thread's report.
  static_cast<CaptureHandle&>(capture) = std::move(started->handle);
  capture.device_name = choice->name;
  capture.sample_rate = config->sample_rate;
  capture.channels = config->channels;
  capture.native_agc = std::nullopt;
  return capture;
}

}  // namespace briva::audio
