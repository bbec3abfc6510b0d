#pragma once
// A running app with what capture protection needs: the shared record, the
// protection runtime in a given mode, the tray icon "briva-tray" and
// windows made on demand. Every log event is recorded.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/stealth.hpp"
#include "platform/shell/app.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay::testing {

class ProtectionDesk : public ::testing::Test {
 protected:
  void SetUp() override { logs().clear(); }
  void TearDown() override { running_.reset(); }

  void start(bool stealth, std::shared_ptr<platform::ScreenCapture> screen = nullptr);
  std::shared_ptr<shell::Window> make(const std::string& label, bool visible, shell::PhysicalPosition at = {100, 100},
                                      shell::PhysicalSize size = {800, 600});

  shell::App& app() { return *test_.app; }
  ProtectionRuntime& runtime() { return *app().try_state<ProtectionRuntime>(); }
  ProtectionState state() {
    std::lock_guard lock(runtime().state_mutex);
    return runtime().state;
  }
  std::shared_ptr<shell::TrayIcon> tray() { return app().tray("briva-tray"); }
  static ::briva::testing::LogRecorder& logs() { return ::briva::testing::LogRecorder::installed(); }
  // The window's native calls named `call` since its trace was last cleared.
  static std::vector<shell::Json> calls(const shell::Window& window, const std::string& call);
  // The events emitted so far with this name.
  std::vector<shell::Json> emitted(const std::string& event);
  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn) { running_->on_main(std::move(fn)); }

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  std::unique_ptr<::briva::testing::RunningApp> running_;
  std::mutex emitted_mutex_;
  std::vector<std::pair<std::string, shell::Json>> emitted_;
};

}  // namespace briva::overlay::testing
