/*
 * Creates the app's recovery registry on first use and opens a meeting's journal for the signed-in
 * account. The session identity is read first, so without one the registry is not touched.
 */
#include "history/app_recovery_registry.hpp"

#include "account/auth_runtime.hpp"
#include "account/identity.hpp"

namespace briva::history {

std::shared_ptr<RecoveryRegistry> recovery_registry(shell::App& app) {
  if (auto managed = app.try_state<RecoveryRegistry>()) return managed;
  app.manage(std::make_shared<RecoveryRegistry>(
      RecoveryRegistryDeps{app.services().paths, account::auth_runtime(app)->deps.credentials, default_journal_io()}));
  // The first registration wins when two threads got here together.
  return app.try_state<RecoveryRegistry>();
}

Result<RecoveryJournalHandle> open_journal_for_signed_in_user(shell::App& app, std::string_view meeting_id) {
  auto owner = account::session_identity(app);
  if (!owner) {
    // Matches the exact error texts of `session_identity`; if their wording changes there, this
    // mapping must change too.
    if (owner.error() == "not authenticated" || owner.error() == "session identity unavailable") return err("recovery session unavailable");
    return err(owner.error());
  }
  return open_recovery_journal(*recovery_registry(app), *owner, meeting_id);
}

}  // namespace briva::history
