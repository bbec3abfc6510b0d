/*
 * Supplies the controllable parts behind the audio self-test tests. The AudioTestWorld constructor
 * puts the fake captures, output layer and stepped clock into the services the app manages, so a
 * command body given to run works against them. Each fake keeps the test's end of what it hands
 * out: packet senders, stop receivers and output callbacks. Emitted events are copied into an
 * EventLog that tests can query or wait on. State touched by both the test and the code under test
 * sits behind mutexes.
 */
#include "audio_test_world.hpp"

#include <algorithm>

#include "audio/start_protocol.hpp"
#include "support/test_shell.hpp"

namespace briva::audio::test {

Instant SteppedClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void SteppedClock::sleep_for(Duration duration) {
  std::unique_lock lock(mutex_);
  // The wake time is fixed on entry, so several advances add up. A 2 s sleep begun at 5000 s is
  // due at 5002 s: one advance of 1 s leaves it asleep, a second one ends it.
  const Instant wake = now_ + duration;
  sleeping_.push_back(wake);
  moved_.wait_for(lock, std::chrono::seconds(10), [&] { return now_ >= wake; });
  // Erases one matching entry only, so two sleepers with the same wake time each remove one.
  sleeping_.erase(std::find(sleeping_.begin(), sleeping_.end(), wake));
}

void SteppedClock::advance(Duration duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  // Sleepers wait for different times, so all are woken and each checks its own; notifying after
  // the unlock lets them take the mutex at once.
  moved_.notify_all();
}

std::vector<Instant> SteppedClock::sleepers() {
  std::lock_guard lock(mutex_);
  auto wakes = sleeping_;
  std::sort(wakes.begin(), wakes.end());
  return wakes;
}

std::vector<float> FakeOutputStream::pull(std::size_t frames, std::uint16_t channels) {
  // Filled with a value outside the usual -1 to 1 sample range, so any sample the callback leaves
  // unwritten stands out. For 480 frames of 2 channels the buffer holds 960 samples.
  std::vector<float> samples(frames * channels, -9.0F);
  std::lock_guard lock(mutex);
  // Runs with the stream's mutex held, so the callback must not lock that mutex itself.
  on_data(std::span<float>(samples));
  return samples;
}

namespace {

// The handle given to the code under test. It shares its state with the layer's list, so a test
// can still read dropped after the handle is destroyed.
class FakeStreamHandle final : public platform::LayerStream {
 public:
  FakeStreamHandle(std::shared_ptr<FakeOutputStream> state, Status play) : state_(std::move(state)), play_(std::move(play)) {}
  ~FakeStreamHandle() override {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
  }
  Status play() override {
    // A configured failure returns before playing is set. The result was copied when the stream
    // was built, so changing the layer's play later affects new streams only.
    if (!play_) return play_;
    std::lock_guard lock(state_->mutex);
    state_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeOutputStream> state_;
  Status play_;
};

}  // namespace

Result<std::vector<platform::LayerDevice>> FakeOutputLayer::output_devices() {
  std::lock_guard lock(mutex);
  return devices;
}

std::optional<platform::LayerDevice> FakeOutputLayer::default_output_device() {
  std::lock_guard lock(mutex);
  return default_device;
}

Result<platform::LayerStreamConfig> FakeOutputLayer::default_output_config(const platform::LayerDevice&) {
  std::lock_guard lock(mutex);
  return config;
}

Result<std::unique_ptr<platform::LayerStream>> FakeOutputLayer::build_output_stream(const platform::LayerDevice& device,
                                                                                     const platform::LayerStreamConfig&,
                                                                                     platform::LayerOutputCallback on_data,
                                                                                     platform::LayerErrorCallback on_error) {
  std::lock_guard lock(mutex);
  // A refused build returns before anything is added, so streams lists only those that were
  // opened.
  if (!build) return err(build.error());
  auto state = std::make_shared<FakeOutputStream>();
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  state->device_id = device.id;
  streams.push_back(state);
  return std::unique_ptr<platform::LayerStream>(std::make_unique<FakeStreamHandle>(state, play));
}

std::shared_ptr<FakeOutputStream> FakeOutputLayer::stream(std::size_t index) {
  std::lock_guard lock(mutex);
  // An index not built yet gives null rather than an error, so a test can poll for a stream.
  return index < streams.size() ? streams[index] : nullptr;
}

// The qualifier is needed: a plain stop_requested would find this member, which takes no argument.
bool FakeCapture::stop_requested() { return audio::stop_requested(stop); }

CaptureStarter FakeCaptures::starter() {
  // Holds this and reads the settings on each call, so a test can change them after the world is
  // built, but the FakeCaptures must outlive the starter.
  return [this](const std::optional<std::string>& device) -> Result<CaptureHandle> {
    // Runs first and without the lock, so the hook can set failure for this very start or call
    // started(), which does not count this capture yet.
    if (during_start) during_start();
    if (failure) return err(*failure);
    // The channels are split: the test's FakeCapture keeps the packet sender and stop receiver,
    // while the caller's handle gets the opposite ends.
    auto [packet_tx, packet_rx] = make_channel<CapturedPacket>(kPacketChannelCapacity);
    auto [stop_tx, stop_rx] = make_unbounded_channel<StopMessage>();
    auto capture = std::make_shared<FakeCapture>();
    capture->packets = std::move(packet_tx);
    capture->stop = std::move(stop_rx);
    capture->requested = device;
    {
      std::lock_guard lock(mutex_);
      captures_.push_back(capture);
    }
    CaptureHandle handle;
    handle.stop = CaptureStop(std::move(stop_tx));
    // The opened name wins over the requested one, and the default text is used only when neither
    // is given.
    handle.device_name = opened_name.value_or(device.value_or("Default Device"));
    handle.packets = std::move(packet_rx);
    handle.overflow = std::make_shared<Notifier>();
    handle.lost = std::make_shared<Notifier>();
    handle.sample_rate = sample_rate;
    handle.channels = channels;
    return handle;
  };
}

std::size_t FakeCaptures::started() {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

std::shared_ptr<FakeCapture> FakeCaptures::last() {
  std::lock_guard lock(mutex_);
  return captures_.empty() ? nullptr : captures_.back();
}

void EventLog::record(const std::string& event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  added_.notify_all();
}

std::vector<nlohmann::ordered_json> EventLog::of(const std::string& event) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::ordered_json> found;
  for (const auto& recorded : events_)
    if (recorded.event == event) found.push_back(recorded.payload);
  return found;
}

bool EventLog::wait_for(const std::string& event, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so events recorded earlier count too. More than count
  // events also pass, and false means the limit ran out.
  return added_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.event == event; })) >=
           count;
  });
}

