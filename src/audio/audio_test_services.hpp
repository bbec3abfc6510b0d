#pragma once
// What the audio self-tests reach outside themselves, in one record: the
// captures they start, the output layer the chime plays on, the clock with
// every limit, the thread spawner and the backend's address. The program
// uses the system's; tests manage their own record on the app.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/captured_packet.hpp"
#include "audio/monotonic_clock.hpp"
#include "audio/start_protocol.hpp"
#include "base/result.hpp"
#include "platform/audio_devices.hpp"
#include "platform/shell/app.hpp"

namespace briva::audio {

struct AudioTestLimits {
  // Chime.
  Duration chime_audible = std::chrono::seconds(30);
  Duration chime_silent = std::chrono::milliseconds(700);
  Duration chime_poll = std::chrono::milliseconds(50);
  // Level test.
  Duration level_tick = std::chrono::milliseconds(120);
  Duration level_cap = std::chrono::seconds(30);
  // Microphone transcript test.
  Duration mic_connect = std::chrono::seconds(10);
  Duration mic_cap = std::chrono::seconds(320);
  Duration mic_stop_drain = std::chrono::milliseconds(1500);
  Duration mic_end_drain = std::chrono::milliseconds(1200);
};

// Starts a capture of the named device (none: the default) and blocks until
// it runs or fails.
using CaptureStarter = std::function<Result<CaptureHandle>(const std::optional<std::string>& device)>;

struct AudioTestServices {
  CaptureStarter start_mic;
  CaptureStarter start_loopback;
  std::shared_ptr<platform::AudioOutputLayer> outputs;
  // Every limit is measured on this clock; the chime thread sleeps on it.
  std::shared_ptr<MonotonicClock> clock;
  // The longest real wait of a test task before it looks at the clock and
  // its sources again.
  std::chrono::milliseconds poll{10};
  ThreadSpawner spawn = spawn_named_detached;
  AudioTestLimits limits;
  std::function<std::string()> backend_base_url;
  std::function<std::optional<std::string>()> app_secret;
};

// The sound server of this session, the steady clock, the limits above and
// the configured backend.
AudioTestServices system_audio_test_services();

// The record the app manages, else the system's (made once).
std::shared_ptr<AudioTestServices> audio_test_services(shell::App& app);

}  // namespace briva::audio
