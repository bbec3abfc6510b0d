/*
 * Ties an identity, and in one case a token, to a single session epoch. Each snapshot notes the
 * epoch under the session lock, lets go of the lock for the slow reads, then takes it again to
 * compare; a difference discards what was read. A caller can keep the returned epoch and hand it
 * to recovery_session_matches later to learn whether the result still holds.
 */
#include "account/recovery_session.hpp"

#include "account/access_token.hpp"
#include "account/account_session.hpp"
#include "account/blocking_task.hpp"
#include "account/identity.hpp"

namespace briva::account {

shell::Task<Result<RecoverySession>> recovery_session_snapshot(std::shared_ptr<shell::App> app) {
  std::uint64_t epoch = 0;
  {
    // The inner scope drops the lock before the co_await below; otherwise it would stay held for
    // as long as the token call takes.
    auto session = lock_account_session();
    if (session->transitions_in_progress > 0) co_return err("session transition in progress");
    epoch = session->session_epoch;
  }
  auto token = co_await ensure_access_token(*app);
  if (!token) co_return err(token_error_message(token.failure()));
  auto read_owner = [app] { return session_identity(*app); };
  auto read = co_await on_blocking_pool(app->blocking_executor(), std::move(read_owner));
  auto owner = std::move(*read);
  if (!owner) co_return err(owner.error());
  {
    // Token and owner were read at different moments, so they belong together only if nothing
    // moved: an epoch of 7 noted above and 8 here fails the snapshot.
    auto session = lock_account_session();
    if (session->transitions_in_progress > 0 || session->session_epoch != epoch) co_return err("session changed during recovery");
  }
  co_return RecoverySession{std::move(owner.value()), std::move(token.value()), epoch};
}

namespace {
bool session_unchanged(std::uint64_t epoch) {
  auto session = lock_account_session();
  return session->transitions_in_progress == 0 && session->session_epoch == epoch;
}
}  // namespace

Result<RecoveryOwner> recovery_owner_snapshot(shell::App& app) {
  std::uint64_t epoch = 0;
  {
    auto session = lock_account_session();
    if (session->transitions_in_progress > 0) return err("recovery session unavailable");
    epoch = session->session_epoch;
  }
  auto owner = session_identity(app);
  if (!owner) return err(owner.error());
  if (!session_unchanged(epoch)) return err("recovery session changed");
  return RecoveryOwner{std::move(owner.value()), epoch};
}

shell::Task<bool> recovery_session_matches(std::shared_ptr<shell::App> app, std::string owner_id, std::uint64_t session_epoch) {
  // A mismatch already visible here saves the trip to the blocking pool.
  if (!session_unchanged(session_epoch)) co_return false;
  auto read_owner = [app] { return session_identity(*app); };
  auto read = co_await on_blocking_pool(app->blocking_executor(), std::move(read_owner));
  auto owner = std::move(*read);
  // The identity is read outside the session lock: look at the epoch again.
  co_return owner.ok() && owner.value() == owner_id && session_unchanged(session_epoch);
}

}  // namespace briva::account
