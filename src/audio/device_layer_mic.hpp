#pragma once
// The microphone through the plain audio-device layer: the fallback when
// the endpoint path is off or fails. The device is resolved on the caller's
// thread; the thread "mic-capture:{}" builds and starts the stream and then
// waits for the stop message, while the layer delivers buffers to the data
// callback on its own thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_services.hpp"
#include "audio/captured_packet.hpp"
#include "audio/start_protocol.hpp"
#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

struct MicCapture;

Result<MicCapture> start_device_layer_mic(const CaptureServices& services, const std::optional<std::string>& preferred_name);

// Moves the layer's stream clock onto the monotonic clock by the offset
// seen at the first callback.
struct DeviceLayerAnchor {
  std::optional<std::chrono::nanoseconds> first_callback;
  Instant first_now{};
};
Instant layer_capture_instant(DeviceLayerAnchor& anchor, std::chrono::nanoseconds callback_time,
                              std::chrono::nanoseconds capture_time, Instant now);

std::vector<float> mic_samples_from_i16(std::span<const std::int16_t> samples);   // x / 32,767
std::vector<float> mic_samples_from_u16(std::span<const std::uint16_t> samples);  // (x − 32,768) / 32,768

// The data callback of one stream: converts, dates and sends each buffer;
// a full channel costs that buffer and gives `overflow`, capture goes on.
class MicDataCallback {
 public:
  MicDataCallback(PacketSender packets, CaptureSignal overflow, std::shared_ptr<MonotonicClock> clock);
  void operator()(const platform::LayerInputBuffer& buffer);

 private:
  void send(std::vector<float> samples, const platform::LayerInputBuffer& buffer);
  PacketSender packets_;
  CaptureSignal overflow_;
  std::shared_ptr<MonotonicClock> clock_;
  DeviceLayerAnchor anchor_;
};

// Body of the thread "mic-capture:{}".
void run_device_layer_mic_thread(std::shared_ptr<platform::AudioDeviceLayer> layer, platform::LayerDevice device,
                                 platform::LayerStreamConfig config, CaptureThreadEnds ends, std::shared_ptr<MonotonicClock> clock);

}  // namespace briva::audio
