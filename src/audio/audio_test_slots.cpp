/*
 * Handles the stop flags and AppState slots through which one audio test can end another. A
 * starter puts its flag in a slot, whoever takes over raises that flag, and a finishing test
 * passes its own flag to release the slot. Null flags and empty slots are accepted.
 */
#include "audio/audio_test_slots.hpp"

#include "base/env.hpp"

namespace briva::audio {

StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }
void raise(const StopFlag& flag) {
  if (flag) flag->store(true);
}
bool raised(const StopFlag& flag) { return flag && flag->load(); }

std::shared_ptr<records::CaptureStopHandle> capture_stop_slot(CaptureStop end) {
  return std::make_shared<CaptureStopSlot>(std::move(end));
}

void stop_audio_tests(records::AppStateInner& inner) {
  inner.mic_test_session = 0;
  raise(inner.level_test_stop);
  inner.level_test_stop.reset();
  // The slot is emptied before stop() runs, so a second call finds nothing left to stop.
  if (auto capture = std::exchange(inner.test_capture, nullptr)) capture->stop();
  raise(inner.signal_stop);
  inner.signal_stop.reset();
}

bool capture_running(const records::AppStateInner& inner) { return inner.capture_status.running; }

void release_signal(records::AppStateInner& inner, const StopFlag& flag) {
  // Compares the pointer, not the boolean: once chime B has replaced chime A, A's late release
  // leaves B's flag in place.
  if (inner.signal_stop == flag) inner.signal_stop.reset();
}

void release_level_test(records::AppStateInner& inner, const StopFlag& flag) {
  if (inner.level_test_stop == flag) inner.level_test_stop.reset();
}

std::optional<std::string> requested_device(const std::optional<std::string>& name) {
  // A name with other characters is returned untrimmed, so " Mic " stays " Mic ".
  if (!name || env::trim(*name).empty()) return std::nullopt;
  return name;
}

}  // namespace briva::audio
