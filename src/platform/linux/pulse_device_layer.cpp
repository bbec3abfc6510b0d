// The plain audio-device layer over the sound server's stream interface: no
// stream role, no echo cancellation, callbacks on a thread of its own. Its
// device names are the descriptions the device list shows.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"
#include "platform/linux/pulse_stream_connection.hpp"

namespace briva::platform {
namespace {

using pulse::Connection;
using pulse::LoopLock;
using Clock = std::chrono::steady_clock;

// At 48,000 Hz, 10 ms correspond to 480 frames.
constexpr std::chrono::milliseconds kPulseDeviceLayerFragment{10};

// Corked until played, bound to the chosen source, and dated by the
// server's timing from the first buffer on.
constexpr pulse::StreamPlan kCapturePlan{
    "pulse-input", "microphone capture", nullptr, "input stream", PA_STREAM_RECORD,
    static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                   PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE),
    kPulseDeviceLayerFragment};

// Callback and capture times both come from this monotonic clock, so they can be subtracted and do
// not jump when the wall clock is set.
std::chrono::nanoseconds stream_clock_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
}

// One capture stream. The static callbacks receive this object as userdata, so it must neither
// move nor vanish while the connection is open. They hand samples to on_data_, while errors go
// through connection_, which owns the error callback.
class PulseLayerStream final : public LayerStream {
 public:
  PulseLayerStream(LayerStreamConfig config, LayerInputCallback on_data, LayerErrorCallback on_error)
      : config_(std::move(config)), on_data_(std::move(on_data)), connection_(std::move(on_error)) {}
  // Closed explicitly, before any member is destroyed: the scratch buffers are declared after
  // connection_ and would otherwise go first, while on_read could still want them.
  ~PulseLayerStream() override { connection_.close(); }

  // Opening yields the deadline that the timing request then goes on using, so both steps share
  // one time budget. The stream is still corked afterwards; play() starts the flow.
  Status open(const std::string& source) {
    auto deadline = connection_.open(kCapturePlan, config_, source, &PulseLayerStream::on_context_state,
                                     &PulseLayerStream::on_read, this);
    if (!deadline) return err(deadline.error());
    // Timing before the first buffer: without it the first buffers could not be dated.
    update_timing(*deadline);
    return {};
  }

  // The result reflects only the uncorking. A failed timing request does not stop playback of the
  // captured data.
  Status play() override {
    Status done = connection_.uncork();
    // Ask for timing at once so the first buffers already carry a latency.
    if (done) update_timing(Clock::now() + pulse::kServerTimeout);
    return done;
  }

 private:
  // The lock covers just the call that creates the operation and is released before finish()
  // waits. The result is ignored on purpose, as on_read has a fallback for a stream without
  // timing.
  void update_timing(Clock::time_point deadline) {
    pa_operation* update = nullptr;
    {
      LoopLock lock(connection_.loop());
      update = pa_stream_update_timing_info(connection_.stream(), nullptr, nullptr);
    }
    if (update != nullptr) (void)connection_.finish(update, deadline);
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseLayerStream*>(userdata);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      pa_stream* stream = self->connection_.stream();
      // Only a stream that was already running reports the loss here. If the context fails before
      // the stream is ready, this callback stays silent.
      if (stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY) {
        self->connection_.report_failure("sound server connection lost: " + self->connection_.error());
      }
    }
  }

  // Drains the fragments that are queued, at most 64 per call so that a backlog cannot hold the
  // thread. Each is dated, delivered and then dropped.
  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseLayerStream*>(userdata);
    for (int fragments = 0; fragments < 64; ++fragments) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes mean the queue is empty, and then nothing may be dropped. Null data with a
      // non-zero size is a hole in the recording, which has to be delivered and dropped like any
      // other fragment.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const auto callback_time = stream_clock_now();
      pa_usec_t latency = 0;
      int negative = 0;
      std::chrono::nanoseconds capture_time;
      // The latency is the age of the next sample to be read, so it is subtracted: a callback at
      // 1000 ms with 12 ms latency gives a capture time of 988 ms. A negative latency is added
      // instead, giving 1012 ms.
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const std::chrono::nanoseconds age = std::chrono::microseconds(latency);
        capture_time = negative != 0 ? callback_time + age : callback_time - age;
      } else {
        // No timing yet: the newest frame queued was captured just now.
        const std::size_t queued = bytes + pa_stream_readable_size(stream);
        capture_time = callback_time - std::chrono::microseconds(pa_bytes_to_usec(queued, pa_stream_get_sample_spec(stream)));
      }
      // The fragment belongs to the library and is valid only until the drop that follows, so
      // deliver() has to copy it.
      self->deliver(data, bytes, callback_time, capture_time);
      (void)pa_stream_drop(stream);
    }
  }

  // The buffer passed on is a view into a scratch vector that the next delivery overwrites, so the
  // receiver must copy what it wants to keep.
  void deliver(const void* data, std::size_t bytes, std::chrono::nanoseconds callback_time, std::chrono::nanoseconds capture_time) {
    const std::size_t frame_size = connection_.frame_size();
    if (!on_data_ || frame_size == 0) return;
    // Cuts a trailing partial frame: with 4-byte frames, 1923 bytes become 1920.
    bytes -= bytes % frame_size;
    LayerInputBuffer buffer;
    buffer.callback_time = callback_time;
    buffer.capture_time = capture_time;
    // Copied into aligned storage; a hole in the stream arrives as silence.
    if (config_.format == LayerSampleFormat::I16) {
      // Filling with zeros first is what turns a null data pointer into silence. The vector keeps
      // its capacity between calls, so steady delivery seldom allocates.
      scratch_i16_.assign(bytes / sizeof(std::int16_t), 0);
      if (data != nullptr) std::memcpy(scratch_i16_.data(), data, bytes);
      buffer.samples = std::span<const std::int16_t>(scratch_i16_);
    } else {
      scratch_f32_.assign(bytes / sizeof(float), 0.0F);
      if (data != nullptr) std::memcpy(scratch_f32_.data(), data, bytes);
      buffer.samples = std::span<const float>(scratch_f32_);
    }
    on_data_(buffer);
  }

  LayerStreamConfig config_;
  LayerInputCallback on_data_;
  pulse::StreamConnection connection_;
  std::vector<float> scratch_f32_;
  std::vector<std::int16_t> scratch_i16_;
};

