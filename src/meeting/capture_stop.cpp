/*
 * Empties the shared record of all it holds for stopping a capture in one locked pass, then acts
 * on the local copies once the lock is gone. Because the slots are left empty, a repeated call has
 * no signal to send and no thread to stop, yet it still emits the status.
 */
#include "meeting/capture_stop.hpp"

#include <memory>
#include <utility>

namespace briva::meeting {

void mark_capture_stopped(records::AppState& state, shell::App& app, std::optional<std::string> error,
                          std::optional<std::string> issue_code) {
  std::optional<records::StopSender> shutdown;
  std::optional<records::StopSender> cap_cancel;
  std::shared_ptr<records::CaptureStopHandle> mic;
  std::shared_ptr<records::CaptureStopHandle> loopback;
  records::CaptureStatus status;
  {
    auto inner = state.lock();
    const bool already_stopped = inner->capture_stopped;
    inner->capture_stopped = true;
    inner->reconnecting_channels = 0;
    // Closing the command channels ends the pipelines at once.
    inner->pipeline_commands[0].reset();
    inner->pipeline_commands[1].reset();
    inner->started_channels = 0;
    if (inner->channel_activity.capture_ready) inner->channel_activity.capture_ready->store(0);
    if (inner->channel_activity.stt_ready) inner->channel_activity.stt_ready->store(0);

    auto& current = inner->capture_status;
    // A repeated stop must not blank the reason: if a lost device stored its issue code first, a
    // later plain stop passing nullopt leaves that code in place.
    if (!already_stopped) {
      current.error = std::move(error);
      current.issue_code = std::move(issue_code);
    }
    current.running = false;
    current.mic_ok = false;
    current.loopback_ok = false;
    status = current;

    // Exchange rather than move, because a moved-from optional still counts as engaged and a
    // second stop would find it set.
    shutdown = std::exchange(inner->capture_shutdown, std::nullopt);
    cap_cancel = std::exchange(inner->cap_cancel, std::nullopt);
    mic = std::exchange(inner->mic_capture, nullptr);
    loopback = std::exchange(inner->loopback_capture, nullptr);
  }
  if (shutdown) shutdown->send(true);
  if (mic) mic->stop();
  if (loopback) loopback->stop();
  if (cap_cancel) cap_cancel->send(true);
  emit_capture_status(app, status);
}

}  // namespace briva::meeting
