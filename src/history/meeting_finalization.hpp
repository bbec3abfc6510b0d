#pragma once
// Handing a meeting's journalled transcript to the backend and, when asked,
// finishing the meeting there: under the recovery lock, every step checks
// what the backend already holds, uploads only what is missing in bounded
// batches, proves each acknowledgement and reads the finish back before the
// journal is deleted. Repeating a call at any point is safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/meeting_recovery_seam.hpp"
#include "base/outcome.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

using account::FinalizeMode;

// A restart of capture the backend refuses; callers tell it by kind.
enum class RestartRejected { Deleted, NotActive };
// "meeting was deleted on server", "meeting is not active on server".
std::string_view restart_rejected_text(RestartRejected kind);

struct FinalizeFailure {
  std::string text;
  std::optional<RestartRejected> restart_rejected;  // set only for a refused restart
};
struct Finalized {};
using FinalizeResult = Outcome<Finalized, FinalizeFailure>;

shell::Task<FinalizeResult> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, FinalizeMode mode);

// A completed meeting: deletes its journal file, forgets the open journal
// and settles the noted capture's status (emitting "capture-status" when it
// changes). "invalid recovery meeting", or the folder's or file's error.
// Blocking.
Status record_finish_outcome(shell::App& app, std::string_view owner_id, std::string_view meeting_id,
                             std::optional<std::uint64_t> capture_generation);

// "meeting-finished" with the meeting id to every window.
void emit_meeting_finished(shell::App& app, std::string_view meeting_id);
// The named event with the meeting id to every window.
void emit_meeting_event(shell::App& app, std::string_view event, std::string_view meeting_id);

// The routine the account's seam runs (its failure texts as they are).
account::MeetingRecoveryFinalizer meeting_recovery_finalizer();

}  // namespace briva::history
