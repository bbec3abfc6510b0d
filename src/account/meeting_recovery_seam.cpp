/*
 * Forwards three journal operations to routines kept in the application's managed state, which is
 * looked up afresh on each call. A missing state object and an empty std::function give the same
 * fixed unavailable text.
 */
#include "account/meeting_recovery_seam.hpp"

namespace briva::account {

shell::Task<Status> finalize_meeting_recovery(std::shared_ptr<shell::App> app, std::string meeting_id, bool finish, FinalizeMode mode) {
  auto finalizer = app->try_state<MeetingRecoveryFinalizer>();
  // The pointer is tested before its member is read, and an empty function is refused here because
  // calling one throws std::bad_function_call.
  if (!finalizer || !finalizer->run) co_return err(std::string(kFinalizerUnavailableText));
  co_return co_await finalizer->run(std::move(app), std::move(meeting_id), finish, mode);
}

shell::Task<Status> drain_earlier_journals(std::shared_ptr<shell::App> app) {
  auto services = app->try_state<MeetingJournalServices>();
  if (!services || !services->await_capture_drain) co_return err(std::string(kFinalizerUnavailableText));
  co_return co_await services->await_capture_drain(std::move(app));
}

shell::Task<Status> wipe_account_journals(std::shared_ptr<shell::App> app, std::string owner_id) {
  auto services = app->try_state<MeetingJournalServices>();
  if (!services || !services->clear_local_meeting_data) co_return err(std::string(kFinalizerUnavailableText));
  co_return co_await services->clear_local_meeting_data(std::move(app), std::move(owner_id));
}

}  // namespace briva::account
