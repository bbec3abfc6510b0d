/*
 * Builds and sends the two REST calls that accompany a relay stream. Both obtain a token first,
 * pass it to backend_request for the common headers, set a time limit and then await the client.
 * They differ in how they treat failure: fetch_attempt_receipt turns each failed step into an
 * error text, while report_stt_usage carries on without a token and ignores the outcome.
 */
#include "transcription/backend_requests.hpp"

#include "transcription/frame_fields.hpp"

#include "account/backend_config.hpp"
#include "account/client_headers.hpp"

namespace briva::transcription {

net::HttpRequest backend_request(net::HttpMethod method, const std::string& url, const std::optional<std::string>& app_secret,
                                 const std::optional<std::string>& token) {
  net::HttpRequest request(method, url);
  account::apply_client_headers(request);
  if (app_secret) request.with_sensitive_header("X-App-Secret", *app_secret);
  if (token) request.with_bearer_auth(*token);
  return request;
}

shell::Task<Result<nlohmann::json>> fetch_attempt_receipt(std::shared_ptr<net::HttpClient> http, AccessTokenSource token,
                                                          std::optional<std::string> app_secret, std::string url,
                                                          std::chrono::milliseconds limit) {
  // The token source is called unchecked and so must be set; report_stt_usage accepts an empty
  // one.
  auto asking = token();
  auto answer = co_await std::move(asking);
  if (!answer) co_return err(std::string(kReceiptAuthorizationUnavailable));
  auto request = backend_request(net::HttpMethod::Get, url, app_secret, answer.value());
  request.with_timeout(limit);
  auto sending = http->send(std::move(request));
  auto result = co_await std::move(sending);
  if (!result) co_return err(result.failure().text());
  const auto& response = result.value();
  // Only 400 to 599 is refused here. Another status, such as 304, goes on to the body, which must
  // then parse as JSON.
  if (response.status >= 400 && response.status <= 599) co_return err("HTTP " + std::to_string(response.status) + ": attempt receipt request failed");
  auto text = net::read_http_response_text(response);
  if (!text) co_return err(text.error());
  // Nested past the house limit reads as not JSON, like the relay's frames.
  auto body = parse_relay_json(*text);
  if (body.is_discarded()) co_return err("attempt receipt is not JSON");
  // The receipt's fields are not checked here; a caller still has to match protocol, attempt and
  // state.
  co_return body;
}

nlohmann::json usage_body(const UsageReport& report) {
  return nlohmann::json{{"seconds", report.seconds}, {"speaker", report.speaker}, {"ts_ms", report.ts_ms}, {"usd", report.usd}};
}

shell::Task<void> report_stt_usage(std::shared_ptr<net::HttpClient> http, AccessTokenSource token, UsageReport report) {
  std::optional<std::string> bearer;
  // With no source, or when the token request fails, `bearer` stays empty and the report is sent
  // all the same.
  if (token) {
    auto asking = token();
    if (auto answer = co_await std::move(asking); answer) bearer = answer.value();
  }
  auto request = backend_request(net::HttpMethod::Post, account::backend_url(report.base_url, "/api/usage"), report.app_secret, bearer);
  request.set_json_request_body(usage_body(report));
  request.with_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kUsageRequestLimit));
  auto sending = http->send(std::move(request));
  // Awaiting keeps this task alive until the request has finished or timed out, though its result
  // is not read.
  co_await std::move(sending);
}

}  // namespace briva::transcription
