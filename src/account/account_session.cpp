/*
 * Keeps one process-wide record and its mutex, both created on first use, and reaches the record
 * only through a guard that holds the lock while it lives.
 */
#include "account/account_session.hpp"

namespace briva::account {

namespace {

std::mutex& session_mutex() {
  static std::mutex mutex;
  return mutex;
}

AccountSession& session_record() {
  static AccountSession session;
  return session;
}

}  // namespace

AccountSessionGuard lock_account_session() { return AccountSessionGuard(std::unique_lock(session_mutex()), session_record()); }

// The temporary guard lives to the end of the full expression, so the copy is made under the lock.
AccountSession account_session_snapshot() { return *lock_account_session(); }

void begin_account_transition() {
  auto session = lock_account_session();
  session->session_epoch += 1;
  session->transitions_in_progress += 1;
}

void end_account_transition() {
  auto session = lock_account_session();
  // From epoch 4, a transition begins at 5 and ends at 6.
  session->session_epoch += 1;
  if (session->transitions_in_progress > 0) session->transitions_in_progress -= 1;
}

}  // namespace briva::account
