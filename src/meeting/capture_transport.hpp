#pragma once
// The capture transport task: a capture may start before its meeting exists.
// The task obtains the meeting id (bound at start, or bound later to the
// pending start within 45 s), writes it into the capture's meeting-id cell
// and publishes the speech-to-text transport (or withdraws it when no
// meeting comes), then waits for every channel pipeline and sends their
// folded outcome on the capture's outcome channel. It never stops the
// capture nor changes its status; it only logs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/stt_transport.hpp"
#include "base/notifier.hpp"
#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/join_handle.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::chrono::seconds kPendingBindLimit{45};

namespace bind_failure {
inline constexpr std::string_view kMissingPending = "missing pending generation";
inline constexpr std::string_view kTimedOut = "pending meeting bind timed out";
inline constexpr std::string_view kAborted = "pending meeting was aborted";
}  // namespace bind_failure

// Ends the bind waits of running captures at once, as if their 45 s had
// passed (the test action "expire-bind-wait"). Managed by that action.
struct BindWaitExpiry {
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
};

struct CaptureTransportInputs {
  // The pending start as copied when the capture started.
  bool pending_start = false;
  std::uint64_t start_generation = 0;
  std::optional<std::string> known_meeting_id;
  // One per channel, M first.
  std::vector<shell::JoinHandle<records::CaptureOutcome>> pipeline_tasks;
  Instant capture_started_at;
  std::shared_ptr<records::AppState> state;
  std::shared_ptr<Notifier> bind_notifier;
  std::shared_ptr<Notifier> bind_wait_expiry;  // none: only the limit ends the wait
  audio::SttTransportSender stt_transport;
  audio::MeetingIdCell meeting_id_cell;
  OneShotSender<records::CaptureOutcome> outcome;
  TaskClock clock;
};

shell::Task<void> capture_transport_task(CaptureTransportInputs inputs);

// The meeting bound to the pending start of `generation`, waiting at most
// 45 s from the call (or until `expiry` fires); a failure text otherwise.
// A start still pending at the limit is given up: pending_start false,
// pending_autostart cleared.
shell::Task<Result<std::string>> wait_for_pending_bind(std::shared_ptr<records::AppState> state,
                                                       std::shared_ptr<Notifier> bind_notifier, std::uint64_t generation,
                                                       TaskClock clock, std::shared_ptr<Notifier> expiry = nullptr);

}  // namespace briva::meeting
