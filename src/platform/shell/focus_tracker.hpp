#pragma once
// Who holds the keyboard focus: one of our windows, or an application
// outside the program (the user's meeting app), named by a text. It also
// stands in for the thread hook that refuses activation of our windows:
// while the activation block is held, none of our windows takes the focus.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::shell {

class FocusTracker {
 public:
  // Told of every change of the owner, outside the tracker's lock.
  using Observer = std::function<void(const std::string& old_owner, const std::string& new_owner)>;

  // An activation of one of our windows. Refused while the block is held;
  // true when the window holds the focus afterwards.
  bool focus_window(const std::string& label);
  void focus_external(const std::string& application);
  // What the desktop reports of native windows: a fact, so the activation
  // block does not refuse it. When the focus leaves all of our windows it
  // goes to the desktop's other programs ("external:desktop").
  void desktop_focused(const std::string& label);
  void desktop_focus_left();
  void window_lost(const std::string& label);
  bool window_focused(const std::string& label) const;
  std::string owner() const;  // "window:<label>" or "external:<app>" or ""
  // The owners in the order they took the focus (the last 32).
  std::vector<std::string> history() const;
  void set_observer(Observer observer);

  Status install_activation_block();
  // Lifts the block; an injected removal failure is reported, the block is
  // lifted anyway.
  Status remove_activation_block();
  bool activation_blocked() const;
  std::uint64_t activation_block_installs() const;
  std::uint64_t refused_activations() const;
  // Test seams: installing (removing) the block fails with this text until
  // cleared with nullopt.
  void fail_activation_block_install(std::optional<std::string> error);
  void fail_activation_block_removal(std::optional<std::string> error);

  nlohmann::json snapshot() const;

 private:
  void change_owner(std::string owner);

  mutable std::mutex mutex_;
  std::string owner_;
  std::vector<std::string> history_;
  Observer observer_;
  int blocks_ = 0;
  std::uint64_t installs_ = 0;
  std::uint64_t refused_ = 0;
  std::optional<std::string> install_failure_;
  std::optional<std::string> removal_failure_;
};

}  // namespace briva::shell
