#pragma once
// A shell App for tests: a recording web host, temporary per-user folders and
// an opener that only records. `run_app` drives the main loop on a thread of
// its own, which then is the app's main thread.
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/simulated_global_hotkeys.hpp"
#include "platform/simulated_key_state.hpp"

namespace briva::testing {

class RecordingWebHost final : public shell::WebHost {
 public:
  Result<std::uint16_t> start(shell::WebHostDelegate& delegate, const shell::WebHostOptions&) override {
    delegate_ = &delegate;
    return std::uint16_t{40000};
  }
  void stop() override {}
  std::string origin() const override { return "http://127.0.0.1:40000"; }
  void send(const std::string& label, shell::Json message) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(label, std::move(message));
  }
  bool connected(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    return connected_.contains(label);
  }
  // A page of the window connects or goes, as the delegate hears it.
  void set_connected(const std::string& label, bool connected) {
    {
      std::lock_guard lock(mutex_);
      if (connected) connected_.insert(label);
      else connected_.erase(label);
    }
    if (delegate_ == nullptr) return;  // the app does not run
    if (connected) delegate_->page_connected(label);
    else delegate_->page_disconnected(label);
  }
  void send_shared(const std::string& label, shell::SharedText text) override {
    send(label, shell::Json::parse(text.head + (text.body ? *text.body : std::string()) + text.tail));
  }
  void disconnect(const std::string& label) override {
    std::lock_guard lock(mutex_);
    disconnected_.push_back(label);
  }
  std::vector<std::string> disconnected() const {
    std::lock_guard lock(mutex_);
    return disconnected_;
  }
  std::vector<std::pair<std::string, shell::Json>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  shell::WebHostDelegate* delegate() const { return delegate_; }

 private:
  shell::WebHostDelegate* delegate_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, shell::Json>> sent_;
  std::set<std::string> connected_;
  std::vector<std::string> disconnected_;
};

class TempPaths final : public platform::Paths {
 public:
  explicit TempPaths(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::filesystem::path> app_config_dir() const override { return root_ / "config"; }
  Result<std::filesystem::path> app_data_dir() const override { return root_ / "data"; }
  std::optional<std::filesystem::path> documents_dir() const override { return root_ / "Documents"; }
  std::optional<std::filesystem::path> home_dir() const override { return root_; }
  Result<std::filesystem::path> runtime_dir() const override { return root_ / "run"; }

 private:
  std::filesystem::path root_;
};

class RecordingOpener final : public platform::Opener {
 public:
  Status open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened_so_far() {
    std::lock_guard lock(mutex_);
    return opened;
  }
  std::mutex mutex_;
  std::vector<std::string> opened;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestApp {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<RecordingWebHost> host;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<platform::SimulatedGlobalHotkeys> hotkeys;  // the app's global-hotkey facility
  std::shared_ptr<platform::SimulatedKeyState> keys;          // the keys the app reads as held
};

// `screen`: the desktop's screen capture the app sees (none by default).
TestApp make_test_app(const std::filesystem::path& root, shell::App::Handlers handlers, shell::Context context = {},
                      shell::ShellOptions options = {}, std::shared_ptr<platform::ScreenCapture> screen = nullptr);

// Runs the app's loop on a new thread; `ready` resolves after setup ran.
class RunningApp {
 public:
  explicit RunningApp(std::shared_ptr<shell::App> app, shell::RunEventHandler on_run_event = {});
  ~RunningApp();  // exits the loop and joins
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  int stop(int code = 0);
  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn);

 private:
  std::shared_ptr<shell::App> app_;
  std::thread thread_;
  std::promise<void> ready_;
  int code_ = -1;
  bool stopped_ = false;
};

// A plain window of the app: the page "<label>.html" at `at`, `size`
// pixels, shown or hidden, never focused.
std::shared_ptr<shell::Window> make_plain_window(shell::App& app, const std::string& label, shell::PhysicalPosition at,
                                                 shell::PhysicalSize size, bool visible);

// Polls `condition` every few milliseconds for at most `limit`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace briva::testing
