#pragma once
// Fakes of the sound system for the capture tests: a manual clock, a
// counter, scripted capture clients behind fake endpoints, a device layer
// whose callbacks the test invokes, and a recorder of log events.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture_services.hpp"
#include "audio/monotonic_clock.hpp"
#include "logging/log.hpp"
#include "support/log_recorder.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio::test {

// Time moves only when told; sleeping moves it by the sleep.
class ManualClock final : public MonotonicClock {
 public:
  explicit ManualClock(Instant start = Instant(std::chrono::seconds(1000))) : now_ns_(start.time_since_epoch().count()) {}
  Instant now() override { return Instant(Duration(now_ns_.load())); }
  void sleep_for(Duration duration) override;
  void advance(Duration duration) { now_ns_ += duration.count(); }
  void set(Instant at) { now_ns_ = at.time_since_epoch().count(); }

 private:
  std::atomic<Duration::rep> now_ns_;
};

// Reads fixed ticks; each read can move a clock forward first.
class FakeCounter final : public PerformanceCounter {
 public:
  Result<std::uint64_t> frequency() override { return frequency_; }
  Result<std::uint64_t> now() override;
  Result<std::uint64_t> frequency_ = std::uint64_t{10'000'000};
  Result<std::uint64_t> ticks_ = std::uint64_t{0};
  ManualClock* clock_to_move = nullptr;  // advanced by `move_by` during the read
  Duration move_by{0};
};

// One step of a scripted capture stream.
struct ScriptedBuffer {
  std::uint32_t frames = 0;
  std::vector<std::byte> data;
  platform::CaptureBufferFlags flags;
  std::uint64_t position = 0;
  std::uint64_t time_100ns = 0;
};
struct FrameQueryFailure {
  std::string text;
};
struct ReadFailure {
  std::string text;
};
using ScriptStep = std::variant<ScriptedBuffer, FrameQueryFailure, ReadFailure>;

// What one endpoint's client does, and what was done to it.
struct ClientScript {
  Result<platform::MixFormat> mix = platform::MixFormat{platform::SampleKind::Float, 32, 48000, 2};
  Status category;
  Status initialize;
  Status ducking;
  Result<std::vector<platform::AudioEffect>> effects = std::vector<platform::AudioEffect>{};
  bool echo_control = false;
  Status echo_reference;
  Result<std::uint32_t> buffer_frames = std::uint32_t{4800};
  Status start;

  std::mutex mutex;
  std::deque<ScriptStep> steps;  // empty: no frames waiting
  // Records.
  bool category_set = false;
  std::optional<platform::StreamFormatRequest> initialized_with;
  std::optional<std::optional<std::string>> echo_reference_set;
  bool started = false;
  bool stopped = false;
};

// The endpoints a fake sound server offers.
struct FakeSoundSystem {
  std::mutex mutex;
  Status open = {};
  std::vector<platform::AudioEndpoint> capture;
  std::vector<platform::AudioEndpoint> render;
  std::optional<std::string> default_capture;  // endpoint id
  std::optional<std::string> default_render;
  Status list_capture = {};  // an error: enumerating that kind fails
  Status list_render = {};
  std::map<std::string, std::shared_ptr<ClientScript>> scripts;  // by endpoint id
  std::vector<std::string> activated;

  std::shared_ptr<ClientScript> script(const std::string& id);
};

std::unique_ptr<platform::AudioEndpoints> fake_endpoints(std::shared_ptr<FakeSoundSystem> system);

// A device layer whose streams hand their callbacks to the test.
struct FakeLayerStreamState {
  std::mutex mutex;
  platform::LayerInputCallback on_data;
  platform::LayerErrorCallback on_error;
  bool playing = false;
  bool dropped = false;
};

class FakeDeviceLayer final : public platform::AudioDeviceLayer {
 public:
  std::string host_name() override { return "fake host"; }
  Result<std::vector<platform::LayerDevice>> input_devices() override { return inputs; }
  std::optional<platform::LayerDevice> default_input_device() override { return default_input; }
  Result<platform::LayerStreamConfig> default_input_config(const platform::LayerDevice& device) override;
  Result<std::unique_ptr<platform::LayerStream>> build_input_stream(const platform::LayerDevice& device,
                                                                    const platform::LayerStreamConfig& config,
                                                                    platform::LayerInputCallback on_data,
                                                                    platform::LayerErrorCallback on_error) override;

  std::vector<platform::LayerDevice> inputs;
  std::optional<platform::LayerDevice> default_input;
  std::map<std::string, Result<platform::LayerStreamConfig>> configs;  // by device id; missing: f32 48 kHz stereo
  Status build = {};
  Status play = {};
  std::shared_ptr<FakeLayerStreamState> last_stream;
  std::optional<std::string> built_for;  // device id
};

// Services over the fakes; the start limit is short so a slow start takes milliseconds.
struct FakeServices {
  std::shared_ptr<FakeSoundSystem> system = std::make_shared<FakeSoundSystem>();
  std::shared_ptr<FakeDeviceLayer> layer = std::make_shared<FakeDeviceLayer>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeCounter> counter = std::make_shared<FakeCounter>();
  std::map<std::string, std::string> env;
  CaptureServices services() const;
};

// Float samples as little-endian bytes.
std::vector<std::byte> f32_bytes(const std::vector<float>& samples);

using testing::LogRecorder;

}  // namespace briva::audio::test
