#pragma once
// The reusable signal job: plays the chime on its own thread "test-chime",
// audible for the user's sound check, silent and short at every meeting
// capture start. Replies once the output plays; the chime goes on after.
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_test_services.hpp"
#include "base/result.hpp"
#include "records/app_state.hpp"

namespace briva::audio {

// `guarded` refuses while a meeting capture runs. The new chime takes the
// signal slot; the holder before it (a chime or a microphone transcript
// test) is told to stop. Blocking: waits for the output to open.
Status run_audio_test_job(const std::shared_ptr<records::AppState>& registry, const std::optional<std::string>& device, bool guarded,
                          bool audible, const std::shared_ptr<AudioTestServices>& services);

}  // namespace briva::audio
