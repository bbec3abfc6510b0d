#pragma once
// The microphone transcript test of the first-run wizard: the microphone,
// resampled to 16 kHz mono PCM, streamed packet by packet to the backend's
// microphone-test WebSocket, whose recognised text goes to every window as
// `mic-test-event`. Shares the audio-test slots with the chime and the
// level test.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_test_services.hpp"
#include "audio/audio_test_slots.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::audio {

struct MicTestRequest {
  std::optional<std::string> device;  // blank or none: the default microphone
  std::vector<std::string> language_hints;
  std::optional<std::uint64_t> session_id;
};

// How a test ended, as its last event names it.
enum class MicTestEnding { Done, LimitReached, Error };

struct MicTestEvent {
  std::string kind;  // "ready", "transcript", "limit_reached", "error" or "done"
  std::optional<std::uint64_t> session_id;
  std::string final_text;
  std::string interim_text;
  bool frames_seen = false;
  bool done = false;
  std::optional<std::string> reason;
};
// {kind, session_id, final_text, interim_text, frames_seen, done, reason}.
shell::Json mic_test_event_json(const MicTestEvent& event);

// Starts a test: refuses during a meeting, stops every other audio test,
// takes the signal slot, gets a token, connects, starts the microphone and
// then the streaming task. Success also when the test turned out to be
// stopped or superseded before it ran.
shell::Task<Status> launch_mic_transcript_test(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> registry,
                                               MicTestRequest request, std::shared_ptr<AudioTestServices> services);

// Without an id, or with the id of the test started last: stops every
// audio test. Another id changes nothing.
void stop_mic_test_session(records::AppState& registry, std::optional<std::uint64_t> session_id);

}  // namespace briva::audio
