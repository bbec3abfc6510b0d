/*
 * Decides whether a freshly bound meeting has come up, and undoes the start when it has not. Both
 * waits poll the shared AppState, taking its lock for each look and releasing it before they
 * sleep, and both give up as soon as another meeting is bound. The page wait comes before the
 * capture wait, because the page is what starts the capture. abandon_meeting_start then turns a
 * failed wait into the error text of the reply.
 */
#include "meeting/start_readiness.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/meeting_windows.hpp"

namespace briva::meeting {
namespace {

constexpr std::string_view kStartTarget = "client_meeting_start";
constexpr records::ChannelMask kBothChannels = records::kChannelM | records::kChannelK;

// A mask that was never set counts as no channels, so readiness is false rather than a null
// access.
records::ChannelMask mask_of(const records::SharedChannelMask& mask) { return mask ? mask->load() : 0; }

// Some verdict now, or none while the capture may still come up.
std::optional<bool> ready_verdict(const records::AppStateInner& inner, const std::string& meeting_id) {
  if (inner.current_meeting_id != meeting_id) return false;
  // An issue code is final only once capture is not running. Not running without a code means it
  // may still be starting, so the caller keeps polling.
  if (inner.capture_status.issue_code && !inner.capture_status.running) return false;
  if (capture_ready_for(inner, meeting_id)) return true;
  return std::nullopt;
}

}  // namespace

bool capture_ready_for(const records::AppStateInner& inner, const std::string& meeting_id) {
  if (inner.current_meeting_id != meeting_id || !inner.capture_status.running) return false;
  // A channel counts only when its bit is set in all three masks. If M is in all of them but K has
  // no stream yet, live holds M alone and the comparison below fails.
  const auto live = mask_of(inner.channel_activity.capture_ready) & mask_of(inner.channel_activity.stt_ready) & inner.started_channels;
  return (live & kBothChannels) == kBothChannels && (inner.reconnecting_channels & kBothChannels) == 0;
}

shell::Task<bool> wait_for_capture_ready(std::shared_ptr<records::AppState> state, std::string meeting_id, TaskClock clock) {
  const Instant deadline = clock.now() + kCaptureReadyLimit;
  while (clock.now() < deadline) {
    std::optional<bool> verdict;
    {
      // The guard lives in its own block so that the lock is gone before the co_await; held across
      // the sleep, it would block everyone else who needs the state.
      auto inner = state->lock();
      verdict = ready_verdict(*inner, meeting_id);
    }
    if (verdict) co_return *verdict;
    co_await clock.sleep_for(kCaptureReadyPoll);
  }
  // One last look, for a capture that became ready during the final sleep. With the time used up,
  // "not yet" now counts as false.
  auto inner = state->lock();
  co_return capture_ready_for(*inner, meeting_id);
}

shell::Task<bool> wait_for_overlay_page(std::function<bool()> page_running, std::shared_ptr<records::AppState> state,
                                        std::string meeting_id, TaskClock clock) {
  const Instant deadline = clock.now() + kOverlayPageLimit;
  while (true) {
    {
      auto inner = state->lock();
      if (inner->current_meeting_id != meeting_id) co_return false;
    }
    if (page_running()) co_return true;
    // Tested after page_running, so a page that comes up during the last sleep still counts.
    if (clock.now() >= deadline) co_return false;
    co_await clock.sleep_for(kCaptureReadyPoll);
  }
}

std::string abandon_meeting_start(shell::App& app, records::AppState& state, const std::string& meeting_id, bool ready) {
  std::string reason;
  {
    // The reason is read before the stop below, which is given no issue code, can change the
    // capture status.
    auto inner = state.lock();
    if (ready) reason = "overlay_unavailable";
    else if (inner->capture_status.issue_code) reason = *inner->capture_status.issue_code;
    else reason = "startup_timeout";
  }
  {
    // Another meeting bound meanwhile is left alone.
    auto inner = state.lock();
    if (inner->current_meeting_id == meeting_id) {
      inner->current_meeting_id.reset();
      inner->pending_autostart.reset();
    }
  }
  mark_capture_stopped(state, app, std::nullopt, std::nullopt);
  refresh_meeting_windows(app, false);
  return fmt::format("{}{}", kStartFailedPrefix, reason);
}

std::uint64_t start_phase_elapsed_ms(std::chrono::nanoseconds elapsed) {
  // Without this guard a negative span would wrap to a huge unsigned number and be logged as the
  // cap. The division below truncates, so 1,999,999 ns gives 1.
  if (elapsed.count() <= 0) return 0;
  const auto ms = static_cast<std::uint64_t>(elapsed.count() / 1'000'000);
  return ms > kLongestLoggedElapsedMs ? kLongestLoggedElapsedMs : ms;
}

void session_transition(std::string_view phase, std::string_view outcome, std::chrono::nanoseconds elapsed) {
  log::info(kStartTarget, fmt::format("meeting_start phase={} outcome={} elapsed_ms={}", phase, outcome, start_phase_elapsed_ms(elapsed)));
}

}  // namespace briva::meeting
