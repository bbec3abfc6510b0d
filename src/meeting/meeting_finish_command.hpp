#pragma once
// The overlay's finish of the bound meeting once its capture has stopped.
// The finish is made durable first (a checkpoint with the finish request in
// the meeting's journal, so a crash from there on still ends with the
// meeting finished by the recovery pass); a journal of capture transcript
// events is then finished in the background, an older journal or none
// directly on the server from the client's timing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/recovery_registry.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::meeting {

inline constexpr std::string_view kFinishRunningText = "Завершение встречи уже выполняется";
inline constexpr std::string_view kStopCaptureFirstText = "Сначала остановите запись встречи";
inline constexpr std::string_view kFinishNotDurableText = "Сохранение последних реплик ещё не подтверждено";
// How long the command waits for its background finish before it answers "saving".
inline constexpr Duration kBackgroundFinishWait = std::chrono::milliseconds(1200);

// The clock of that wait; tests manage their own.
struct MeetingFinishClock {
  TaskClock clock;
};

// What the durable step found: 0 a journal of capture transcript events
// (now recording the finish request), 1 an older journal with its duration
// after the checkpoint, 2 no journal.
struct DurableStep {
  int kind = 2;
  std::uint32_t journal_duration_sec = 0;
};

// Ends this command's claim on the meeting: finish_in_progress clears when
// no meeting or this one is bound, and with `release` this one is unbound.
void clear_finish_mark(records::AppStateInner& state, std::string_view meeting_id, bool release);

// Blocking; the caller holds the recovery lock. "durable journal
// unavailable" for a journal with a failed write, or the append's error.
Result<DurableStep> durable_checkpoint(history::RecoveryRegistry& registry, const std::string& owner_id, const std::string& meeting_id,
                                       std::uint32_t duration_sec);

// Without the recovery lock, for a journal that already records a healthy
// finish request: raises its duration when `duration_sec` is larger. Kind 0,
// the append's error, or nothing when the journal does not qualify. Blocking.
std::optional<Result<DurableStep>> refresh_finish_intent(history::SharedRecoveryJournal& journal, std::uint32_t duration_sec);

// The command body: {"meeting_id", "state"} with state "no_meeting",
// "saving" or "finished".
shell::Task<records::JsonResult> finish_current_meeting(records::CommandContext ctx, std::shared_ptr<records::AppState> state,
                                                        std::optional<std::uint32_t> duration_sec, bool open_detail);

}  // namespace briva::meeting
