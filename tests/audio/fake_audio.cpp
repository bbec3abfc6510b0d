/*
 * Stands in for the sound system with objects that answer from data a test has filled in. The
 * services bundle opens endpoints over one shared system; activating an endpoint gives a client
 * tied to the script stored under that endpoint's id, and the client's packet calls work through
 * the script's steps in order. The device layer instead keeps the callbacks it is given, for the
 * test to call. Test and fakes hold the same state through shared pointers, so what was recorded
 * can still be read after a client or stream is gone.
 */
#include "fake_audio.hpp"

#include <cstring>
#include <thread>

namespace briva::audio::test {

// Manual time jumps by the whole sleep at once, while the real pause is about 50 microseconds, so
// long waits cost little. Sleeps on several threads add up: two of 10 ms move the clock by 20 ms.
void ManualClock::sleep_for(Duration duration) {
  advance(duration);
  // Lets other threads run; the manual time has already moved.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
}

Result<std::uint64_t> FakeCounter::now() {
  // The clock moves before the ticks are returned, so code that reads the clock on either side of
  // this call sees a slow read. The pointer is not owned and must outlive its use here.
  if (clock_to_move != nullptr) clock_to_move->advance(move_by);
  return ticks_;
}

std::shared_ptr<ClientScript> FakeSoundSystem::script(const std::string& id) {
  std::lock_guard lock(mutex);
  // Creates the script at the first request, whoever asks first. A test can thus prepare it before
  // activation, and the client later gets the same object. The system's mutex is taken here, so a
  // caller must not hold it already.
  auto& entry = scripts[id];
  if (!entry) entry = std::make_shared<ClientScript>();
  return entry;
}

namespace {

// Each setup call returns the result scripted for it. Calls that leave a record do so before
// returning, so a call scripted to fail still shows as made.
class FakeClient final : public platform::CaptureClient {
 public:
  explicit FakeClient(std::shared_ptr<ClientScript> script) : script_(std::move(script)) {}

  Result<platform::MixFormat> mix_format() override { return script_->mix; }
  Status set_communications_category() override {
    std::lock_guard lock(script_->mutex);
    script_->category_set = true;
    return script_->category;
  }
  Status initialize(const platform::StreamFormatRequest& request) override {
    std::lock_guard lock(script_->mutex);
    script_->initialized_with = request;
    return script_->initialize;
  }
  Status opt_out_of_ducking() override { return script_->ducking; }
  Result<std::vector<platform::AudioEffect>> effects() override { return script_->effects; }
  bool has_echo_cancellation_control() override { return script_->echo_control; }
  Status set_echo_cancellation_reference(const std::optional<std::string>& id) override {
    std::lock_guard lock(script_->mutex);
    // The record is an optional inside an optional: a call without an id leaves the outer one set
    // and the inner one empty, which differs from no call at all.
    script_->echo_reference_set = id;
    return script_->echo_reference;
  }
  Result<std::uint32_t> buffer_size_frames() override { return script_->buffer_frames; }
  Status start() override {
    std::lock_guard lock(script_->mutex);
    script_->started = true;
    return script_->start;
  }
  void stop() override {
    std::lock_guard lock(script_->mutex);
    script_->stopped = true;
  }
  // Only looks at the front step and leaves it in place. A query failure is therefore never used
  // up: it stays in front and each later query fails too.
  Result<std::uint32_t> next_packet_frames() override {
    std::lock_guard lock(script_->mutex);
    if (script_->steps.empty()) return 0U;
    const auto& step = script_->steps.front();
    if (const auto* failure = std::get_if<FrameQueryFailure>(&step)) return err(failure->text);
    if (const auto* buffer = std::get_if<ScriptedBuffer>(&step)) return buffer->frames;
    return 1U;  // a read failure follows
  }
  Result<platform::CaptureBuffer> get_buffer() override {
    std::lock_guard lock(script_->mutex);
    if (script_->steps.empty()) return platform::CaptureBuffer{};
    // The step is moved into a member so that its bytes live on after the pop, until the next call
    // replaces them.
    held_ = std::move(script_->steps.front());
    script_->steps.pop_front();
    if (const auto* failure = std::get_if<ReadFailure>(&held_)) return err(failure->text);
    // A query failure in front would make std::get throw, so next_packet_frames() has to be called
    // first and its error respected.
    const auto& buffer = std::get<ScriptedBuffer>(held_);
    platform::CaptureBuffer out;
    out.data = buffer.data;
    out.frames = buffer.frames;
    out.flags = buffer.flags;
    out.device_position = buffer.position;
    out.device_time_100ns = buffer.time_100ns;
    return out;
  }
  // Nothing is left to release, as get_buffer() has already taken the step off the queue; the
  // frame count is not checked.
  Status release_buffer(std::uint32_t) override { return {}; }

