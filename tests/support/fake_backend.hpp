#pragma once
// Runs local-stack/fake-backend.mjs as a child process for the lifetime of
// this object, and drives it through its /__control/ routes.
//
// Failing to start the peer or to reach its control routes throws
// std::runtime_error: GoogleTest reports it as a failure of the test.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace briva::test {

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  FakeBackend(FakeBackend&&) = delete;
  FakeBackend& operator=(FakeBackend&&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:N", without a trailing slash.
  std::string base_url() const;

  // Requests the peer has received, oldest first, as a JSON array of
  // {method, path, query, headers (lower-case names), body, ts_ms, status}.
  // An empty path means every path. status stays null until answered.
  // Without bodies, each body's text is left out (its size and digest stay).
  nlohmann::json requests(std::string_view path = {}, bool with_bodies = true) const;

  // Forgets recorded requests and scripted answers.
  void reset();

  // Adds a scripted answer:
  // {"method","path","status","body","headers","delay_ms","times"}; only
  // path is required. The earliest rule with uses left wins.
  void script(const nlohmann::json& rule);

  // Registers or changes a meeting of the recovery routes (record members,
  // switches, closed_stream_ids, tokens; see fake-recovery-routes.mjs) and
  // returns what the peer holds of it.
  nlohmann::json configure_meeting(std::string_view meeting_id, const nlohmann::json& settings);
  // {record, tokens, received_event_ids, closed_stream_ids, finish_bodies, switches}.
  nlohmann::json meeting(std::string_view meeting_id) const;

  // Any control route under /__control/ ("stt/sessions", …): GET without a
  // body, POST with one; the answer parsed as JSON (null when empty).
  nlohmann::json control(std::string_view route, const std::optional<nlohmann::json>& body = std::nullopt) const;

  // Polls until at least count requests to path were recorded or timeout
  // passes, then returns them; on timeout the result simply holds fewer, so
  // the test's own assertion shows what did arrive.
  nlohmann::json wait_for_requests(std::string_view path, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void stop() noexcept;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;   // our end of the peer's stdin; closing it stops the peer
  int stdout_fd_ = -1;  // kept open so the peer never writes into a closed pipe
  std::uint16_t port_ = 0;
};

}  // namespace briva::test
