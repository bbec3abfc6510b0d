#pragma once
// The streams applications have open on the sound server, seen as audio
// sessions: which process records or plays, and whether it does so now.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace briva::platform {

enum class AudioFlow { Capture, Render };

struct AudioSession {
  std::uint32_t process_id = 0;
  bool active = false;  // streaming now (not paused)
  // Stable for the session's life; absent when it could not be read.
  std::optional<std::string> identifier;
};

// One view of the sound server's sessions; cheap to open, meant for one scan.
class AudioSessionSource {
 public:
  virtual ~AudioSessionSource() = default;
  // Every session of one flow; a session whose owner cannot be told is left
  // out. An error when the flow cannot be listed.
  virtual Result<std::vector<AudioSession>> sessions(AudioFlow flow) = 0;
};

Result<std::unique_ptr<AudioSessionSource>> open_audio_session_source();

// The per-thread set-up that session queries need on some systems (the
// component runtime's multithreaded apartment); there is none here, so it
// always succeeds.
Status initialize_audio_session_thread();
void uninitialize_audio_session_thread();

}  // namespace briva::platform
