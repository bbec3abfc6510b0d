#pragma once
// The window desk of the capture tests, keeping every "capture-status"
// payload the app sends and starting with no logged lines.
#include <mutex>
#include <vector>

#include "settings/log_capture.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::meeting::testing {

class CaptureStatusDesk : public windows::testing::WindowDesk {
 protected:
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    start();
    app().observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
      std::lock_guard lock(emits_mutex_);
      if (event == "capture-status") statuses_.push_back(payload);
    });
  }
  std::vector<shell::Json> statuses() {
    std::lock_guard lock(emits_mutex_);
    return statuses_;
  }

 private:
  std::mutex emits_mutex_;
  std::vector<shell::Json> statuses_;
};

}  // namespace briva::meeting::testing
