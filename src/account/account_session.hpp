#pragma once
// The process-wide count of account transitions (sign-in, re-authentication,
// sign-out). Each transition raises `transitions_in_progress` for its
// duration and advances `session_epoch` at its start and at its end, so work
// that depends on who is signed in can tell, by comparing the epoch before
// and after, that the account may have changed meanwhile. The lock is a
// leaf, held for copy-in and copy-out only.
#include <cstdint>
#include <mutex>

namespace briva::account {

struct AccountSession {
  std::uint64_t session_epoch = 0;
  std::uint32_t transitions_in_progress = 0;
};

class AccountSessionGuard {
 public:
  AccountSessionGuard(std::unique_lock<std::mutex> lock, AccountSession& session) : lock_(std::move(lock)), session_(session) {}
  AccountSession* operator->() { return &session_; }
  AccountSession& operator*() { return session_; }

 private:
  std::unique_lock<std::mutex> lock_;
  AccountSession& session_;
};

AccountSessionGuard lock_account_session();

// A copy of the record.
AccountSession account_session_snapshot();

void begin_account_transition();
// Never below zero.
void end_account_transition();

// Begins a transition now and ends it when destroyed (also when the task
// that holds it is dropped), unless it was ended earlier.
class AccountTransition {
 public:
  AccountTransition() { begin_account_transition(); }
  ~AccountTransition() { end(); }
  AccountTransition(const AccountTransition&) = delete;
  AccountTransition& operator=(const AccountTransition&) = delete;
  void end() {
    if (active_) end_account_transition();
    active_ = false;
  }

 private:
  bool active_ = true;
};

}  // namespace briva::account
