#pragma once
// A running app with the shortcut worker on its own thread, the simulated
// global-hotkey facility delivering to the press handler, the windows
// `main` and `home` (hidden), the overlay-motion mailbox with no worker
// behind it (tests answer what is posted), and the events the worker emits. The quick-settings file lives in a temporary
// configuration folder; the user's application holds the focus.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/shortcut_runtime.hpp"
#include "records/shortcut_settings.hpp"
#include "support/test_shell.hpp"

namespace briva::shortcuts::testing {

class ShortcutDesk : public ::testing::Test {
 protected:
  // Writes `stored` as the quick-settings file (when given), then starts the
  // worker with `table` and waits for its first status.
  void start(std::optional<std::string> stored = std::nullopt,
             records::GlobalShortcutSettings table = records::default_global_shortcuts());
  void TearDown() override;

  shell::App& app() { return *test_.app; }
  platform::SimulatedGlobalHotkeys& hotkeys() { return *test_.hotkeys; }
  records::ShortcutRuntime& runtime() { return *test_.app->try_state<records::ShortcutRuntime>(); }
  std::filesystem::path settings_file() const { return dir_.path() / "config" / "quick_settings.json"; }
  std::string read_settings_file() const;

  records::GlobalShortcutsState state();
  Result<records::GlobalShortcutsState> set_settings(const records::GlobalShortcutSettings& table,
                                                     std::uint64_t expected_revision);
  Status set_context(const std::string& label, records::ShortcutContext context);
  void set_cancel_enabled(bool enabled);
  // A Sync, answered once the worker has run it.
  void sync();

  // A meeting bound and the overlay shown where it was placed.
  void reveal_overlay_for_meeting();
  void show(const std::string& label);
  void focus(const std::string& label);

  // Payloads of every emitted event of that name, in order.
  std::vector<shell::Json> events(const std::string& name);

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  std::unique_ptr<::briva::testing::RunningApp> running_;
  std::thread worker_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, shell::Json>> events_;
};

// A hotkey from its accelerator text ("Control+Digit1").
platform::Hotkey hotkey(std::string_view accelerator);

// A press (or release) through the test control surface's /shortcut route:
// the simulated facility delivers it only while the hotkey is registered.
Result<shell::Json> press(shell::App& app, std::string_view accelerator, std::string_view state = "pressed");

}  // namespace briva::shortcuts::testing
