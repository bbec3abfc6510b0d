#pragma once
// The one process-wide lock of the quick-settings writers. It guards no
// data: it serialises read, change and write of the file. A holder that
// leaves through an exception breaks it for the rest of the process.
#include <atomic>
#include <mutex>

#include "base/result.hpp"

namespace briva::settings {

class SettingsLock {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class SettingsLock;
    Guard(SettingsLock& owner, std::unique_lock<std::mutex> lock);
    SettingsLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  constexpr SettingsLock() = default;
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  // Waits as long as another holder has it, without a time limit; an error
  // at once (or on waking) when the lock is broken.
  Result<Guard> acquire();
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// Taken by save, patch, the shortcut worker when it writes, and the
// Markdown export while it reads its two keys. Readers take no lock.
extern SettingsLock QUICK_SETTINGS_LOCK;

}  // namespace briva::settings
