/*
 * Builds the JSON messages of the answer channel and maps a refused request's status to a coach
 * code. The status is looked at first, and the body is parsed only where one status covers several
 * causes. A body that does not parse or has another shape falls back to the general code of its
 * status.
 */
#include "coach/coach_event.hpp"

#include <array>
#include <utility>

namespace briva::coach {

shell::Json coach_event_json(const CoachEvent& event) {
  shell::Json json = shell::Json::object();
  switch (event.kind) {
    case CoachEvent::Kind::Chunk:
      json["kind"] = "chunk";
      json["text"] = event.value;
      break;
    case CoachEvent::Kind::Done: json["kind"] = "done"; break;
    case CoachEvent::Kind::Error:
      json["kind"] = "error";
      json["code"] = event.value;
      break;
  }
  return json;
}

void send_coach_event(const CoachEventSink& sink, const CoachEvent& event) {
  // Calling an empty std::function would throw, so without a sink the event is dropped.
  if (sink) (void)sink(coach_event_json(event));
}

namespace {

// The string under detail.code of a JSON body, if that is what it holds.
std::optional<std::string> detail_code(std::string_view body) {
  // The last argument turns exceptions off: malformed text gives a discarded value instead of a
  // throw.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto detail = parsed.find("detail");
  if (detail == parsed.end() || !detail->is_object()) return std::nullopt;
  auto code = detail->find("code");
  if (code == detail->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

std::string coach_error_code(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 400:
    case 422: return "coach_invalid_request";
    case 401:
    case 403: return "coach_reauthenticate";
    case 429: return "coach_rate_limited";
    // An empty optional never equals a string, so a 402 without a readable code becomes
    // coach_limit.
    case 402: return detail_code(body) == "request_in_flight" ? "coach_in_flight" : "coach_limit";
    case 409:
    case 426: {
      // Only the codes listed here pass. For example, client_update_required gains its prefix,
      // while an unlisted code ends as coach_context_unavailable.
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kContextCodes = {{
          {"coach_context_missing", "coach_context_missing"},
          {"client_update_required", "coach_client_update_required"},
          {"coach_audio_unavailable", "coach_audio_unavailable"},
          {"coach_question_not_heard", "coach_question_not_heard"},
          {"coach_context_already_used", "coach_context_already_used"},
      }};
      if (auto code = detail_code(body))
        for (const auto& [given, mapped] : kContextCodes)
          if (*code == given) return std::string(mapped);
      return "coach_context_unavailable";
    }
    default: break;
  }
  if (status >= 500 && status <= 599) return "coach_service_unavailable";
  return "coach_request_failed";
}

}  // namespace briva::coach
