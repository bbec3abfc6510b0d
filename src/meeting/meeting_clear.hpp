#pragma once
// The overlay's clear of the running meeting: the backend wipes what was
// said so far, then the meeting's journal starts over at the backend's new
// clear revision so transcript from before the clear is never uploaded
// again. Recording goes on in the same meeting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::meeting {

inline constexpr std::string_view kClearJournalFailedText = "Не удалось обновить локальное сохранение встречи";
inline constexpr std::uint32_t kMaxClearDurationSec = 86'400;

// The backend's answer to a clear.
struct MeetingClearResponse {
  std::uint32_t duration_sec = 0;
  std::optional<std::string> content_cleared_at;
};
// "duration_sec" must be an unsigned 32-bit number; "content_cleared_at" a
// text, null or absent. Other members are ignored.
Result<MeetingClearResponse> parse_meeting_clear_response(const nlohmann::json& body);

// The waits between attempts; tests manage their own sleep.
struct MeetingClearTiming {
  std::function<shell::Task<void>(std::chrono::steady_clock::duration)> sleep = shell::sleep_for;
};

// The command body: the backend's duration after the clear.
shell::Task<records::JsonResult> clear_current_meeting(records::CommandContext ctx, std::shared_ptr<records::AppState> state,
                                                       std::uint32_t duration_sec);

}  // namespace briva::meeting
