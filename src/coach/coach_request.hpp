#pragma once
// One coach request: registered as the request in flight, checked, built,
// sent to the legacy or the full-context endpoint with its credentials, and
// answered over the request's channel. Every failure is one coach code.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/access_token.hpp"
#include "coach/coach_clock.hpp"
#include "coach/coach_event.hpp"
#include "net/http_client.hpp"
#include "records/app_state.hpp"

namespace briva::coach {

struct CoachStreamArgs {
  std::string button;
  std::string transcript;
  std::string user_mode;
  std::optional<std::string> freeform_text;
  std::optional<std::vector<std::string>> stt_language_hints;
  std::optional<nlohmann::ordered_json> chat_history;  // an array, items passed through
  std::optional<bool> smart;
  std::optional<std::string> image_b64;
  std::optional<std::string> profile_id;
  std::optional<std::string> diagnostic_session_id;
  std::string client_request_id;
  std::optional<std::string> latest_k_event_id;
  std::optional<std::uint64_t> context_sequence;
  std::optional<std::string> context_contract;
  std::optional<bool> context_complete;
};

// What a request needs of the world; the product's own in coach_services().
struct CoachServices {
  std::shared_ptr<net::HttpClient> http;
  std::string base_url;
  std::function<shell::Task<account::AccessTokenResult>()> access_token;
  std::shared_ptr<CoachClock> clock;
  CoachTimings timings;
};

inline constexpr std::size_t kMaxInlineBody = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxBodyAfterUpload = 29 * 1024 * 1024;

// Non-empty; ASCII letters, digits, "-" and "_" only; any length.
bool is_valid_profile_id(std::string_view id);

// The body as sent (keys sorted, nested objects too). `meeting_id` and the
// capture flags come from the shared state; `full_context` adds the contract.
nlohmann::json build_coach_request_body(const CoachStreamArgs& args, const std::string& meeting_id, const records::CaptureStatus& capture,
                                        bool full_context);

// The compact JSON text sent and measured: raw UTF-8, control characters
// escaped, "/" as it is. Nothing when the body cannot be written.
std::optional<std::string> serialize_coach_body(const nlohmann::json& body);

// The command's task. Success is null; a failure's text is one coach code.
shell::Task<Status> run_coach_stream(CoachServices services, CoachStreamArgs args, std::shared_ptr<records::AppState> state,
                                     std::string client_session_id, CoachEventSink sink);

}  // namespace briva::coach