AudioTestWorld::AudioTestWorld(std::string oidc_base) : account(std::move(oidc_base)) {
  services->start_mic = mic.starter();
  services->start_loopback = loopback.starter();
  services->outputs = outputs;
  services->clock = clock;
  services->poll = std::chrono::milliseconds(1);
  services->backend_base_url = [] { return std::string("http://127.0.0.1:9"); };
  services->app_secret = [] { return std::optional<std::string>("secret-for-tests"); };
  app().manage(state);
  app().manage(services);
  // Captures the log's shared pointer instead of this, so the observer keeps the log alive by
  // itself.
  app().observe_emits([events = events](const std::string&, const std::string& event, const shell::Json& payload) {
    events->record(event, payload);
  });
}

records::CommandContext AudioTestWorld::context(const std::string& command, const std::string& window) {
  return records::CommandContext{account.test.app, window, command};
}

void AudioTestWorld::sign_in(const std::string& access_token) {
  // The expiry uses the account's clock, which is separate from the stepped one, so advancing the
  // audio clock does not age the token.
  account.runtime->set_cached_bundle(account::TokenBundle{access_token, std::string("rt"), account.clock.now() + 3600, std::nullopt});
}

records::JsonResult AudioTestWorld::run(shell::Task<records::JsonResult> body) {
  return testing::run_task(app(), std::move(body));
}

// Call this before advancing. If the clock moved from 5000 s to 5001 s before a 1 s sleep began,
// that sleep would be due at 5002 s and the step would be lost.
bool AudioTestWorld::sleeper_due_at(Instant at) {
  return testing::wait_until([&] {
    auto wakes = clock->sleepers();
    return std::find(wakes.begin(), wakes.end(), at) != wakes.end();
  });
}

}  // namespace briva::audio::test