 private:
  std::shared_ptr<ClientScript> script_;
  ScriptStep held_;
};

class FakeEndpoints final : public platform::AudioEndpoints {
 public:
  explicit FakeEndpoints(std::shared_ptr<FakeSoundSystem> system) : system_(std::move(system)) {}

  Result<std::vector<platform::AudioEndpoint>> list_active(platform::AudioDirection direction) override {
    std::lock_guard lock(system_->mutex);
    const auto& listing = direction == platform::AudioDirection::Capture ? system_->list_capture : system_->list_render;
    if (!listing) return err(listing.error());
    return direction == platform::AudioDirection::Capture ? system_->capture : system_->render;
  }
  // The role is ignored. A default id that is missing from the list gives the same error as having
  // no default, so a test must add the endpoint as well as name it.
  Result<platform::AudioEndpoint> default_endpoint(platform::AudioDirection direction, platform::AudioRole) override {
    std::lock_guard lock(system_->mutex);
    const auto& id = direction == platform::AudioDirection::Capture ? system_->default_capture : system_->default_render;
    const auto& list = direction == platform::AudioDirection::Capture ? system_->capture : system_->render;
    if (id) {
      for (const auto& endpoint : list) {
        if (endpoint.id == *id) return endpoint;
      }
    }
    return err("no default endpoint");
  }
  Result<std::unique_ptr<platform::CaptureClient>> activate(const platform::AudioEndpoint& endpoint,
                                                            platform::AudioDirection) override {
    {
      // The lock must end before script() is called below, because that takes the same mutex,
      // which is not recursive, and the thread would block itself.
      std::lock_guard lock(system_->mutex);
      system_->activated.push_back(endpoint.id);
    }
    return std::unique_ptr<platform::CaptureClient>(std::make_unique<FakeClient>(system_->script(endpoint.id)));
  }

 private:
  std::shared_ptr<FakeSoundSystem> system_;
};

class FakeLayerStream final : public platform::LayerStream {
 public:
  FakeLayerStream(std::shared_ptr<FakeLayerStreamState> state, Status play) : state_(std::move(state)), play_(std::move(play)) {}
  // The state outlives the stream, since the layer and the test still point to it. Clearing the
  // callbacks here frees what they captured, and a test must not call them once `dropped` is set.
  ~FakeLayerStream() override {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
    state_->on_data = nullptr;  // the callbacks go with the stream
    state_->on_error = nullptr;
  }
  Status play() override {
    std::lock_guard lock(state_->mutex);
    state_->playing = play_.ok();
    return play_;
  }

 private:
  std::shared_ptr<FakeLayerStreamState> state_;
  Status play_;
};

}  // namespace

std::unique_ptr<platform::AudioEndpoints> fake_endpoints(std::shared_ptr<FakeSoundSystem> system) {
  return std::make_unique<FakeEndpoints>(std::move(system));
}

Result<platform::LayerStreamConfig> FakeDeviceLayer::default_input_config(const platform::LayerDevice& device) {
  auto found = configs.find(device.id);
  // The entry may itself hold an error, which is how a test makes this query fail for a single
  // device.
  if (found != configs.end()) return found->second;
  return platform::LayerStreamConfig{48000, 2, platform::LayerSampleFormat::F32, "f32"};
}

Result<std::unique_ptr<platform::LayerStream>> FakeDeviceLayer::build_input_stream(const platform::LayerDevice& device,
                                                                                   const platform::LayerStreamConfig&,
                                                                                   platform::LayerInputCallback on_data,
                                                                                   platform::LayerErrorCallback on_error) {
  // Set before the failure check, so a refused build still shows which device was asked for, while
  // `last_stream` keeps its earlier value.
  built_for = device.id;
  if (!build) return err(build.error());
  auto state = std::make_shared<FakeLayerStreamState>();
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  last_stream = state;
  // The stream takes a copy of the `play` result, so changing it later affects only streams built
  // afterwards.
  return std::unique_ptr<platform::LayerStream>(std::make_unique<FakeLayerStream>(state, play));
}

CaptureServices FakeServices::services() const {
  CaptureServices services;
  // The system is shared, so a test can change `open` between two calls and the next one sees it.
  // The environment below is copied, so later edits to it have no effect on services already made.
  services.open_endpoints = [system = system]() -> Result<std::unique_ptr<platform::AudioEndpoints>> {
    if (!system->open) return err(system->open.error());
    return fake_endpoints(system);
  };
  services.device_layer = layer;
  services.clock = clock;
  services.counter = counter;
  services.start.timeout = std::chrono::seconds(5);
  services.read_env = [env = env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  return services;
}

std::vector<std::byte> f32_bytes(const std::vector<float>& samples) {
  // Four bytes per sample, in the machine's own byte order. The frame count of a scripted buffer
  // is set apart from this: four stereo samples make 16 bytes but two frames.
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}


}  // namespace briva::audio::test
