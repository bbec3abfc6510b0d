#pragma once
// The world of the coach tests: the fake backend, a test app whose runtime
// runs the requests, the shared state with a bound meeting, a recorded
// answer channel, a token, and a clock that only moves when slept on.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "coach/coach_request.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {

inline constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
inline constexpr const char* kRequestId = "5b0e1f2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kToken = "coach-bearer-token-7f3a";
inline constexpr const char* kSecret = "coach-app-secret-91c2";
inline constexpr const char* kSession = "coach-session-1";

// Virtual time: a sleep moves it forward by its length at once. While held,
// sleeps wait (until cancelled) instead, so a test can act during a pause.
class ManualCoachClock final : public coach::CoachClock {
 public:
  coach::Instant now() override { return coach::Instant(std::chrono::nanoseconds(now_ns_.load())); }
  shell::Task<void> sleep_for(coach::Duration duration) override;
  void hold_sleeps(bool hold) { hold_ = hold; }
  int sleeps() const { return sleeps_.load(); }
  coach::Duration elapsed() const { return std::chrono::nanoseconds(now_ns_.load() - kStart); }

 private:
  static constexpr std::int64_t kStart = 1'000'000'000'000;
  std::atomic<std::int64_t> now_ns_{kStart};
  std::atomic<bool> hold_{false};
  std::atomic<int> sleeps_{0};
};

class CoachWorld {
 public:
  CoachWorld();
  ~CoachWorld();

  // A request of the overlay's kind: full context unless told otherwise.
  static coach::CoachStreamArgs args(bool full_context = true, std::string transcript = "Я: привет");

  // Runs a request to its end; its result ("" for success) .
  std::string run(coach::CoachStreamArgs request);
  // Starts a request; the future holds its result ("" for success).
  std::future<std::string> start(coach::CoachStreamArgs request);
  // What cancel_coach_stream does for the request in flight.
  void cancel_in_flight();

  std::vector<nlohmann::json> events() const;
  // The coach requests the backend received (every path under /api/coach).
  nlohmann::json coach_requests() const;
  nlohmann::json requests(const std::string& path) const { return backend.requests(path); }
  // Every log line so far, for the checks that no secret reached one.
  std::vector<std::string> log_lines() const { return LogRecorder::installed().lines(); }

  test::FakeBackend backend;
  TempDir dir;
  TestApp test;
  std::shared_ptr<records::AppState> state = std::make_shared<records::AppState>();
  std::shared_ptr<ManualCoachClock> clock = std::make_shared<ManualCoachClock>();
  coach::CoachServices services;
  bool token_fails = false;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

}  // namespace briva::testing
