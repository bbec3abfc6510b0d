// The output side of the plain audio-device layer over the sound server's
// stream interface: a playback stream on a sink, filled by a callback on the
// stream's own thread. Device names are the sink descriptions, the names
// the device list shows for outputs.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <thread>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform {
namespace {

using pulse::Connection;
using Clock = std::chrono::steady_clock;

// Small enough that a stopped chime goes quiet at once.
constexpr std::chrono::milliseconds kTargetBuffer{50};

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseOutputStream final : public LayerStream {
 public:
  PulseOutputStream(LayerStreamConfig config, LayerOutputCallback on_data, LayerErrorCallback on_error)
      : config_(std::move(config)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseOutputStream() override {
    if (loop_ == nullptr) return;
    {
      LoopLock lock(loop_);
      closing_ = true;
      if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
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

  Status open(const std::string& sink) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return err("main loop unavailable");
    pa_threaded_mainloop_set_name(loop_, "pulse-output");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, pulse::kClientName);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), pulse::kClientName, props);
    pa_proplist_free(props);
    if (context_ == nullptr) return err("context unavailable");
    pa_context_set_state_callback(context_, &PulseOutputStream::on_context_state, this);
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
      pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
      stream_ = pa_stream_new_with_proplist(context_, "test sound", &layout, &map, props);
      pa_proplist_free(props);
      if (stream_ == nullptr) return err(context_error());
      pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
      pa_stream_set_state_callback(stream_, &PulseOutputStream::on_stream_state, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
          static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(kTargetBuffer).count()), &layout));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
      if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) return err(context_error());
    }
    return wait_for([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                    [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }, deadline);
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
    LoopLock lock(loop_);
    pa_operation_unref(operation);
    return done;
  }

 private:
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
    auto* self = static_cast<PulseOutputStream*>(userdata);
    const auto state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->was_ready_) {
      self->report_failure("sound server connection lost: " + self->context_error());
    }
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseOutputStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->was_ready_ = true;
    } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->was_ready_) {
      self->report_failure("output stream ended: " + self->context_error());
    }
  }

  static void on_write(pa_stream* stream, std::size_t wanted, void* userdata) {
    auto* self = static_cast<PulseOutputStream*>(userdata);
    while (wanted >= self->frame_size_ && self->frame_size_ > 0) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
      bytes -= bytes % self->frame_size_;
      if (bytes == 0) {
        (void)pa_stream_cancel_write(stream);
        return;
      }
      self->fill(data, bytes);
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted = bytes >= wanted ? 0 : wanted - bytes;
    }
  }

  // Filled in aligned storage, then copied into the server's buffer.
  void fill(void* data, std::size_t bytes) {
    if (config_.format == LayerSampleFormat::I16) {
      scratch_i16_.assign(bytes / sizeof(std::int16_t), 0);
      if (on_data_) on_data_(std::span<std::int16_t>(scratch_i16_));
      std::memcpy(data, scratch_i16_.data(), bytes);
    } else {
      scratch_f32_.assign(bytes / sizeof(float), 0.0F);
      if (on_data_) on_data_(std::span<float>(scratch_f32_));
      std::memcpy(data, scratch_f32_.data(), bytes);
    }
  }

  LayerStreamConfig config_;
  LayerOutputCallback on_data_;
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

class PulseOutputLayer final : public AudioOutputLayer {
 public:
  Result<std::vector<LayerDevice>> output_devices() override {
    auto sinks = list_outputs();
    if (!sinks) return err(sinks.error());
    std::vector<LayerDevice> devices;
    for (const auto& sink : *sinks) devices.push_back(LayerDevice{sink.name, sink.description});
    return devices;
  }

  std::optional<LayerDevice> default_output_device() override {
    auto connection = Connection::open();
    if (!connection) return std::nullopt;
    auto server = (*connection)->server_info();
    auto sinks = (*connection)->sinks();
    if (!server || !sinks) return std::nullopt;
    for (const auto& sink : *sinks) {
      if (sink.name == server->default_sink && !sink.unplugged) return LayerDevice{sink.name, sink.description};
    }
    return std::nullopt;
  }

  Result<LayerStreamConfig> default_output_config(const LayerDevice& device) override {
    auto sinks = list_outputs();
    if (!sinks) return err(sinks.error());
    for (const auto& sink : *sinks) {
      if (sink.name == device.id) return pulse::layer_config_of(sink.layout);
    }
    return err("device " + device.id + " is gone");
  }

  Result<std::unique_ptr<LayerStream>> build_output_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                           LayerOutputCallback on_data, LayerErrorCallback on_error) override {
    if (config.format != LayerSampleFormat::F32 && config.format != LayerSampleFormat::I16) {
      return err("sample format " + config.format_name + " not offered");
    }
    auto stream = std::make_unique<PulseOutputStream>(config, std::move(on_data), std::move(on_error));
    Status opened = stream->open(device.id);
    if (!opened) return err(opened.error());
    return std::unique_ptr<LayerStream>(std::move(stream));
  }

 private:
  static Result<std::vector<pulse::SinkInfo>> list_outputs() {
    auto connection = Connection::open();
    if (!connection) return err(connection.error());
    auto sinks = (*connection)->sinks();
    if (!sinks) return err(sinks.error());
    std::vector<pulse::SinkInfo> outputs;
    for (auto& sink : *sinks) {
      if (!sink.unplugged) outputs.push_back(std::move(sink));
    }
    return outputs;
  }
};

}  // namespace

std::shared_ptr<AudioOutputLayer> make_audio_output_layer() { return std::make_shared<PulseOutputLayer>(); }

}  // namespace briva::platform
