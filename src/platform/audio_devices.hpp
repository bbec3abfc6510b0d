#pragma once
// The sound system as the capture code sees it: two independent ways in.
//
// AudioEndpoints and CaptureClient are the endpoint path: capture endpoints
// (microphones), render endpoints (outputs, captured in loopback), a
// polled capture stream with its device timing, the communications category,
// the ducking opt-out and the voice effects of an endpoint.
//
// AudioDeviceLayer is the plain audio-device layer: input devices, their
// default configuration and a callback stream, nothing more. It is the
// microphone's fallback, so it shares no state with the endpoint path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

// ---- Endpoint path -------------------------------------------------------------

enum class AudioDirection { Capture, Render };
enum class AudioRole { Console, Communications };

struct AudioEndpoint {
  std::string id;                            // the sound server's own name of the endpoint
  std::optional<std::string> friendly_name;  // what people see; absent when it cannot be read
};

enum class SampleKind { Int, Float };

// The format the endpoint works in. `kind` fails for encodings that are
// neither signed integer PCM nor IEEE float (its text says which).
struct MixFormat {
  Result<SampleKind> kind;
  std::uint16_t bits;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

struct StreamFormatRequest {
  SampleKind kind = SampleKind::Float;
  std::uint16_t bits = 32;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t block_align = 8;             // bytes per frame
  std::uint32_t avg_bytes_per_second = 0;
  std::uint32_t channel_mask = 0;            // speaker positions in the canonical order; 0: none given
  std::chrono::nanoseconds buffer_duration{100'000'000};
  bool loopback = false;                     // capture what a render endpoint plays
};

struct CaptureBufferFlags {
  bool discontinuity = false;    // data was lost before this buffer
  bool silent = false;           // treat the buffer as silence; `data` may then be empty
  bool timestamp_error = false;  // device_time_100ns is not reliable
};

// One buffer of captured frames, valid until release_buffer.
struct CaptureBuffer {
  std::span<const std::byte> data;
  std::uint32_t frames = 0;
  CaptureBufferFlags flags;
  std::uint64_t device_position = 0;    // frames captured on this stream before this buffer
  std::uint64_t device_time_100ns = 0;  // capture time of the first frame on the performance counter, 100-ns units
};

enum class AudioEffectKind { EchoCancellation, NoiseSuppression, DeepNoiseSuppression, GainControl, Other };
struct AudioEffect {
  AudioEffectKind kind;
  bool on;
};

// One stream on one endpoint, used by one thread.
class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  virtual Result<MixFormat> mix_format() = 0;
  // Marks the stream as a voice-communication stream; before initialize.
  virtual Status set_communications_category() = 0;
  virtual Status initialize(const StreamFormatRequest& request) = 0;
  // Makes sure this stream lowers or pauses no other stream. Success when
  // there is nothing to opt out of.
  virtual Status opt_out_of_ducking() = 0;
  // The voice effects of the endpoint; an error when they cannot be read.
  virtual Result<std::vector<AudioEffect>> effects() = 0;
  virtual bool has_echo_cancellation_control() = 0;
  // Points echo cancellation at a render endpoint (by id); none: the default output.
  virtual Status set_echo_cancellation_reference(const std::optional<std::string>& render_endpoint_id) = 0;
  virtual Result<std::uint32_t> buffer_size_frames() = 0;
  virtual Status start() = 0;
  virtual void stop() = 0;
  // Frames in the next buffer; 0 when none is waiting.
  virtual Result<std::uint32_t> next_packet_frames() = 0;
  virtual Result<CaptureBuffer> get_buffer() = 0;
  virtual Status release_buffer(std::uint32_t frames) = 0;
};

// A connection to the sound server. Not shared between threads.
class AudioEndpoints {
 public:
  virtual ~AudioEndpoints() = default;
  // Active endpoints of one direction, in the server's order.
  virtual Result<std::vector<AudioEndpoint>> list_active(AudioDirection direction) = 0;
  virtual Result<AudioEndpoint> default_endpoint(AudioDirection direction, AudioRole role) = 0;
  // A capture client on the endpoint; a render endpoint is captured in loopback.
  virtual Result<std::unique_ptr<CaptureClient>> activate(const AudioEndpoint& endpoint, AudioDirection direction) = 0;
};

// Connects to the sound server of this session.
Result<std::unique_ptr<AudioEndpoints>> connect_audio_endpoints();

// ---- Audio-device layer --------------------------------------------------------

enum class LayerSampleFormat { F32, I16, U16, Other };

struct LayerStreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  LayerSampleFormat format = LayerSampleFormat::F32;
  std::string format_name;  // how the format is shown, e.g. "f32", "i32"
};

struct LayerDevice {
  std::string id;
  std::optional<std::string> name;  // absent when it cannot be read
};

// One buffer of input. The two times are on the layer's stream clock: when
// the callback was invoked and when the first frame was captured.
struct LayerInputBuffer {
  std::variant<std::span<const float>, std::span<const std::int16_t>, std::span<const std::uint16_t>> samples;
  std::chrono::nanoseconds callback_time{0};
  std::chrono::nanoseconds capture_time{0};
};

using LayerInputCallback = std::function<void(const LayerInputBuffer&)>;
// Called once when the stream breaks (device gone, server gone); no buffers follow.
using LayerErrorCallback = std::function<void(const std::string& error)>;

// Dropping the stream stops it; no callback runs after the destructor returns.
class LayerStream {
 public:
  virtual ~LayerStream() = default;
  virtual Status play() = 0;
};

class AudioDeviceLayer {
 public:
  virtual ~AudioDeviceLayer() = default;
  virtual std::string host_name() = 0;
  virtual Result<std::vector<LayerDevice>> input_devices() = 0;
  virtual std::optional<LayerDevice> default_input_device() = 0;
  virtual Result<LayerStreamConfig> default_input_config(const LayerDevice& device) = 0;
  // Callbacks run on the layer's own thread and must never wait.
  virtual Result<std::unique_ptr<LayerStream>> build_input_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                                  LayerInputCallback on_data, LayerErrorCallback on_error) = 0;
};

std::shared_ptr<AudioDeviceLayer> make_audio_device_layer();

// ---- Audio-device layer: outputs -----------------------------------------------

// One buffer the output wants filled, interleaved frames in the stream's format.
using LayerOutputBuffer = std::variant<std::span<float>, std::span<std::int16_t>>;
// Fills every sample of the buffer; runs on the layer's own thread and must never wait.
using LayerOutputCallback = std::function<void(LayerOutputBuffer)>;

// The output side of the device layer: a named or default output in its
// default configuration, with a callback per buffer. Device names are the
// ones the device list shows for outputs.
class AudioOutputLayer {
 public:
  virtual ~AudioOutputLayer() = default;
  virtual Result<std::vector<LayerDevice>> output_devices() = 0;
  virtual std::optional<LayerDevice> default_output_device() = 0;
  virtual Result<LayerStreamConfig> default_output_config(const LayerDevice& device) = 0;
  virtual Result<std::unique_ptr<LayerStream>> build_output_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                                   LayerOutputCallback on_data, LayerErrorCallback on_error) = 0;
};

std::shared_ptr<AudioOutputLayer> make_audio_output_layer();

}  // namespace briva::platform
