/*
 * Stops a capture that has run for its maximum time. The task races a sleep against a cancel
 * channel, and only when the sleep wins does it log the event and mark the capture stopped. The
 * sleep is passed in, so the wait can be replaced without touching the race.
 */
#include "meeting/capture_cap.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "logging/log.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"

namespace briva::meeting {

namespace {
constexpr std::string_view kCaptureCapCommandsTarget = "briva_assistant_lib::commands";

shell::Task<bool> cap_passed(CapSleep& sleep, std::chrono::steady_clock::duration cap) {
  co_await sleep(cap);
  co_return true;
}
shell::Task<bool> cap_cancelled(OneShotReceiver<bool>& cancel) {
  (void)co_await cancel.async_wait();
  co_return true;
}
}  // namespace

std::uint64_t capture_cap_seconds(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultCapSeconds;
  // A request of 0 becomes 1 second, and one above the maximum is cut to it. Only an absent
  // request gets the default.
  return std::clamp<std::uint64_t>(*requested, 1, kMaxCapSeconds);
}

CapSleep runtime_cap_sleep() {
  return [](std::chrono::steady_clock::duration duration) { return shell::sleep_for(duration); };
}

shell::Task<void> capture_duration_cap_task(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state,
                                            std::uint64_t cap_seconds, std::shared_ptr<OneShotReceiver<bool>> cancel,
                                            CapSleep sleep) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Whichever ends first cancels the other; a fired or dropped sender both cancel the cap.
  auto passed = cap_passed(sleep, std::chrono::seconds(cap_seconds));
  // Both helpers borrow from this coroutine's frame, which stays alive because the race is awaited
  // here.
  auto cancelled = cap_cancelled(*cancel);
  const auto first = co_await (std::move(passed) || std::move(cancelled));
  // Both sides return bool, so the index tells which one finished: 0 is the sleep, 1 the cancel.
  if (first.index() != 0) co_return;
  log::warn(kCaptureCapCommandsTarget, "capture duration cap reached — auto-stop (COST-02)", {{"cap_seconds", cap_seconds}});
  log_capture_event(log::Level::Warn, issue_code::kDurationLimit);
  mark_capture_stopped(*state, *app, issue_text::duration_limit(cap_seconds), std::string(issue_code::kDurationLimit));
}

}  // namespace briva::meeting
