#pragma once
// The world of the audio self-test tests: an app managing AppState, a
// session runtime (for the microphone test's token) and the self-tests'
// services over a stepped clock, fake captures and a fake output layer,
// with every emitted event recorded.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_test_support.hpp"
#include "audio/audio_test_services.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::audio::test {

// Time moves only when the test moves it; a sleeper wakes once the clock
// has passed its wake time (or after 10 s of real time, so a broken test
// cannot hang).
class SteppedClock final : public MonotonicClock {
 public:
  Instant now() override;
  void sleep_for(Duration duration) override;
  void advance(Duration duration);
  Instant start() const { return start_; }
  // Wake times of the threads sleeping now, earliest first.
  std::vector<Instant> sleepers();

 private:
  const Instant start_ = Instant(std::chrono::seconds(5000));
  std::mutex mutex_;
  std::condition_variable moved_;
  Instant now_ = start_;
  std::vector<Instant> sleeping_;
};

// An output the chime can open; records what was opened and what it played.
struct FakeOutputStream {
  std::mutex mutex;
  platform::LayerOutputCallback on_data;
  platform::LayerErrorCallback on_error;
  std::string device_id;
  bool playing = false;
  bool dropped = false;
  // Asks the stream for `frames` frames of its format.
  std::vector<float> pull(std::size_t frames, std::uint16_t channels);
};

class FakeOutputLayer final : public platform::AudioOutputLayer {
 public:
  Result<std::vector<platform::LayerDevice>> output_devices() override;
  std::optional<platform::LayerDevice> default_output_device() override;
  Result<platform::LayerStreamConfig> default_output_config(const platform::LayerDevice& device) override;
  Result<std::unique_ptr<platform::LayerStream>> build_output_stream(const platform::LayerDevice& device,
                                                                     const platform::LayerStreamConfig& config,
                                                                     platform::LayerOutputCallback on_data,
                                                                     platform::LayerErrorCallback on_error) override;

  std::mutex mutex;
  Result<std::vector<platform::LayerDevice>> devices = std::vector<platform::LayerDevice>{{"out.speakers", "Speakers"},
                                                                                          {"out.headset", "Headset"}};
  std::optional<platform::LayerDevice> default_device = platform::LayerDevice{"out.speakers", "Speakers"};
  Result<platform::LayerStreamConfig> config = platform::LayerStreamConfig{48000, 2, platform::LayerSampleFormat::F32, "f32"};
  Status build;
  Status play;
  std::vector<std::shared_ptr<FakeOutputStream>> streams;  // every stream built, oldest first

  std::shared_ptr<FakeOutputStream> stream(std::size_t index);
};

// A capture the test feeds: its packet sender and the stop end's receiver.
struct FakeCapture {
  PacketSender packets;
  StopReceiver stop;
  std::optional<std::string> requested;  // the device the starter was asked for
  bool stop_requested();
};

class FakeCaptures {
 public:
  // Opens `device_name` (the requested name, or this when given) at the rate and layout given.
  std::optional<std::string> opened_name;
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
  std::optional<std::string> failure;
  // Runs inside the start, before it returns (to race the test).
  std::function<void()> during_start;

  CaptureStarter starter();
  std::size_t started();
  std::shared_ptr<FakeCapture> last();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeCapture>> captures_;
};

struct RecordedEvent {
  std::string event;
  nlohmann::ordered_json payload;
};

class EventLog {
 public:
  void record(const std::string& event, const nlohmann::ordered_json& payload);
  std::vector<nlohmann::ordered_json> of(const std::string& event);
  // Waits (real time) until `event` was emitted `count` times.
  bool wait_for(const std::string& event, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<RecordedEvent> events_;
};

struct AudioTestWorld {
  explicit AudioTestWorld(std::string oidc_base = "http://127.0.0.1:9/realms/none/protocol/openid-connect");

  testing::AccountWorld account;
  std::shared_ptr<records::AppState> state = std::make_shared<records::AppState>();
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::shared_ptr<FakeOutputLayer> outputs = std::make_shared<FakeOutputLayer>();
  FakeCaptures mic;
  FakeCaptures loopback;
  std::shared_ptr<AudioTestServices> services = std::make_shared<AudioTestServices>();
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();

  shell::App& app() { return account.app(); }
  records::CommandContext context(const std::string& command, const std::string& window = "home");
  // Signs in with a token valid for an hour on the session clock.
  void sign_in(const std::string& access_token = "at-mic-test");
  // Runs a command body to its reply.
  records::JsonResult run(shell::Task<records::JsonResult> body);
  // Waits until the clock has a sleeper due at `at` (the chime loop went back to sleep).
  bool sleeper_due_at(Instant at);
};

}  // namespace briva::audio::test
