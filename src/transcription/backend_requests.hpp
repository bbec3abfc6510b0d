#pragma once
// The session's REST calls to the backend beside the relay: reading an
// attempt's receipt and reporting a stream's usage.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/access_token.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"
#include "platform/shell/async.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

inline constexpr std::string_view kReceiptAuthorizationUnavailable = "STT receipt authorization unavailable";
inline constexpr std::chrono::seconds kUsageRequestLimit{5};

using AccessTokenSource = std::function<shell::Task<account::AccessTokenResult>()>;

// The client headers, "X-App-Secret" when configured and the bearer token
// when there is one.
net::HttpRequest backend_request(net::HttpMethod method, const std::string& url, const std::optional<std::string>& app_secret,
                                 const std::optional<std::string>& token);

// GET with the bearer token (none: the authorization error), the JSON body
// within `limit`; a status from 400 to 599 is an error.
shell::Task<Result<nlohmann::json>> fetch_attempt_receipt(std::shared_ptr<net::HttpClient> http, AccessTokenSource token,
                                                          std::optional<std::string> app_secret, std::string url,
                                                          std::chrono::milliseconds limit);

// The usage body, keys sorted: seconds, speaker, ts_ms, usd.
nlohmann::json usage_body(const UsageReport& report);

// POST "/api/usage" within 5 s, without "Authorization" when no token
// comes; the answer and every failure are dropped.
shell::Task<void> report_stt_usage(std::shared_ptr<net::HttpClient> http, AccessTokenSource token, UsageReport report);

}  // namespace briva::transcription
