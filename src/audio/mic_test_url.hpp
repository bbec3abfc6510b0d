#pragma once
// The address and headers of the backend's microphone-test WebSocket.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/websocket_client.hpp"

namespace briva::audio {

inline constexpr std::string_view kMicTestPath = "/api/stt/mic-test";

// The hint trimmed, keeping only ASCII letters, digits, "_" and "-".
std::string sanitize_language_hint(std::string_view hint);

// The base (trimmed, trailing "/" removed) as a WebSocket URL: https → wss,
// http → ws, anything else gets "wss://" in front; then the path and,
// when any sanitised hint is left, "?languages=" with them joined by ",".
// An error when the result is not a URL with a host.
Result<std::string> mic_test_url(std::string_view base_url, const std::vector<std::string>& language_hints);

// A ws:// address (no TLS) may carry the bearer token only to this machine:
// true for wss://, and for ws:// to 127.0.0.1, localhost or [::1].
bool credentials_may_travel_to(std::string_view ws_url);

// Visible ASCII and tabs only.
bool valid_header_value(std::string_view value);

// X-App-Secret (when there is a secret) and the bearer token; a value that
// is not a valid header value leaves its header out.
std::vector<net::WsHeader> mic_test_headers(const std::optional<std::string>& app_secret, const std::string& access_token);

}  // namespace briva::audio
