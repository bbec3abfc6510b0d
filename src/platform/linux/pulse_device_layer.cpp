// The plain audio-device layer over the sound server's stream interface: no
// stream role, no echo cancellation, callbacks on a thread of its own. Its
// device names are the descriptions the device list shows.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform {
namespace {

using pulse::Connection;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFragment{10};

std::chrono::nanoseconds stream_clock_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
}

// Holds the threaded main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseLayerStream final : public LayerStream {
 public:
  PulseLayerStream(LayerStreamConfig config, LayerInputCallback on_data, LayerErrorCallback on_error)
      : config_(std::move(config)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseLayerStream() override {
    if (loop_ == nullptr) return;
    {
      LoopLock lock(loop_);
      closing_ = true;
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        (void)pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Status open(const std::string& source) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return err("main loop unavailable");
    pa_threaded_mainloop_set_name(loop_, "pulse-input");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, pulse::kClientName);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), pulse::kClientName, props);
    pa_proplist_free(props);
    if (context_ == nullptr) return err("context unavailable");
    pa_context_set_state_callback(context_, &PulseLayerStream::on_context_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0) return err("main loop did not start");

    const auto deadline = Clock::now() + pulse::kServerTimeout;
    {
      LoopLock lock(loop_);
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(context_error());
    }
    Status connected = wait_for([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                                [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, deadline);
    if (!connected) return connected;

    {
      LoopLock lock(loop_);
      const pa_sample_spec layout = pulse::layer_stream_layout(config_);
      if (pa_sample_spec_valid(&layout) == 0) return err("invalid stream format");
      frame_size_ = pa_frame_size(&layout);
      pa_channel_map map{};
      pa_channel_map_init_extend(&map, layout.channels, PA_CHANNEL_MAP_DEFAULT);
      props = pa_proplist_new();
      stream_ = pa_stream_new_with_proplist(context_, "microphone capture", &layout, &map, props);
      pa_proplist_free(props);
      if (stream_ == nullptr) return err(context_error());
      pa_stream_set_read_callback(stream_, &PulseLayerStream::on_read, this);
      pa_stream_set_state_callback(stream_, &PulseLayerStream::on_stream_state, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(-1);
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
          static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count()), &layout));
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return err(context_error());
    }
    Status ready = wait_for([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                            [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }, deadline);
    if (!ready) return ready;
    // Timing before the first buffer: without it the first buffers could not be dated.
    pa_operation* update = nullptr;
    {
      LoopLock lock(loop_);
      update = pa_stream_update_timing_info(stream_, nullptr, nullptr);
    }
    if (update != nullptr) {
      (void)wait_for([&] { return pa_operation_get_state(update) != PA_OPERATION_RUNNING; }, [] { return false; }, deadline);
      LoopLock lock(loop_);
      pa_operation_unref(update);
    }
    return {};
  }

  Status play() override {
    pa_operation* operation = nullptr;
    {
      LoopLock lock(loop_);
      if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(context_error());
      operation = pa_stream_cork(stream_, 0, nullptr, nullptr);
      if (operation == nullptr) return err(context_error());
    }
    Status done = wait_for([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, [] { return false; },
                           Clock::now() + pulse::kServerTimeout);
    {
      LoopLock lock(loop_);
      pa_operation_unref(operation);
      // Ask for timing at once so the first buffers already carry a latency.
      operation = done ? pa_stream_update_timing_info(stream_, nullptr, nullptr) : nullptr;
    }
    if (operation != nullptr) {
      (void)wait_for([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, [] { return false; },
                     Clock::now() + pulse::kServerTimeout);
      LoopLock lock(loop_);
      pa_operation_unref(operation);
    }
    return done;
  }

 private:
  // Polls under the lock: the threaded loop's own wait has no deadline.
  template <class Ready, class Broken>
  Status wait_for(Ready ready, Broken broken, Clock::time_point deadline) {
    for (;;) {
      {
        LoopLock lock(loop_);
        if (ready()) return {};
        if (broken()) return err(context_error());
      }
      if (Clock::now() >= deadline) return err("sound server timed out");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context_)); }

  void report_failure(const std::string& text) {
    if (closing_ || failed_) return;
    failed_ = true;
    if (on_error_) on_error_(text);
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseLayerStream*>(userdata);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      if (self->stream_ != nullptr && pa_stream_get_state(self->stream_) == PA_STREAM_READY) {
        self->report_failure("sound server connection lost: " + self->context_error());
      }
    }
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseLayerStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->was_ready_ = true;
    } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->was_ready_) {
      self->report_failure("input stream ended: " + self->context_error());
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseLayerStream*>(userdata);
    for (int fragments = 0; fragments < 64; ++fragments) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const auto callback_time = stream_clock_now();
      pa_usec_t latency = 0;
      int negative = 0;
      std::chrono::nanoseconds capture_time;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const std::chrono::nanoseconds age = std::chrono::microseconds(latency);
        capture_time = negative != 0 ? callback_time + age : callback_time - age;
      } else {
        // No timing yet: the newest frame queued was captured just now.
        const std::size_t queued = bytes + pa_stream_readable_size(stream);
        capture_time = callback_time - std::chrono::microseconds(pa_bytes_to_usec(queued, pa_stream_get_sample_spec(stream)));
      }
      self->deliver(data, bytes, callback_time, capture_time);
      (void)pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, std::size_t bytes, std::chrono::nanoseconds callback_time, std::chrono::nanoseconds capture_time) {
    if (!on_data_ || frame_size_ == 0) return;
    bytes -= bytes % frame_size_;
    LayerInputBuffer buffer;
    buffer.callback_time = callback_time;
    buffer.capture_time = capture_time;
    // Copied into aligned storage; a hole in the stream arrives as silence.
    if (config_.format == LayerSampleFormat::I16) {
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
  LayerErrorCallback on_error_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::size_t frame_size_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  bool was_ready_ = false;
  std::vector<float> scratch_f32_;
  std::vector<std::int16_t> scratch_i16_;
};

class PulseDeviceLayer final : public AudioDeviceLayer {
 public:
  std::string host_name() override {
    auto connection = Connection::open();
    if (!connection) return "pulse";
    auto server = (*connection)->server_info();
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
    auto sources = (*connection)->sources();
    if (!server || !sources) return std::nullopt;
    for (const auto& source : *sources) {
      if (source.name == server->default_source && !source.is_monitor && !source.unplugged) {
        return LayerDevice{source.name, source.description};
      }
    }
    return std::nullopt;
  }

  Result<LayerStreamConfig> default_input_config(const LayerDevice& device) override {
    auto sources = list_inputs();
    if (!sources) return err(sources.error());
    for (const auto& source : *sources) {
      if (source.name == device.id) return pulse::layer_config_of(source.layout);
    }
    return err("device " + device.id + " is gone");
  }

  Result<std::unique_ptr<LayerStream>> build_input_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                          LayerInputCallback on_data, LayerErrorCallback on_error) override {
    if (config.format != LayerSampleFormat::F32 && config.format != LayerSampleFormat::I16) {
      return err("sample format " + config.format_name + " not offered");
    }
    auto stream = std::make_unique<PulseLayerStream>(config, std::move(on_data), std::move(on_error));
    Status opened = stream->open(device.id);
    if (!opened) return err(opened.error());
    return std::unique_ptr<LayerStream>(std::move(stream));
  }

 private:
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
