#pragma once
// A running app with what the window code needs and nothing else: the
// overlay `main` from its configuration entry (hidden), the managed states
// of the window jobs, the shortcut worker "assistant-shortcuts" (with the
// default table; hotkey presses reach it) and the overlay-motion worker,
// the window-event handler, and a record of the
// overlay's moves. The user's application holds the focus at the start.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/overlay_motion.hpp"
#include "overlay/stealth.hpp"
#include "platform/shell/app.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "support/test_shell.hpp"

namespace briva::windows::testing {

inline constexpr const char* kUserApp = "external:meeting-app";

class WindowDesk : public ::testing::Test {
 protected:
  // Starts the app; stealth decides the restored protection mode. Without
  // `overlay_configured` the configuration has no entry for "main".
  void start(bool stealth = false, bool overlay_configured = true);
  void TearDown() override;

  shell::App& app() { return *test_.app; }
  std::shared_ptr<shell::Window> window(const std::string& label) { return test_.app->get_window(label); }
  records::AppState& state() { return *test_.app->try_state<records::AppState>(); }
  shell::FocusTracker& focus() { return test_.app->focus(); }

  // Runs `job` on the shortcut worker and waits until it has run.
  void on_worker(std::function<void(shell::App&)> job);
  template <class T>
  T on_worker_value(std::function<T(shell::App&)> job) {
    std::optional<T> out;
    on_worker([&](shell::App& a) { out = job(a); });
    return std::move(*out);
  }
  // Waits until every job queued on the shortcut worker so far has run.
  void drain_worker() {
    on_worker([](shell::App&) {});
  }
  // Runs `fn` on the main thread and waits.
  void on_main(std::function<void()> fn) { running_->on_main(std::move(fn)); }

  // Positions the overlay reported moving, in order (main-thread events).
  std::vector<shell::PhysicalPosition> overlay_moves();
  std::vector<std::string> focus_history_since_start();

  // More managed states, set before start().
  std::function<void(shell::App&)> extra_setup_;

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  std::unique_ptr<::briva::testing::RunningApp> running_;
  std::thread shortcut_thread_;
  std::thread motion_thread_;
  std::mutex moves_mutex_;
  std::vector<shell::PhysicalPosition> moves_;
  std::size_t history_at_start_ = 0;
};

}  // namespace briva::windows::testing
