/*
 * Runs a test app with two worker threads and lets a test follow what they do. start() has to come
 * first: it launches the app, stores the sending end of the command channel in the managed runtime
 * and gives the receiving end to the shortcut thread. on_worker() sends jobs through that channel
 * and waits for them. Window events arrive on the main loop, which shares the list of moves with
 * the test thread under a mutex.
 */
#include "windows/window_test_fixture.hpp"

#include <future>

#include "config/app_context.hpp"
#include "overlay/window_visibility.hpp"
#include "shortcuts/shortcut_worker.hpp"
#include "windows/window_jobs.hpp"

namespace briva::windows::testing {

void WindowDesk::start(bool stealth, bool overlay_configured) {
  shell::App::Handlers handlers;
  // Copies extra_setup_ as it is when start() is called, so setting it later has no effect. It
  // runs last and can use the states managed before it.
  handlers.setup = [stealth, extra = extra_setup_](shell::App& a) -> Status {
    a.manage(std::make_shared<records::AppState>());
    a.manage(std::make_shared<overlay::ProtectionRuntime>(stealth));
    a.manage(std::make_shared<records::ShortcutRuntime>());
    a.manage(std::make_shared<overlay::VisibilityRuntime>());
    a.manage(std::make_shared<overlay::OverlayMotionRuntime>());
    if (extra) extra(a);
    return {};
  };
  handlers.global_shortcut = shortcuts::on_global_shortcut_event;
  handlers.window_event = [this](shell::App& a, const std::string& label, const shell::WindowEvent& event) {
    if (label == "main" && event.kind == shell::WindowEventKind::Moved) {
      std::lock_guard lock(moves_mutex_);
      moves_.push_back(event.position);
    }
    handle_window_event(a, label, event);
  };
  shell::Context context;
  context.product_name = "Brivaneth";
  if (overlay_configured) context.windows.push_back(config::main_window_entry());
  test_ = ::briva::testing::make_test_app(dir_.path(), handlers, context);
  running_ = std::make_unique<::briva::testing::RunningApp>(test_.app);

  auto shared = test_.app;
  auto [sender, receiver] = make_unbounded_channel<records::ShortcutCommand>();
  {
    auto runtime = shared->try_state<records::ShortcutRuntime>();
    std::lock_guard lock(runtime->mutex);
    runtime->sender = std::move(sender);
  }
  shortcut_thread_ = std::thread([shared, r = std::move(receiver)]() mutable {
    platform::set_current_thread_name("assistant-shortcuts");
    shortcuts::shortcut_worker(shared, std::move(r), records::default_global_shortcuts());
  });
  auto motion = shared->try_state<overlay::OverlayMotionRuntime>();
  motion_thread_ = std::thread([shared, motion] {
    platform::set_current_thread_name("overlay-motion");
    overlay::overlay_motion_worker(shared, motion);
  });

  // The motion worker builds the centre guide as it starts.
  ASSERT_TRUE(::briva::testing::wait_until([&] { return test_.app->get_window("center-guide") != nullptr; }));
  test_.app->focus().focus_external("meeting-app");
  history_at_start_ = test_.app->focus().history().size();
}

void WindowDesk::TearDown() {
  if (!test_.app) return;
  if (auto runtime = test_.app->try_state<records::ShortcutRuntime>()) {
    std::lock_guard lock(runtime->mutex);
    // The join below waits for the worker to end, so the channel has to lose its sender first.
    runtime->sender.reset();
  }
  if (shortcut_thread_.joinable()) shortcut_thread_.join();
  if (auto motion = test_.app->try_state<overlay::OverlayMotionRuntime>()) overlay::stop_overlay_motion_worker(*motion);
  if (motion_thread_.joinable()) motion_thread_.join();
  // Goes last, so both workers still have a running app while they finish.
  running_.reset();
}

void WindowDesk::on_worker(std::function<void(shell::App&)> job) {
  // Shared with the queued job, so the promise outlives this call if the wait times out.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto sent = records::send_shortcut_command(app(), records::RunOnWorker{[job, done](shell::App& a) {
                                                 job(a);
                                                 done->set_value();
                                               }});
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker job did not finish";
}

std::vector<shell::PhysicalPosition> WindowDesk::overlay_moves() {
  // Events reach the handler through the main loop: let it catch up.
  on_main([] {});
  // Locked only after on_main returns: the event handler takes the same mutex on the main loop, so
  // holding it while waiting could deadlock.
  std::lock_guard lock(moves_mutex_);
  return moves_;
}

std::vector<std::string> WindowDesk::focus_history_since_start() {
  auto history = focus().history();
  // A count of 0, as when start() stopped early, would make the subtraction below wrap. With 3
  // entries at the start and 5 now, the result begins at index 2, the last entry from the start.
  if (history_at_start_ == 0 || history_at_start_ > history.size()) return history;
  return {history.begin() + static_cast<std::ptrdiff_t>(history_at_start_ - 1), history.end()};
}

}  // namespace briva::windows::testing
