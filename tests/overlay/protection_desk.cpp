/*
 * Builds the running app that the overlay tests drive and gives them filtered views of what it
 * did. Starting it registers the state in the setup handler, hooks the event observer and then
 * runs the loop, so windows can be made only after start. Emitted events collect in one list under
 * a mutex, while native calls are read from each window's own trace.
 */
#include "overlay/protection_desk.hpp"

#include "records/app_state.hpp"
#include "records/tray_icon.hpp"

namespace briva::overlay::testing {

void ProtectionDesk::start(bool stealth, std::shared_ptr<platform::ScreenCapture> screen) {
  shell::App::Handlers handlers;
  handlers.setup = [stealth](shell::App& a) -> Status {
    a.manage(std::make_shared<records::AppState>());
    a.manage(std::make_shared<ProtectionRuntime>(stealth));
    a.create_tray(std::string(records::kTrayIconId));
    return {};
  };
  test_ = ::briva::testing::make_test_app(dir_.path(), handlers, {}, {}, std::move(screen));
  // Attached before the loop runs, so events from its first turn on are kept. The lock lets the
  // test thread read the list while another thread emits.
  test_.app->observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
    std::lock_guard lock(emitted_mutex_);
    emitted_.emplace_back(event, payload);
  });
  running_ = std::make_unique<::briva::testing::RunningApp>(test_.app);
}

std::shared_ptr<shell::Window> ProtectionDesk::make(const std::string& label, bool visible, shell::PhysicalPosition at,
                                                    shell::PhysicalSize size) {
  auto window = ::briva::testing::make_plain_window(app(), label, at, size, visible);
  EXPECT_NE(window, nullptr);
  return window;
}

std::vector<shell::Json> ProtectionDesk::calls(const shell::Window& window, const std::string& call) {
  std::vector<shell::Json> out;
  for (const auto& entry : window.snapshot().call_trace)
    if (entry["call"] == call) out.push_back(shell::Json::parse(entry.dump()));
  return out;
}

std::vector<shell::Json> ProtectionDesk::emitted(const std::string& event) {
  std::lock_guard lock(emitted_mutex_);
  std::vector<shell::Json> out;
  for (const auto& [name, payload] : emitted_)
    if (name == event) out.push_back(payload);
  return out;
}

}  // namespace briva::overlay::testing
