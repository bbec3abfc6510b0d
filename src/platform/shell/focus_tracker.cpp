/*
 * Keeps a single text naming the focus owner, and a bounded history of earlier ones. All changes
 * go through change_owner, which also tells the observer. The activation block is a count that
 * only focus_window consults; reports from the desktop and focus moving to other programs bypass
 * it. Methods that check the state first must release the mutex before they call change_owner,
 * which locks it again.
 */
#include "platform/shell/focus_tracker.hpp"

namespace briva::shell {

namespace {
constexpr std::size_t kHistoryLength = 32;
}

void FocusTracker::change_owner(std::string owner) {
  Observer observer;
  std::string old_owner;
  {
    std::lock_guard lock(mutex_);
    // The same owner again is no change: no history entry and no call to the observer.
    if (owner_ == owner) return;
    old_owner = std::exchange(owner_, owner);
    // An empty owner means nobody has the focus; the observer hears of it but the history does not
    // record it.
    if (!owner.empty()) {
      history_.push_back(owner);
      if (history_.size() > kHistoryLength) history_.erase(history_.begin());
    }
    observer = observer_;
  }
  // Called on a copy and without the lock, so an observer may call back into the tracker without
  // deadlocking.
  if (observer) observer(old_owner, owner);
}

bool FocusTracker::focus_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (blocks_ > 0) {
      // Counted even when the window already holds the focus, in which case the answer is still
      // true.
      ++refused_;
      return owner_ == "window:" + label;
    }
  }
  change_owner("window:" + label);
  return true;
}

void FocusTracker::focus_external(const std::string& application) { change_owner("external:" + application); }

void FocusTracker::desktop_focused(const std::string& label) { change_owner("window:" + label); }

void FocusTracker::desktop_focus_left() {
  {
    std::lock_guard lock(mutex_);
    // Keeps a more precise owner: "external:editor" would otherwise be overwritten by
    // "external:desktop".
    if (owner_.starts_with("external:")) return;
  }
  change_owner("external:desktop");
}

void FocusTracker::window_lost(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // A loss reported late, after another window took the focus, must not clear the new owner.
    if (owner_ != "window:" + label) return;
  }
  change_owner("");
}

bool FocusTracker::window_focused(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return owner_ == "window:" + label;
}

std::string FocusTracker::owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

std::vector<std::string> FocusTracker::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void FocusTracker::set_observer(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Blocks nest: two installs need two removals before windows can be activated again. A failed
// install raises neither count.
Status FocusTracker::install_activation_block() {
  std::lock_guard lock(mutex_);
  if (install_failure_) return err(*install_failure_);
  ++blocks_;
  ++installs_;
  return {};
}

Status FocusTracker::remove_activation_block() {
  std::lock_guard lock(mutex_);
  // Stops at zero, so a surplus removal cannot cancel out a later install.
  if (blocks_ > 0) --blocks_;
  if (removal_failure_) return err(*removal_failure_);
  return {};
}

bool FocusTracker::activation_blocked() const {
  std::lock_guard lock(mutex_);
  return blocks_ > 0;
}

std::uint64_t FocusTracker::activation_block_installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

std::uint64_t FocusTracker::refused_activations() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

void FocusTracker::fail_activation_block_install(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  install_failure_ = std::move(error);
}

void FocusTracker::fail_activation_block_removal(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  removal_failure_ = std::move(error);
}

nlohmann::json FocusTracker::snapshot() const {
  std::lock_guard lock(mutex_);
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); };
  return {{"blocked", blocks_ > 0},
          {"installs", installs_},
          {"refused_activations", refused_},
          {"install_failure", text_or_null(install_failure_)},
          {"removal_failure", text_or_null(removal_failure_)}};
}

}  // namespace briva::shell
