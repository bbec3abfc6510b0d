#pragma once
// The decisions the sound-server code makes from plain data: formats, the
// stream-interaction modules a voice stream would trigger, the effects of an
// echo-cancel source and the dating of a capture stream's buffers. Kept
// apart so they are checked without a server.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace briva::platform::pulse {

// The stream role of voice communication.
inline constexpr std::string_view kCommunicationsRole = "phone";

// The endpoint's format: signed integers and floats of any byte order; the
// 24-in-32 layout counts as 32-bit integers (the server converts).
MixFormat mix_format_of(const pa_sample_spec& layout);

// The little-endian sample layout of a request.
pa_sample_spec stream_layout_of(const StreamFormatRequest& request);
// Channel order of a request: the canonical speaker order when a mask is
// given, the server's default otherwise.
pa_channel_map channel_map_of(const StreamFormatRequest& request);

// True when a loaded module would lower or pause other streams because a
// capture stream with `role` appeared: the role-cork and role-ducking
// modules act on capture streams only with global=true.
bool capture_role_triggers_interaction(const std::vector<ModuleInfo>& modules, std::string_view role);

inline constexpr std::string_view kEchoCancelModule = "module-echo-cancel";
// The effects of a source made by the echo-cancel module, from its
// arguments and the canceller's defaults.
std::vector<AudioEffect> echo_cancel_effects(const ModuleInfo& module);

// The layer's default configuration: the source's rate and channels, float
// samples unless the source delivers 16-bit integers.
LayerStreamConfig layer_config_of(const pa_sample_spec& layout);
pa_sample_spec layer_stream_layout(const LayerStreamConfig& config);

// The default configuration of `device` among the endpoints (sources or
// sinks) the layer offers.
template <class Endpoint>
Result<LayerStreamConfig> layer_config_of_device(const std::vector<Endpoint>& endpoints, const LayerDevice& device) {
  for (const auto& endpoint : endpoints) {
    if (endpoint.name == device.id) return layer_config_of(endpoint.layout);
  }
  return err("device " + device.id + " is gone");
}

// Dates a capture stream's buffers by their position from an anchor; the
// server's latency estimate only watches for drift between the stream's
// clock and ours. The estimate jitters by milliseconds from buffer to buffer
// (by tens of them on a busy machine), so it is smoothed (each buffer moves
// the average 1/32 of the way); past 10 ms the anchor is slewed towards it
// by at most 1/2000 of each buffer's length. A jump would date the next
// audio over audio already sent, or leave a hole before it.
class StreamClock {
 public:
  explicit StreamClock(std::uint32_t rate) : rate_(rate) {}

  // The time, in 100 ns of the monotonic clock, of the buffer of `frames`
  // at `position`; none until an estimate has anchored the clock. A
  // discontinuity (the server dropped audio) anchors it afresh.
  std::optional<std::uint64_t> date(std::uint64_t position, std::uint32_t frames, std::optional<std::uint64_t> estimate,
                                    bool discontinuity);

 private:
  struct Anchor {
    std::uint64_t time_100ns = 0;
    std::uint64_t position = 0;
    std::int64_t drift_100ns = 0;  // the estimates' smoothed offset from the anchor's time
  };
  std::uint64_t by_position(std::uint64_t position) const;

  std::uint32_t rate_;
  std::optional<Anchor> anchor_;
};

}  // namespace briva::platform::pulse
