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

struct MeetingRecoveryFinalizer {
  // (application, meeting id, finish flag, strict flag)
  std::function<shell::Task<Status>(std::shared_ptr<shell::App>, std::string, bool, bool)> run;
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
shell::Task<Status> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, bool strict);

}  // namespace briva::account
