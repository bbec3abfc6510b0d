#pragma once
// The small managed states of the application core. AppState is the one
// shared registry of the meeting and its capture: one mutex, held only for
// short copy-in and copy-out sections, never across a wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cancel_signal.hpp"
#include "base/channel.hpp"
#include "base/notifier.hpp"
#include "base/oneshot.hpp"

namespace briva::shell {
class App;
}

namespace briva::records {

// Bit 0: channel M (microphone), bit 1: channel K (system audio).
using ChannelMask = std::uint8_t;
inline constexpr ChannelMask kChannelM = 1;
inline constexpr ChannelMask kChannelK = 2;
// A separately shared mask whose bits tasks set atomically without the lock.
using SharedChannelMask = std::shared_ptr<std::atomic<ChannelMask>>;

// Bit 0 of the word is the muted value; the bits above count changes.
class MuteSwitch {
 public:
  bool muted() const { return (word_.load() & 1U) != 0; }
  std::uint64_t word() const { return word_.load(); }
  // Returns true when the value changed (and one waiter was woken).
  bool set(bool muted);
  Notifier& notifier() { return notifier_; }

 private:
  std::atomic<std::uint64_t> word_{0};
  Notifier notifier_;
};

struct CaptureStatus {
  bool running = false;
  bool mic_ok = false;
  bool loopback_ok = false;
  std::optional<std::string> error;
  std::optional<std::string> issue_code;
  bool operator==(const CaptureStatus&) const = default;
};
void to_json(nlohmann::ordered_json& j, const CaptureStatus& s);
// Sends "capture-status" with the status to every window.
void emit_capture_status(shell::App& app, const CaptureStatus& status);

// How a meeting is started or resumed; keys "elapsedSec", "capSeconds", "meetingId".
struct ResumeCtx {
  std::uint64_t elapsed_sec = 0;
  std::uint64_t cap_seconds = 0;
  std::optional<std::string> meeting_id;
  bool operator==(const ResumeCtx&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ResumeCtx& r);

// What one capture reports when it ends.
struct CaptureOutcome {
  bool transcript_persisted = false;
  bool service_unavailable = false;
  bool audio_unconfirmed = false;
};

// A help barrier sent to a channel pipeline before a coach request: the
// pipeline answers whether speech is in progress, then queues `ack` behind
// the audio it flushed, for the session to complete once that audio was
// processed. A sender dropped unanswered tells the waiter so.
struct HelpBarrier {
  OneShotSender<bool> speech_reply;
  OneShotSender<std::monostate> ack;
};

// Stop handle of a capture thread.
class CaptureStopHandle {
 public:
  virtual ~CaptureStopHandle() = default;
  virtual void stop() = 0;
};

// One-shot stop signal: firing or dropping the sender ends the waiter.
using StopSender = OneShotSender<bool>;

struct ActiveCoachRequest {
  std::string client_request_id;
  std::shared_ptr<CancelSender> cancel;  // dropping it cancels the request
};

struct AppStateInner {
  // Meeting start and binding.
  bool pending_start = false;
  std::uint64_t start_generation = 0;
  std::uint64_t start_generation_counter = 0;
  std::optional<std::string> current_meeting_id;
  std::optional<ResumeCtx> pending_autostart;
  bool meeting_revealed = false;
  std::shared_ptr<Notifier> bind_notifier;

  // Capture status and capture run.
  CaptureStatus capture_status;
  std::uint64_t capture_generation = 0;
  std::optional<std::pair<std::string, std::uint64_t>> capture_meeting_id;
  std::optional<std::chrono::steady_clock::time_point> capture_started_at;
  std::uint64_t recording_offset_ms = 0;
  bool capture_busy = false;
  bool persistence_failed = false;
  bool finish_accepted = false;
  bool finish_in_progress = false;
  bool capture_stopped = false;
  ChannelMask started_channels = 0;
  ChannelMask reconnecting_channels = 0;
  struct {
    SharedChannelMask capture_ready;  // set by each channel's pipeline
    SharedChannelMask stt_ready;      // set by each channel's speech-to-text session
  } channel_activity;
  std::shared_ptr<MuteSwitch> mic_mute;
  std::shared_ptr<MuteSwitch> loopback_mute;
  std::optional<StopSender> capture_shutdown;
  std::optional<StopSender> cap_cancel;
  std::shared_ptr<CaptureStopHandle> mic_capture;
  std::shared_ptr<CaptureStopHandle> loopback_capture;
  std::optional<Sender<HelpBarrier>> pipeline_commands[2];  // M, K; capacity 4 each
  std::vector<OneShotReceiver<CaptureOutcome>> outcome_receivers;

  // A mirror of the stealth mode, set at start and after each change.
  bool stealth_enabled = true;

  // Overlay placement.
  std::optional<std::pair<std::int32_t, std::int32_t>> overlay_restore_position;
  bool overlay_parked = false;

  // Coach and audio tests.
  std::optional<ActiveCoachRequest> active_coach_request;
  // Audio-test slots. `level_test_stop`: the running level test's flag.
  // `signal_stop` (once called audio_test_stop): the flag of the chime or of
  // the microphone transcript test. `test_capture` (once called
  // level_test_control): the stop end of the capture a test started.
  // `mic_test_session`: the session id of the microphone transcript test
  // started last, 0 when none.
  std::shared_ptr<std::atomic<bool>> level_test_stop;
  std::shared_ptr<std::atomic<bool>> signal_stop;
  std::shared_ptr<CaptureStopHandle> test_capture;
  std::uint64_t mic_test_session = 0;
};

class AppState {
 public:
  AppState();
  // Locks the record; the guard gives access to it.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    AppStateInner& inner;
    AppStateInner* operator->() { return &inner; }
    AppStateInner& operator*() { return inner; }
  };
  Locked lock() { return Locked{std::unique_lock(mutex_), inner_}; }

 private:
  std::mutex mutex_;
  AppStateInner inner_;
};

struct TrayHomeActions {
  std::mutex mutex;
  bool open_settings = false;
  bool exit_blocked = false;
};

struct StartupClock {
  explicit StartupClock(std::chrono::steady_clock::time_point start_instant) : start(start_instant) {}
  const std::chrono::steady_clock::time_point start;
  std::mutex mutex;
  std::set<std::string> reported_phases;
};

struct ClientSessionId {
  std::string value;
};

// "{unix seconds}-{pid as 8 lowercase hex digits}".
std::string make_log_session_id(std::int64_t unix_seconds, std::uint32_t pid);
// From the wall clock and the running process.
std::string log_session_id();

}  // namespace briva::records
