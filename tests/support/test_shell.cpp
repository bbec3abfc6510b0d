/*
 * Gives tests a throwaway folder, an App on recorded and simulated platform services, and a thread
 * to run it on. make_test_app() returns the App together with those services, so a test can feed
 * them and look at what they saw. RunningApp runs the App's loop on its own thread, on_main()
 * passes work to that loop, and stop() ends it and collects the exit code.
 */
#include "support/test_shell.hpp"

#include <openssl/rand.h>

#include <chrono>

namespace briva::testing {

TempDir::TempDir() {
  unsigned char bytes[8];
  RAND_bytes(bytes, sizeof bytes);
  std::string name = "briva-test-";
  // Uses the low four bits of each byte: 0x3f gives "f", so eight bytes make eight digits. Random
  // names keep tests that run side by side apart.
  for (unsigned char b : bytes) name += "0123456789abcdef"[b & 0xf];
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

TestApp make_test_app(const std::filesystem::path& root, shell::App::Handlers handlers, shell::Context context,
                      shell::ShellOptions options, std::shared_ptr<platform::ScreenCapture> screen) {
  TestApp test;
  // The per-user runtime folder exists on a desktop; window launcher pages go there.
  std::filesystem::create_directory(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  test.host = std::make_shared<RecordingWebHost>();
  test.opener = std::make_shared<RecordingOpener>();
  test.hotkeys = std::make_shared<platform::SimulatedGlobalHotkeys>();
  platform::Services services{std::make_shared<TempPaths>(root), test.opener, nullptr, test.host, nullptr, test.hotkeys};
  services.screen_capture = std::move(screen);
  test.keys = std::make_shared<platform::SimulatedKeyState>();
  services.key_state = test.keys;
  // Only values left empty or zero are filled in; what the caller set stands.
  if (context.product_name.empty()) context.product_name = "Brivaneth";
  if (options.runtime_threads == 0) options.runtime_threads = 2;
  test.app = std::make_shared<shell::App>(std::move(context), std::move(handlers), std::move(services), options);
  return test;
}

std::shared_ptr<shell::Window> make_plain_window(shell::App& app, const std::string& label, shell::PhysicalPosition at,
                                                 shell::PhysicalSize size, bool visible) {
  shell::WindowConfig config;
  config.label = label;
  config.url = label + ".html";
  config.width = size.width;
  config.height = size.height;
  config.x = at.x;
  config.y = at.y;
  config.visible = visible;
  config.focus = false;
  auto window = app.create_window(config);
  // A window that could not be created comes back as null.
  return window ? *window : nullptr;
}

RunningApp::RunningApp(std::shared_ptr<shell::App> app, shell::RunEventHandler on_run_event) : app_(std::move(app)) {
  auto ready = ready_.get_future();
  thread_ = std::thread([this, on_run_event] {
    code_ = app_->run([this, on_run_event](shell::App& a, const shell::RunEvent& event) {
      // A promise can be set only once, so this relies on a single Ready event per run.
      if (event.kind == shell::RunEventKind::Ready) ready_.set_value();
      if (on_run_event) on_run_event(a, event);
    });
  });
  if (ready.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "test app did not become ready\n");
    // Throwing here would destroy a thread that is still joinable, which ends the process without
    // saying why.
    std::abort();
  }
}

RunningApp::~RunningApp() { stop(); }

int RunningApp::stop(int code) {
  // The first call's code is the one that counts. Later calls, the destructor's included, just
  // return the stored result.
  if (!stopped_) {
    stopped_ = true;
    app_->exit(code);
    if (thread_.joinable()) thread_.join();
  }
  return code_;
}

void RunningApp::on_main(std::function<void()> fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  (void)app_->run_on_main_thread([&] {
    fn();
    done.set_value();
  });
  // The job refers to locals of this call, so it must have finished before they go.
  finished.wait();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a condition that came true during the final sleep; with a limit of zero it
  // is the only one.
  return condition();
}

}  // namespace briva::testing
