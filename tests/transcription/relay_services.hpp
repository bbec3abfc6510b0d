#pragma once
// A relay session's ways to the fake backend: its address, the application
// secret, a fixed bearer token, real sockets and the attempt-receipt GET.
// The caller adds the journal, the events and the usage report.
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "transcription/backend_requests.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

inline constexpr const char* kRelayToken = "tok-secret-123";
inline constexpr const char* kRelayAppSecret = "app-secret-456";

inline SessionServices relay_test_services(const test::FakeBackend& backend) {
  SessionServices s;
  s.backend_base_url = [url = backend.base_url() + "/"] { return url; };
  s.app_secret = [] { return std::optional<std::string>(kRelayAppSecret); };
  s.access_token = []() -> shell::Task<account::AccessTokenResult> { co_return account::AccessTokenResult(std::string(kRelayToken)); };
  s.connect = [](boost::asio::any_io_executor strand, std::string url, std::vector<net::WsHeader> headers,
                 std::chrono::steady_clock::duration limit) {
    return net::connect_websocket(std::move(strand), std::move(url), std::move(headers), limit);
  };
  AccessTokenSource token = s.access_token;
  s.fetch_receipt = [token](std::string url, std::chrono::milliseconds limit) {
    return fetch_attempt_receipt(net::http_client(), token, std::optional<std::string>(kRelayAppSecret), std::move(url), limit);
  };
  return s;
}

}  // namespace briva::transcription
