#pragma once
// Where the meetings proxy hands an earlier meeting's recovery journal to
// the history subsystem to be finished on the backend. The history
// subsystem manages a MeetingRecoveryFinalizer holding its routine (which
// runs under recovery_work_lock); until one is managed, every finalisation
// fails, so no meeting is started over journals nobody has handed over.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

// How strict a finalisation is. BestEffort: no journal is nothing to do and
// a journal out of step is reopened. RequireJournal: the journal must exist,
// be in step and hold transcript. RestartCheck: as RequireJournal, and the
// meeting must still be active on the backend.
enum class FinalizeMode { BestEffort = 0, RequireJournal = 1, RestartCheck = 2 };

struct MeetingRecoveryFinalizer {
  // (application, meeting id, finish flag, mode)
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>, std::string, bool, FinalizeMode)> run;
};

inline constexpr std::string_view kFinalizerUnavailableText = "meeting recovery finalization unavailable";

// The journal work the proxies wait for before they answer: finishing the
// earlier meetings' journals before a meeting is created or resumed, and
// wiping a deleted account's journals. The history subsystem's routines,
// managed by the setup step; without them both fail with
// kFinalizerUnavailableText.
struct MeetingJournalServices {
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>)> await_capture_drain;
  // (application, owner id)
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>, std::string)> clear_local_meeting_data;
};

shell::Task<Status> drain_earlier_journals(std::shared_ptr<shell::App> app);
shell::Task<Status> wipe_account_journals(std::shared_ptr<shell::App> app, std::string owner_id);

// The managed finalizer's answer; kFinalizerUnavailableText without one.
shell::Task<Status> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, FinalizeMode mode);

}  // namespace briva::account
