#include "account/meeting_recovery_seam.hpp"

namespace briva::account {

shell::Task<Status> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, bool strict) {
  auto finalizer = app->try_state<MeetingRecoveryFinalizer>();
  if (!finalizer || !finalizer->run) co_return err(std::string(kFinalizerUnavailableText));
  co_return co_await finalizer->run(std::move(app), std::move(meeting_id), finish, strict);
}

}  // namespace briva::account