// Holds no state: each query opens a short-lived connection of its own, so answers reflect the
// server at that moment, at the cost of a connect per call.
class PulseDeviceLayer final : public AudioDeviceLayer {
 public:
  std::string host_name() override {
    auto connection = Connection::open();
    if (!connection) return "pulse";
    auto server = (*connection)->server_info();
    // The bare word is the fallback for every failure, since this method has no way to return an
    // error.
    if (!server || server->server_name.empty()) return "pulse";
    return server->server_name + " " + server->server_version;
  }

  Result<std::vector<LayerDevice>> input_devices() override {
    auto sources = list_inputs();
    if (!sources) return err(sources.error());
    std::vector<LayerDevice> devices;
    for (const auto& source : *sources) devices.push_back(LayerDevice{source.name, source.description});
    return devices;
  }

  std::optional<LayerDevice> default_input_device() override {
    auto connection = Connection::open();
    if (!connection) return std::nullopt;
    auto server = (*connection)->server_info();
    // Both questions go over the same connection, so the default name and the list come from the
    // same server.
    auto sources = (*connection)->sources();
    if (!server || !sources) return std::nullopt;
    for (const auto& source : *sources) {
      // If the default is a monitor or has nothing plugged in, the result is nullopt; no other
      // source is put in its place.
      if (source.name == server->default_source && !source.is_monitor && !source.unplugged) {
        return LayerDevice{source.name, source.description};
      }
    }
    return std::nullopt;
  }

  // The list is fetched afresh, so the configuration comes from the source as it is now and not
  // from when the device was first listed.
  Result<LayerStreamConfig> default_input_config(const LayerDevice& device) override {
    auto sources = list_inputs();
    if (!sources) return err(sources.error());
    return pulse::layer_config_of_device(*sources, device);
  }

  Result<std::unique_ptr<LayerStream>> build_input_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                          LayerInputCallback on_data, LayerErrorCallback on_error) override {
    return pulse::open_layer_stream<PulseLayerStream>(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  // Leaves out monitors, which carry played sound and not a microphone, and inputs with nothing
  // connected. The device list and the default configuration both use this filter, so they agree
  // on which inputs exist.
  Result<std::vector<pulse::SourceInfo>> list_inputs() {
    auto connection = Connection::open();
    if (!connection) return err(connection.error());
    auto sources = (*connection)->sources();
    if (!sources) return err(sources.error());
    std::vector<pulse::SourceInfo> inputs;
    for (auto& source : *sources) {
      if (!source.is_monitor && !source.unplugged) inputs.push_back(std::move(source));
    }
    return inputs;
  }
};

}  // namespace

std::shared_ptr<AudioDeviceLayer> make_audio_device_layer() { return std::make_shared<PulseDeviceLayer>(); }

}  // namespace briva::platform
