/*
 * Serialises holders through a mutex and refuses every later one once a guard dies while an
 * exception unwinds past it.
 */
#include "settings/settings_lock.hpp"

#include <exception>

namespace briva::settings {

constinit SettingsLock QUICK_SETTINGS_LOCK;

SettingsLock::Guard::Guard(SettingsLock& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

SettingsLock::Guard::~Guard() {
  // A moved-from guard owns no mutex and breaks nothing; the flag is set before `lock_` releases,
  // so a waiter sees it.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
}

Result<SettingsLock::Guard> SettingsLock::acquire() {
  if (broken_.load()) return err("settings lock is broken");
  std::unique_lock lock(mutex_);
  if (broken_.load()) return err("settings lock is broken");
  return Guard(*this, std::move(lock));
}

}  // namespace briva::settings
