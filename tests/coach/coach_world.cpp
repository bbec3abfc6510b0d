/*
 * Runs coach stream requests against a fake backend and keeps what they send back. The constructor
 * wires base URL, token source and virtual clock into the services; start() then spawns a request
 * on the app's executor, while run() blocks the test thread on the same future. Events arrive on
 * the executor side and are read by the test, so a mutex guards the list.
 */
#include "coach_world.hpp"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "net/http_client.hpp"

namespace briva::testing {

shell::Task<void> ManualCoachClock::sleep_for(coach::Duration duration) {
  sleeps_ += 1;
  auto executor = co_await boost::asio::this_coro::executor;
  if (hold_) {
    // A held sleep parks on a real timer; cancelling it throws out of the wait, so virtual time
    // does not advance.
    boost::asio::steady_timer timer(executor, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  now_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  // Going through the executor's queue lets other queued work run between sleeps that take no real
  // time.
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

CoachWorld::CoachWorld() : test(make_test_app(dir.path(), {})) {
  LogRecorder::installed().clear();
  ::setenv("BRIVA_ASSISTANT_APP_SECRET", kSecret, 1);
  state->lock()->current_meeting_id = kMeeting;
  services.http = net::http_client();
  services.base_url = backend.base_url() + "//";  // trailing slashes go
  services.access_token = [this]() -> shell::Task<account::AccessTokenResult> {
    if (token_fails) co_return account::TokenFailure::make_invalid("signed out");
    co_return std::string(kToken);
  };
  services.clock = clock;
}

CoachWorld::~CoachWorld() { ::unsetenv("BRIVA_ASSISTANT_APP_SECRET"); }

coach::CoachStreamArgs CoachWorld::args(bool full_context, std::string transcript) {
  coach::CoachStreamArgs a;
  a.button = "help";
  a.transcript = std::move(transcript);
  a.user_mode = "Ты помощник";
  a.client_request_id = kRequestId;
  if (full_context) {
    a.context_contract = "full-v1";
    a.context_complete = true;
  }
  return a;
}

std::future<std::string> CoachWorld::start(coach::CoachStreamArgs request) {
  coach::CoachEventSink sink = [this](shell::Json message) -> Status {
    std::lock_guard lock(mutex_);
    events_.push_back(nlohmann::json::parse(message.dump()));
    return {};
  };
  // Flattens the status into text: success becomes an empty string, failure its error sentence.
  auto task = [](shell::Task<Status> inner) -> shell::Task<std::string> {
    auto status = co_await std::move(inner);
    co_return status ? std::string() : status.error();
  };
  auto running = coach::run_coach_stream(services, std::move(request), state, kSession, std::move(sink));
  return boost::asio::co_spawn(test.app->executor(), task(std::move(running)), boost::asio::use_future);
}

std::string CoachWorld::run(coach::CoachStreamArgs request) { return start(std::move(request)).get(); }

void CoachWorld::cancel_in_flight() {
  // Declared before the lock so that it is destroyed after it: the request's teardown runs with
  // the state already unlocked.
  std::optional<records::ActiveCoachRequest> dropped;
  auto locked = state->lock();
  dropped = std::exchange(locked->active_coach_request, std::nullopt);
}

std::vector<nlohmann::json> CoachWorld::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

nlohmann::json CoachWorld::coach_requests() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& request : backend.requests())
    if (request["path"].get<std::string>().starts_with("/api/coach")) out.push_back(request);
  return out;
}

}  // namespace briva::testing
