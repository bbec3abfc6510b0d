#pragma once
// What the toggle shortcut hid, so a second toggle can bring it back.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace briva::overlay {

struct HiddenSnapshot {
  std::optional<std::string> meeting_id;
  bool overlay_visible = false;
  bool home_visible = false;
};

struct VisibilityRuntime {
  std::atomic<bool> hidden_by_toggle{false};
  std::mutex mutex;
  std::optional<HiddenSnapshot> snapshot;
};

}  // namespace briva::overlay
