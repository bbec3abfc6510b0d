// The endpoint path over the sound server: microphones are the sources that
// are not monitors, outputs are the sinks, an output is captured through its
// monitor source. The stream is polled by its owner's thread, which also runs
// the connection's main loop, so no lock and no extra thread are involved.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/audio_devices.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform {
namespace {

using pulse::Connection;

constexpr std::chrono::milliseconds kFragment{10};
constexpr std::chrono::milliseconds kKeptAtMost{1000};
constexpr std::string_view kEchoCancelSuppress = "echo-cancel";

std::uint32_t frames_in(std::chrono::nanoseconds span, std::uint32_t rate) {
  return static_cast<std::uint32_t>(span.count() * static_cast<long long>(rate) / 1'000'000'000LL);
}

// What the client knows of its endpoint from the server's lists.
struct EndpointFacts {
  std::string source_name;  // what the stream records from
  pa_sample_spec layout{};
  std::uint32_t owner_module = PA_INVALID_INDEX;
  bool render = false;
};

class PulseCaptureClient final : public CaptureClient {
 public:
  PulseCaptureClient(std::shared_ptr<Connection> connection, EndpointFacts facts)
      : connection_(std::move(connection)), facts_(std::move(facts)) {}
  ~PulseCaptureClient() override { stop(); }

  Result<MixFormat> mix_format() override { return pulse::mix_format_of(facts_.layout); }

  Status set_communications_category() override {
    communications_ = true;
    return {};
  }

  Status initialize(const StreamFormatRequest& request) override {
    if (stream_ != nullptr) return err("stream already initialized");
    const pa_sample_spec layout = pulse::stream_layout_of(request);
    const pa_channel_map map = pulse::channel_map_of(request);
    if (pa_sample_spec_valid(&layout) == 0) return err("invalid stream format");
    frame_size_ = static_cast<std::uint32_t>(pa_frame_size(&layout));
    rate_ = layout.rate;
    clock_.emplace(rate_);
    requested_buffer_frames_ = frames_in(request.buffer_duration, rate_);

    pa_proplist* props = pa_proplist_new();
    const char* name = request.loopback ? "system audio capture" : "microphone capture";
    if (communications_) {
      // Voice role, unless a loaded module would then lower or pause other
      // streams: not disturbing the user's audio comes first.
      auto modules = connection_->modules();
      if (!modules) {
        ducking_ = err("stream interaction unknown: " + modules.error());
      }
      const bool role_left_out = modules && pulse::capture_role_triggers_interaction(*modules, pulse::kCommunicationsRole);
      if (!role_left_out) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, std::string(pulse::kCommunicationsRole).c_str());
      // Echo cancellation comes from the chosen source only, never from a
      // filter the server would insert on its own for a voice stream.
      pa_proplist_sets(props, "filter.suppress", std::string(kEchoCancelSuppress).c_str());
    }
    stream_ = pa_stream_new_with_proplist(connection_->context(), name, &layout, &map, props);
    pa_proplist_free(props);
    if (stream_ == nullptr) return err(connection_->last_error());
    pa_stream_set_overflow_callback(stream_, &PulseCaptureClient::on_overflow, this);

    pa_buffer_attr attr{};
    // Small fragments, like a device period; at most a second kept for us,
    // which bounds how late a buffer can reach us (a monitor of a busy
    // output lags by a few hundred milliseconds).
    attr.maxlength = frames_in(kKeptAtMost, rate_) * frame_size_;
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = frames_in(kFragment, rate_) * frame_size_;
    // Bound to this endpoint: when it goes away the stream ends instead of
    // moving silently to another device.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, facts_.source_name.c_str(), &attr, flags) < 0) return err(connection_->last_error());
    Status settled = connection_->run_until(
        [&] {
          const auto state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        std::chrono::steady_clock::now() + pulse::kServerTimeout, "connect stream");
    if (!settled) return settled;
    Status connected = stream_status("connect stream");
    if (!connected) return connected;
    // Timing before the first buffer, so that buffer is dated too.
    (void)connection_->finish(pa_stream_update_timing_info(stream_, nullptr, nullptr), "timing update");
    return {};
  }

  Status opt_out_of_ducking() override { return ducking_; }

  Result<std::vector<AudioEffect>> effects() override {
    if (facts_.owner_module == PA_INVALID_INDEX) return std::vector<AudioEffect>{};
    auto module = owner_module();
    if (!module) return err(module.error());
    if (module->name != pulse::kEchoCancelModule) return std::vector<AudioEffect>{};
    return pulse::echo_cancel_effects(*module);
  }

  bool has_echo_cancellation_control() override { return echo_reference_input().ok(); }

  Status set_echo_cancellation_reference(const std::optional<std::string>& render_endpoint_id) override {
    auto input = echo_reference_input();
    if (!input) return err(input.error());
    std::string target;
    if (render_endpoint_id) {
      target = *render_endpoint_id;
    } else {
      auto server = connection_->server_info();
      if (!server) return err(server.error());
      target = server->default_sink;
    }
    // The canceller's own sink is no output: leave its path as it is.
    if (target.empty() || target == input->own_sink || target == input->current_sink) return {};
    Status moved = connection_->move_sink_input(input->index, target);
    // The user's output is theirs: the first move remembers where the
    // canceller played, and stopping this capture puts it back there.
    if (moved && !moved_reference_) moved_reference_ = MovedReference{input->index, input->current_sink};
    return moved;
  }

  Result<std::uint32_t> buffer_size_frames() override {
    if (stream_ == nullptr) return err("stream not initialized");
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    if (attr == nullptr) return err(connection_->last_error());
    // Buffers can be as old as what the server keeps for us before it drops
    // data; a reader that waits "one buffer" for audio must wait that long.
    const std::uint32_t kept = frame_size_ == 0 ? 0 : attr->maxlength / frame_size_;
    return std::max(requested_buffer_frames_, kept);
  }

  Status start() override {
    if (stream_ == nullptr) return err("stream not initialized");
    Status uncorked = connection_->finish(pa_stream_cork(stream_, 0, nullptr, nullptr), "start stream");
    if (!uncorked) return uncorked;
    // A first timing update so the first buffers already carry a latency.
    (void)connection_->finish(pa_stream_update_timing_info(stream_, nullptr, nullptr), "timing update");
    return stream_status("start stream");
  }

  void stop() override {
    restore_reference();
    if (stream_ == nullptr) return;
    if (held_) (void)pa_stream_drop(stream_);
    held_.reset();
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    (void)pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  Result<std::uint32_t> next_packet_frames() override {
    if (stream_ == nullptr) return err("stream not initialized");
    connection_->pump();
    Status alive = stream_status("capture stream");
    if (!alive) return err(alive.error());
    if (held_) return held_->frames;
    const std::size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<std::size_t>(-1)) return err("capture stream: " + connection_->last_error());
    if (readable == 0) return 0U;
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return err("capture stream: " + connection_->last_error());
    if (bytes == 0) return 0U;

    Held held;
    held.data = static_cast<const std::byte*>(data);
    held.bytes = bytes;
    held.frames = static_cast<std::uint32_t>(bytes / frame_size_);
    held.flags.silent = data == nullptr;
    held.flags.discontinuity = std::exchange(overflowed_, false);
    // After a discontinuity (the server dropped audio) the position no
    // longer tells the time: the estimate anchors the clock afresh.
    if (auto dated = clock_->date(position_, held.frames, latency_estimate(), held.flags.discontinuity)) {
      held.time_100ns = *dated;
    } else {
      held.flags.timestamp_error = true;
      held.time_100ns = pulse::monotonic_now_100ns();
    }
    held_ = held;
    return held.frames;
  }

  Result<CaptureBuffer> get_buffer() override {
    if (!held_) return CaptureBuffer{};
    CaptureBuffer buffer;
    if (held_->data != nullptr) buffer.data = std::span<const std::byte>(held_->data, held_->bytes);
    buffer.frames = held_->frames;
    buffer.flags = held_->flags;
    buffer.device_position = position_;
    buffer.device_time_100ns = held_->time_100ns;
    return buffer;
  }

  Status release_buffer(std::uint32_t) override {
    if (!held_) return {};
    const std::uint32_t frames = held_->frames;
    held_.reset();
    if (pa_stream_drop(stream_) < 0) return err("capture stream: " + connection_->last_error());
    position_ += frames;
    return {};
  }

 private:
  struct Held {
    const std::byte* data = nullptr;
    std::size_t bytes = 0;
    std::uint32_t frames = 0;
    CaptureBufferFlags flags;
    std::uint64_t time_100ns = 0;
  };

  struct ReferenceInput {
    std::uint32_t index;
    std::string own_sink;
    std::string current_sink;  // where it plays now; empty when unknown
  };

  struct MovedReference {
    std::uint32_t input;
    std::string earlier_sink;
  };

  // Puts the canceller's playback back on the output it had before this
  // capture moved it; once, and only while that output still exists.
  void restore_reference() {
    auto moved = std::exchange(moved_reference_, std::nullopt);
    if (!moved || moved->earlier_sink.empty()) return;
    (void)connection_->move_sink_input(moved->input, moved->earlier_sink);
  }

  // The start of the first unread frame by the server's latency (its age).
  std::optional<std::uint64_t> latency_estimate() const {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
    const std::uint64_t now = pulse::monotonic_now_100ns();
    const std::uint64_t age = static_cast<std::uint64_t>(latency) * 10;
    return negative != 0 ? now + age : (age < now ? now - age : 0);
  }


  static void on_overflow(pa_stream*, void* userdata) { static_cast<PulseCaptureClient*>(userdata)->overflowed_ = true; }

  Status stream_status(std::string_view what) const {
    if (connection_->broken()) return err(std::string(what) + ": " + connection_->last_error());
    const auto state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) return {};
    if (state == PA_STREAM_FAILED) return err(std::string(what) + ": " + connection_->last_error());
    if (state == PA_STREAM_TERMINATED) return err(std::string(what) + ": stream ended");
    return err(std::string(what) + ": not ready");
  }

  Result<pulse::ModuleInfo> owner_module() {
    auto modules = connection_->modules();
    if (!modules) return err(modules.error());
    for (auto& module : *modules) {
      if (module.index == facts_.owner_module) return module;
    }
    return err("owner module not loaded");
  }

  // The stream through which an echo-cancel source's sink plays into its
  // output: moving it points the canceller's reference at another output.
  Result<ReferenceInput> echo_reference_input() {
    if (facts_.owner_module == PA_INVALID_INDEX) return err("not an echo-cancel source");
    auto module = owner_module();
    if (!module) return err(module.error());
    if (module->name != pulse::kEchoCancelModule) return err("not an echo-cancel source");
    auto sinks = connection_->sinks();
    if (!sinks) return err(sinks.error());
    auto own = std::find_if(sinks->begin(), sinks->end(), [&](const pulse::SinkInfo& s) { return s.owner_module == facts_.owner_module; });
    if (own == sinks->end()) return err("echo-cancel sink missing");
    auto inputs = connection_->sink_inputs();
    if (!inputs) return err(inputs.error());
    for (const auto& input : *inputs) {
      if (input.owner_module != facts_.owner_module || input.sink == own->index) continue;
      auto playing = std::find_if(sinks->begin(), sinks->end(), [&](const pulse::SinkInfo& s) { return s.index == input.sink; });
      return ReferenceInput{input.index, own->name, playing == sinks->end() ? std::string() : playing->name};
    }
    return err("echo-cancel playback stream missing");
  }

  std::shared_ptr<Connection> connection_;
  EndpointFacts facts_;
  bool communications_ = false;
  Status ducking_;
  pa_stream* stream_ = nullptr;
  std::uint32_t frame_size_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t requested_buffer_frames_ = 0;
  std::optional<Held> held_;
  std::uint64_t position_ = 0;
  std::optional<pulse::StreamClock> clock_;
  std::optional<MovedReference> moved_reference_;
  bool overflowed_ = false;
};

class PulseEndpoints final : public AudioEndpoints {
 public:
  explicit PulseEndpoints(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  Result<std::vector<AudioEndpoint>> list_active(AudioDirection direction) override {
    std::vector<AudioEndpoint> endpoints;
    if (direction == AudioDirection::Capture) {
      auto sources = connection_->sources();
      if (!sources) return err(sources.error());
      for (const auto& source : *sources) {
        if (!source.is_monitor && !source.unplugged) endpoints.push_back(AudioEndpoint{source.name, source.description});
      }
    } else {
      auto sinks = connection_->sinks();
      if (!sinks) return err(sinks.error());
      for (const auto& sink : *sinks) {
        if (!sink.unplugged) endpoints.push_back(AudioEndpoint{sink.name, sink.description});
      }
    }
    return endpoints;
  }

  // The server keeps one default per direction, whatever the role.
  Result<AudioEndpoint> default_endpoint(AudioDirection direction, AudioRole) override {
    auto server = connection_->server_info();
    if (!server) return err(server.error());
    const std::string& wanted = direction == AudioDirection::Capture ? server->default_source : server->default_sink;
    auto endpoints = list_active(direction);
    if (!endpoints) return err(endpoints.error());
    for (auto& endpoint : *endpoints) {
      if (!wanted.empty() && endpoint.id == wanted) return endpoint;
    }
    return err(direction == AudioDirection::Capture ? "no default capture endpoint" : "no default render endpoint");
  }

  Result<std::unique_ptr<CaptureClient>> activate(const AudioEndpoint& endpoint, AudioDirection direction) override {
    EndpointFacts facts;
    if (direction == AudioDirection::Capture) {
      auto sources = connection_->sources();
      if (!sources) return err(sources.error());
      auto found = std::find_if(sources->begin(), sources->end(), [&](const pulse::SourceInfo& s) { return s.name == endpoint.id; });
      if (found == sources->end()) return err("endpoint " + endpoint.id + " is gone");
      facts = EndpointFacts{found->name, found->layout, found->owner_module, false};
    } else {
      auto sinks = connection_->sinks();
      if (!sinks) return err(sinks.error());
      auto found = std::find_if(sinks->begin(), sinks->end(), [&](const pulse::SinkInfo& s) { return s.name == endpoint.id; });
      if (found == sinks->end()) return err("endpoint " + endpoint.id + " is gone");
      if (found->monitor_source.empty()) return err("endpoint " + endpoint.id + " has no monitor");
      facts = EndpointFacts{found->monitor_source, found->layout, found->owner_module, true};
    }
    return std::unique_ptr<CaptureClient>(std::make_unique<PulseCaptureClient>(connection_, std::move(facts)));
  }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

Result<std::unique_ptr<AudioEndpoints>> connect_audio_endpoints() {
  auto connection = Connection::open();
  if (!connection) return err(connection.error());
  return std::unique_ptr<AudioEndpoints>(std::make_unique<PulseEndpoints>(std::move(connection).value()));
}

}  // namespace briva::platform
