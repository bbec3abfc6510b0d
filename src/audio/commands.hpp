#pragma once
// Command bodies of the audio self-tests, for the command table. Each takes
// the managed AppState from the app (the table has checked it is managed).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::audio {

// Plays the test chime on the named output (empty or none: the default).
// Null once it plays; refused during a meeting.
shell::Task<records::JsonResult> play_test_chime(records::CommandContext ctx, std::optional<std::string> device);

// `kind` "mic" or "system". Null once the meter runs (or when the test was
// stopped while its capture started); refused during a meeting.
shell::Task<records::JsonResult> start_audio_level_test(records::CommandContext ctx, std::string kind,
                                                         std::optional<std::string> device);

// Stops every audio test. Always null.
shell::Task<records::JsonResult> stop_audio_level_test(records::CommandContext ctx);

// Home window only. Null once the test runs (or turned out stopped or
// superseded), else the error text.
shell::Task<records::JsonResult> start_mic_transcript_test(records::CommandContext ctx, std::optional<std::string> device,
                                                            std::optional<std::vector<std::string>> language_hints,
                                                            std::optional<std::uint64_t> session_id);

// Any window. Always null; another session's id changes nothing.
shell::Task<records::JsonResult> stop_mic_transcript_test(records::CommandContext ctx, std::optional<std::uint64_t> session_id);

// The microphones and capturable outputs: [{name, kind, is_default}], microphones first.
shell::Task<records::JsonResult> list_devices(records::CommandContext ctx);

}  // namespace briva::audio
