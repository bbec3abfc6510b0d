#pragma once
// What a capture thread hands its consumer, and the channels and signals
// between a capture thread and the rest of the program.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/monotonic_clock.hpp"
#include "base/channel.hpp"
#include "base/notifier.hpp"

namespace briva::audio {

struct CapturedPacket {
  std::vector<float> samples;  // interleaved frames in the stream's channel order, nominally −1 … 1
  Instant captured_at{};       // capture time of the first frame
  bool discontinuity = false;  // the device reported lost data before this packet
};

// The packet channel: bounded, and a send never waits.
inline constexpr std::size_t kPacketChannelCapacity = 64;
using PacketSender = Sender<CapturedPacket>;
using PacketReceiver = Receiver<CapturedPacket>;

// A stop request carries nothing.
struct StopMessage {};
using StopSender = Sender<StopMessage>;
using StopReceiver = Receiver<StopMessage>;

// Wake-up signals: `overflow` when the packet channel was full, `lost` when
// capture broke after a successful start. A signal given while nobody waits
// satisfies the next wait.
using CaptureSignal = std::shared_ptr<Notifier>;

// The owner's end of the stop channel.
class CaptureStop {
 public:
  CaptureStop() = default;
  explicit CaptureStop(StopSender sender) : sender_(std::move(sender)) {}
  // Sends one stop message and lets go of the stop end; later calls do nothing.
  void stop() {
    if (!sender_) return;
    (void)sender_.try_send(StopMessage{});
    sender_.reset();
  }
  bool stopped() const { return !sender_; }

 private:
  StopSender sender_;
};

// The fields both capture handles share.
struct CaptureHandle {
  CaptureStop stop;
  std::string device_name;
  PacketReceiver packets;
  CaptureSignal overflow;
  CaptureSignal lost;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// What a native capture thread reports at start. `native_agc` is given only
// by the microphone path, and only when the effects could be read.
struct NativeMicEffects {
  bool aec = false;
  bool noise_suppression = false;
  bool deep_noise_suppression = false;
  std::optional<bool> native_agc;
};

struct CaptureStartInfo {
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<NativeMicEffects> effects;
};

}  // namespace briva::audio
