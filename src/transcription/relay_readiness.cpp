/*
 * Judges a refused upgrade by its HTTP status and reads which features the relay's first message
 * declares. Neither function keeps state.
 */
#include "transcription/relay_readiness.hpp"

#include <nlohmann/json.hpp>

#include "transcription/attempt_receipts.hpp"
#include "transcription/frame_fields.hpp"

namespace briva::transcription {

bool upgrade_refusal_is_fatal(const net::WsConnectFailure& failure) {
  // Without an HTTP status there is no refusal to judge, so the failure is not fatal.
  if (!failure.http_status) return false;
  const unsigned status = *failure.http_status;
  if (status < 400 || status > 499) return false;
  return status != 408 && status != 409 && status != 425 && status != 429;
}

Readiness read_readiness(const net::WsIncoming& first, std::string_view attempt_id) {
  Readiness readiness;
  if (first.kind != net::WsIncoming::Kind::Text) {
    readiness.first_message = first;
    return readiness;
  }
  const auto frame = parse_relay_json(first.data);
  if (frame.is_discarded() || !frame.is_object()) {
    readiness.first_message = first;
    return readiness;
  }
  auto text = [&](const char* key) -> std::string {
    auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string timeline = text("timeline");
  readiness.timeline_declared = timeline == "capture-v1" || timeline == "capture-v2";
  readiness.timeline_frames_intact = timeline == "capture-v2";
  // `text` gives "" for a missing or mistyped field, which would match an empty attempt_id, hence
  // the separate presence and type checks.
  readiness.receipts_enabled = text("attempt_protocol") == kAttemptProtocol && frame.contains("attempt_id") &&
                               frame["attempt_id"].is_string() && text("attempt_id") == attempt_id;
  // Any other type still sets the flags but is handed back, so a result arriving first is not
  // lost.
  if (text("type") != "ready") readiness.first_message = first;
  return readiness;
}

}  // namespace briva::transcription
