// The output side of the plain audio-device layer over the sound server's
// stream interface: a playback stream on a sink, filled by a callback on the
// stream's own thread. Device names are the sink descriptions, the names
// the device list shows for outputs.
#include <pulse/pulseaudio.h>

#include <cstring>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"
#include "platform/linux/pulse_stream_connection.hpp"

namespace briva::platform {
namespace {

using pulse::Connection;

// Small enough that a stopped chime goes quiet at once.
constexpr std::chrono::milliseconds kTargetBuffer{50};

// Corked until played and bound to the chosen sink; an event sound.
constexpr pulse::StreamPlan kPlaybackPlan{
    "pulse-output", "test sound", "event", "output stream", PA_STREAM_PLAYBACK,
    static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), kTargetBuffer};

// Data is pulled: the server asks for bytes in on_write, fill gets samples from on_data_, and they
// are copied into the buffer the server lent. Failures leave through connection_, which holds
// on_error.
class PulseOutputStream final : public LayerStream {
 public:
  PulseOutputStream(LayerStreamConfig config, LayerOutputCallback on_data, LayerErrorCallback on_error)
      : config_(std::move(config)), on_data_(std::move(on_data)), connection_(std::move(on_error)) {}
  // Closes before any member is destroyed. The scratch buffers are declared after connection_, so
  // they would be gone before its own destructor ran, while on_write still uses them.
  ~PulseOutputStream() override { connection_.close(); }

  // Hands out this object's address as the callbacks' userdata, so the object must stay where it
  // is while the stream is open.
  Status open(const std::string& sink) {
    auto opened = connection_.open(kPlaybackPlan, config_, sink, &PulseOutputStream::on_context_state,
                                   &PulseOutputStream::on_write, this);
    if (!opened) return err(opened.error());
    return {};
  }

  Status play() override { return connection_.uncork(); }

 private:
  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseOutputStream*>(userdata);
    const auto state = pa_context_get_state(context);
    // A lost server is reported only if the stream had become ready; an earlier failure raises no
    // error callback from here.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->connection_.stream_was_ready()) {
      self->connection_.report_failure("sound server connection lost: " + self->connection_.error());
    }
  }

  static void on_write(pa_stream* stream, std::size_t wanted, void* userdata) {
    auto* self = static_cast<PulseOutputStream*>(userdata);
    const std::size_t frame_size = self->connection_.frame_size();
    // The server may lend less than asked, so the loop goes on until less than one whole frame is
    // wanted. A frame size of zero skips the loop, and with it the modulo below.
    while (wanted >= frame_size && frame_size > 0) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
      // Only whole frames are written: with 8-byte frames, 1003 lent bytes are used up to 1000.
      bytes -= bytes % frame_size;
      if (bytes == 0) {
        (void)pa_stream_cancel_write(stream);
        return;
      }
      self->fill(data, bytes);
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      // Guards the unsigned subtraction: a buffer at least as large as the request ends the loop
      // instead of wrapping to a huge count.
      wanted = bytes >= wanted ? 0 : wanted - bytes;
    }
  }

  // Filled in aligned storage, then copied into the server's buffer.
  void fill(void* data, std::size_t bytes) {
    if (config_.format == LayerSampleFormat::I16) {
      // The count is in samples over all channels: 1920 bytes are 960 values, or 480 stereo
      // frames. Zeroing on each call means that a missing callback, or one that fills only part,
      // gives silence and not the previous buffer.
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
  pulse::StreamConnection connection_;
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
    // One connection serves both queries. A failed connection, a failed query, and a default that
    // is unplugged or not listed all give nullopt, so the caller cannot tell them apart.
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
    return pulse::layer_config_of_device(*sinks, device);
  }

  Result<std::unique_ptr<LayerStream>> build_output_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                           LayerOutputCallback on_data, LayerErrorCallback on_error) override {
    return pulse::open_layer_stream<PulseOutputStream>(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  // Opens a connection for this one query and lets go of it on return; the layer keeps no state
  // between calls. Dropping unplugged sinks here gives output_devices and default_output_config
  // the same view.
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
