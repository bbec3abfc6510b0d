#pragma once
// The home window's Start flow: the earlier meetings saved first, the
// overlay opened for a pending start (or for a meeting to resume), the
// backend's new meeting bound to that start once it exists, and the way
// back to a running meeting. A start generation, handed out with each
// pending start and quoted by its bind and abort, keeps a late answer of an
// earlier attempt from acting on a newer one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"
#include "records/command_context.hpp"

namespace briva::meeting {

inline constexpr std::uint64_t kDefaultCapSeconds = 10'800;

namespace start_text {
inline constexpr std::string_view kDrainFailed =
    "Не удалось закончить сохранение предыдущей встречи. Проверьте подключение и повторите запуск.";
inline constexpr std::string_view kFinishCurrentFirst = "Сначала завершите текущую встречу";
inline constexpr std::string_view kStartInProgress = "Запуск встречи уже выполняется";
inline constexpr std::string_view kPendingWithId = "Ожидающий запуск не должен содержать meeting_id";
inline constexpr std::string_view kBadMeetingId = "Некорректный meeting_id";
inline constexpr std::string_view kStartGone = "Запуск встречи уже отменён или заменён";
inline constexpr std::string_view kNoActiveMeeting = "Нет активной встречи";
inline constexpr std::string_view kNoOverlay = "Окно активной встречи не найдено";
}  // namespace start_text

// What the Start flow takes from its surroundings; tests manage their own
// record, the program uses the defaults.
struct MeetingStartServices {
  TaskClock clock = steady_task_clock();
  // Finishes saving the signed-in account's earlier meetings.
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>)> await_capture_drain;
};
// The managed record, or the defaults.
MeetingStartServices meeting_start_services(shell::App& app);

// The generation after `last`: never 0, so after the largest value comes 1.
std::uint64_t next_start_generation(std::uint64_t last);

// "resume" of open_overlay: "elapsedSec" and "capSeconds" required,
// "meetingId" text, null or absent. Errors name the field as the argument
// decoder does ("missing field `elapsedSec`").
Result<records::ResumeCtx> resume_ctx_from_json(const records::Json& value);

struct OverlayOpenRequest {
  std::optional<std::string> meeting_id;
  bool pending_start = false;
  std::optional<records::ResumeCtx> resume;
};
struct OverlayOpenDecision {
  bool made_pending = false;
  std::uint64_t generation = 0;
  bool bound = false;
};
// The locked decision of open_overlay: refuses (changing nothing) when
// another meeting is bound, a start is pending, a pending start names a
// meeting, or the id is no canonical UUID; otherwise makes the pending
// start or binds the meeting, and writes the overlay's autostart record.
Result<OverlayOpenDecision> decide_overlay_open(records::AppStateInner& inner, const OverlayOpenRequest& request);

// Under the lock: ends the pending start of `generation` (the overlay's
// autostart record with it); false when another start or none is pending.
// The caller wakes `bind_notifier` once the lock is released.
bool end_pending_start(records::AppStateInner& inner, std::uint64_t generation);

// Nothing unless `made`; otherwise ends the pending start of `generation`
// if it is still the pending one, and wakes the bind's waiters.
void cancel_pending_start(records::AppState& state, bool made, std::uint64_t generation);

// `home` only (the table checks the caller). Replies null.
shell::Task<records::JsonResult> prepare_next_meeting(records::CommandContext ctx);
// `home` only. Replies the start generation of a pending start made, else null.
shell::Task<records::JsonResult> open_overlay(records::CommandContext ctx, OverlayOpenRequest request);
// `home` only. Binds, waits for the capture and reveals the overlay.
shell::Task<records::JsonResult> bind_pending_meeting(records::CommandContext ctx, std::uint64_t start_generation, std::string meeting_id);
// `home` only (the table refuses other windows before this body runs):
// reveals the bound meeting's overlay; never rebuilds it.
shell::Task<records::JsonResult> return_to_active_meeting(records::CommandContext ctx);

}  // namespace briva::meeting
