#pragma once
// The identity of one opening of a relay stream and what the relay's
// "error" frames prove about its saved transcript.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::transcription {

inline constexpr std::string_view kAttemptProtocol = "capture-attempt-v1";

// Fills the buffer with random bytes.
using RandomBytes = std::function<void(unsigned char* out, std::size_t size)>;
RandomBytes system_random_bytes();

// A random version-4 UUID, lower-case hexadecimal in 8-4-4-4-12 groups.
std::string new_attempt_id(const RandomBytes& random);

// The frame's `stream_id` is a string equal to the attempt id without "-".
bool stream_id_matches_attempt(const nlohmann::json* stream_id, std::string_view attempt_id);

// Whether an "error" frame proves that the attempt's transcript was saved:
// a "partial_aborted" receipt of the attempt saved under the frame's clear
// revision, or (only without an expected id) the older form with
// `transcript_persisted`, `frame_seq` and `stream_id`.
bool parse_attempt_receipt(const nlohmann::json& frame, const std::optional<std::string>& expected_attempt_id);

inline constexpr std::string_view kReceiptIdentityMismatch = "STT attempt receipt identity does not match";
inline constexpr std::string_view kCompletionNotConfirmed = "STT attempt completion is not confirmed";

// A complete receipt of the attempt: true with results ("complete_with_results"
// and saved tokens), false when empty ("complete_empty" and 0 saved);
// anything else an error.
Result<bool> validate_attempt_receipt(const nlohmann::json& receipt, std::string_view attempt_id);

// The receipt says the attempt still runs on the backend.
bool receipt_is_open(const nlohmann::json& receipt, std::string_view attempt_id);

}  // namespace briva::transcription
