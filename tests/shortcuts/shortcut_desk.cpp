/*
 * Runs the shortcut worker on its own thread inside a simulated app and lets a test talk to it
 * step by step. start() lays down the settings file, builds the app, puts a command sender in the
 * shared runtime and returns once a first status event has arrived. After that, the command
 * helpers send a request carrying a one-shot sender and block on its receiver, while window calls
 * are handed to the main thread. Emitted events collect under events_mutex_, because the worker
 * emits while the test reads. TearDown drops the sender, joins the worker and only then ends the
 * running app.
 */
#include "shortcuts/shortcut_desk.hpp"

#include <fstream>
#include <sstream>

#include "overlay/overlay_motion.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "shortcuts/shortcut_worker.hpp"

namespace briva::shortcuts::testing {

namespace {
constexpr auto kReplyLimit = std::chrono::seconds(10);

template <class T>
T await_reply(OneShotReceiver<T>& receiver) {
  auto reply = receiver.wait();
  EXPECT_TRUE(reply.has_value()) << "the worker dropped the command";
  return std::move(*reply);
}
}  // namespace

// Uses EXPECT because the fatal assertions of GoogleTest need a function returning void.
// Unreadable text is therefore recorded as a failure and the caller goes on with a default Hotkey.
platform::Hotkey hotkey(std::string_view accelerator) {
  auto read = platform::read_accelerator(accelerator);
  EXPECT_TRUE(read.has_value()) << accelerator;
  return read.value_or(platform::Hotkey{});
}

Result<shell::Json> press(shell::App& app, std::string_view accelerator, std::string_view state) {
  const shell::Json body{{"accelerator", accelerator}, {"state", state}};
  return app.test_control(shell::TestControlRequest{"POST", "/shortcut", body.dump()});
}

void ShortcutDesk::start(std::optional<std::string> stored, records::GlobalShortcutSettings table) {
  if (stored) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary) << *stored;
  }
  {
    // A test may call start() more than once. A status left from the previous run would satisfy
    // the wait at the end before the new worker had reported anything.
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  shell::App::Handlers handlers;
  handlers.setup = [](shell::App& a) -> Status {
    // runtime() dereferences the managed ShortcutRuntime, so it has to be registered before the
    // sender is stored there.
    a.manage(std::make_shared<records::AppState>());
    a.manage(std::make_shared<records::ShortcutRuntime>());
    a.manage(std::make_shared<overlay::VisibilityRuntime>());
    a.manage(std::make_shared<overlay::OverlayMotionRuntime>());
    for (const char* label : {"main", "home"})
      if (auto made = a.create_window(shell::WindowConfig{.label = label, .url = "index.html", .visible = false}); !made) return Error{made.error()};
    return {};
  };
  handlers.global_shortcut = on_global_shortcut_event;
  test_ = ::briva::testing::make_test_app(dir_.path(), handlers);
  // Observing begins before the worker thread exists, so its first status cannot be missed.
  test_.app->observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(event, payload);
  });
  running_ = std::make_unique<::briva::testing::RunningApp>(test_.app);
  test_.app->focus().focus_external("meeting-app");

  auto [sender, receiver] = make_unbounded_channel<records::ShortcutCommand>();
  {
    // The sender is in place before the worker starts, and the inner scope releases the mutex
    // first.
    std::lock_guard lock(runtime().mutex);
    runtime().sender = std::move(sender);
  }
  worker_ = std::thread([app = test_.app, r = std::move(receiver), table]() mutable { shortcut_worker(app, std::move(r), table); });
  ASSERT_TRUE(::briva::testing::wait_until([&] { return !events("shortcut-status-changed").empty(); }, kReplyLimit));
}

void ShortcutDesk::TearDown() {
  if (!test_.app) return;
  {
    std::lock_guard lock(runtime().mutex);
    // This is the stop signal for the worker, so it must come before the join, which would
    // otherwise wait on a worker still expecting commands.
    runtime().sender.reset();
  }
  // After an explicit TearDown in a test the thread is no longer joinable, so the fixture's own
  // later call passes over it.
  if (worker_.joinable()) worker_.join();
  running_.reset();
}

std::string ShortcutDesk::read_settings_file() const {
  std::ifstream in(settings_file(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A missing file and an empty one both give an empty string; a test that must tell them apart
  // checks for existence.
  return text.str();
}

records::GlobalShortcutsState ShortcutDesk::state() {
  auto [tx, rx] = make_oneshot<records::GlobalShortcutsState>();
  EXPECT_TRUE(records::send_shortcut_command(app(), records::GetState{std::move(tx)}).ok());
  return await_reply(rx);
}

Result<records::GlobalShortcutsState> ShortcutDesk::set_settings(const records::GlobalShortcutSettings& table,
                                                                 std::uint64_t expected_revision) {
  auto [tx, rx] = make_oneshot<Result<records::GlobalShortcutsState>>();
  EXPECT_TRUE(records::send_shortcut_command(app(), records::SetSettings{table, expected_revision, std::move(tx)}).ok());
  auto reply = rx.wait();
  // A dropped command comes back as an error value, so the caller's own check on the result
  // reports it.
  if (!reply) return err("dropped");
  return std::move(*reply);
}

Status ShortcutDesk::set_context(const std::string& label, records::ShortcutContext context) {
  auto [tx, rx] = make_oneshot<Status>();
  EXPECT_TRUE(records::send_shortcut_command(app(), records::SetContext{label, context, false, std::move(tx)}).ok());
  auto reply = rx.wait();
  if (!reply) return err("dropped");
  return std::move(*reply);
}

void ShortcutDesk::set_cancel_enabled(bool enabled) {
  auto [tx, rx] = make_oneshot<bool>();
  EXPECT_TRUE(records::send_shortcut_command(app(), records::SetCancelEnabled{enabled, std::move(tx)}).ok());
  // The expected answer is true whether cancel is being switched on or off.
  EXPECT_TRUE(await_reply(rx));
}

void ShortcutDesk::sync() {
  records::request_shortcut_sync(app());
  (void)state();  // answered after the Sync, in arrival order
}

void ShortcutDesk::reveal_overlay_for_meeting() {
  {
    // The lock ends with this scope, before show() waits for the main thread, so code running
    // there can take the same state.
    auto inner = app().try_state<records::AppState>()->lock();
    inner->current_meeting_id = "meeting-1";
    inner->overlay_restore_position = std::make_pair(48, 48);
    inner->overlay_parked = false;
  }
  show("main");
}

void ShortcutDesk::show(const std::string& label) {
  // A failed ASSERT leaves only this lambda; the failure is recorded but the calling test
  // continues.
  running_->on_main([&] { ASSERT_TRUE(app().get_window(label)->show().ok()); });
}

void ShortcutDesk::focus(const std::string& label) {
  running_->on_main([&] { ASSERT_TRUE(app().get_window(label)->set_focus().ok()); });
}

std::vector<shell::Json> ShortcutDesk::events(const std::string& name) {
  // The matches are copied under the lock, so a test can inspect them while the worker goes on
  // emitting.
  std::lock_guard lock(events_mutex_);
  std::vector<shell::Json> out;
  for (const auto& [event, payload] : events_)
    if (event == name) out.push_back(payload);
  return out;
}

}  // namespace briva::shortcuts::testing
