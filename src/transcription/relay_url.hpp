#pragma once
// The address of the backend's speech-to-text relay: built once per
// session from the backend base, then per opening attempt with the
// attempt's identity.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "transcription/stt_channel.hpp"

namespace briva::transcription {

// The base as a WebSocket URL: "https://" → "wss://", "http://" → "ws://",
// anything else gets "wss://" in front. Trailing "/" characters of the base
// are dropped first, so "{base}/api/…" has exactly one "/" before "api".
std::string websocket_base(std::string_view backend_base);

// "{ws base}/api/stt?speaker={}&meeting_id={}&languages={}{K hints}&timeline=capture-v2",
// the hints percent-encoded except their "," separators.
// An error for a meeting id that is not a canonical UUID, or when the result
// is not a ws or wss URL with a host (as libcurl reads it).
Result<std::string> relay_url_base(std::string_view backend_base, SttChannel channel, std::string_view meeting_id,
                                   std::string_view language_hints);

// "{base}&attempt_id={}&capture_generation={}" and "&replay_of={}" when given.
std::string relay_attempt_url(std::string_view url_base, std::string_view attempt_id, std::string_view generation_id,
                              const std::optional<std::string>& replay_of);

}  // namespace briva::transcription
