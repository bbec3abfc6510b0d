#pragma once
// The rules of opening a relay stream that need no socket: which upgrade
// refusals end the session, and what the relay's first message declares.
#include <optional>
#include <string>
#include <string_view>

#include "net/websocket_client.hpp"

namespace briva::transcription {

inline constexpr std::string_view kTransportRejected = "STT transport authorization or ownership rejected";
inline constexpr std::string_view kRelayRejected = "STT relay authorization or ownership rejected";

// A refused upgrade ends the session for 401, 403 and every other 4xx
// except 408, 409, 425 and 429; anything else is retried.
bool upgrade_refusal_is_fatal(const net::WsConnectFailure& failure);

struct Readiness {
  bool timeline_declared = false;
  bool timeline_frames_intact = false;
  bool receipts_enabled = false;
  // The first message, kept for the streaming loop unless it was "ready".
  std::optional<net::WsIncoming> first_message;
};

// What a text, binary or other first message declares (a close is handled
// by the caller). Not JSON, or not an object: no flags, message kept.
Readiness read_readiness(const net::WsIncoming& first, std::string_view attempt_id);

}  // namespace briva::transcription
