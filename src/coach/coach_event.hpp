#pragma once
// The messages of a coach request's answer channel, and the coach codes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::coach {

inline constexpr std::string_view kTarget = "briva_assistant_lib::commands";

inline constexpr std::string_view kMeetingRequired = "coach_meeting_required";
inline constexpr std::string_view kInvalidRequest = "coach_invalid_request";
inline constexpr std::string_view kReauthenticate = "coach_reauthenticate";
inline constexpr std::string_view kCancelled = "coach_cancelled";
inline constexpr std::string_view kStreamFailed = "coach_stream_failed";
inline constexpr std::string_view kServiceUnavailable = "coach_service_unavailable";
inline constexpr std::string_view kContextNotStarted = "coach_context_not_started";

struct CoachEvent {
  enum class Kind { Chunk, Done, Error };
  Kind kind = Kind::Done;
  std::string value;  // Chunk: the text; Error: the code

  static CoachEvent chunk(std::string text) { return {Kind::Chunk, std::move(text)}; }
  static CoachEvent done() { return {Kind::Done, {}}; }
  static CoachEvent error(std::string_view code) { return {Kind::Error, std::string(code)}; }
};

// {"kind":"chunk","text"}, {"kind":"done"} or {"kind":"error","code"}: `kind` first.
shell::Json coach_event_json(const CoachEvent& event);

// Where a request's events go: the page's channel. A failed send (the page
// is gone) is the sink's to report and the coach's to ignore.
using CoachEventSink = std::function<Status(shell::Json)>;
void send_coach_event(const CoachEventSink& sink, const CoachEvent& event);

// The coach code of a refused request. The body is read only for 402, 409
// and 426, and only {"detail": {"code": "<string>"}} counts.
std::string coach_error_code(std::uint16_t status, std::string_view body);

}  // namespace briva::coach
