#pragma once
// The audio-test slots of AppState and the one operation that clears them.
// A stop flag is a shared boolean, false when made; its holder polls it.
// Every function taking AppStateInner expects the caller to hold the lock.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/captured_packet.hpp"
#include "records/app_state.hpp"

namespace briva::audio {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
StopFlag make_stop_flag();
void raise(const StopFlag& flag);
bool raised(const StopFlag& flag);

// A capture's stop end as AppState keeps it.
class CaptureStopSlot final : public records::CaptureStopHandle {
 public:
  explicit CaptureStopSlot(CaptureStop end) : end_(std::move(end)) {}
  void stop() override { end_.stop(); }

 private:
  CaptureStop end_;
};
std::shared_ptr<records::CaptureStopHandle> capture_stop_slot(CaptureStop end);

// Clears the running microphone transcript test's marker; raises and drops
// the level test's flag; stops and drops the test capture; raises and drops
// the signal flag.
void stop_audio_tests(records::AppStateInner& inner);

// A meeting capture runs: the user's tests refuse to start.
bool capture_running(const records::AppStateInner& inner);
inline constexpr std::string_view kMeetingRunningText = "Идёт встреча. Остановите её, чтобы проверить звук.";

// Empties the signal slot when it still holds `flag`.
void release_signal(records::AppStateInner& inner, const StopFlag& flag);
// Empties the level-test slot when it still holds `flag`.
void release_level_test(records::AppStateInner& inner, const StopFlag& flag);

// A device name with nothing but blanks names no device.
std::optional<std::string> requested_device(const std::optional<std::string>& name);

}  // namespace briva::audio
