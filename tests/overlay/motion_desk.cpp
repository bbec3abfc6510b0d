/*
 * Runs the app, the overlay window and the motion worker together, with time under the test's
 * control. start() sets up the shared runtime and its clock first, then the app and its window,
 * and the worker thread last. From then on window events and posted commands reach the worker
 * through the runtime, and settle() or frames() lets it catch up before a test looks at the
 * result.
 */
#include "overlay/motion_desk.hpp"

#include "config/app_context.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"

namespace briva::overlay::testing {

void MotionDesk::start(Rect overlay, std::vector<shell::Monitor> monitors) {
  runtime_ = std::make_shared<OverlayMotionRuntime>();
  clock_ = std::make_shared<ManualMotionClock>(*runtime_);
  runtime_->clock = clock_;
  shell::App::Handlers handlers;
  handlers.setup = [runtime = runtime_](shell::App& a) -> Status {
    auto state = std::make_shared<records::AppState>();
    state->lock()->overlay_restore_position = std::pair{48, 48};  // revealed once, not parked now
    a.manage(state);
    auto shortcuts = std::make_shared<records::ShortcutRuntime>();
    shortcuts->overlay_active = true;
    a.manage(shortcuts);
    a.manage(runtime);
    return {};
  };
  // The overlay's moves reach the worker as they do in the program.
  handlers.window_event = [](shell::App& a, const std::string& label, const shell::WindowEvent& event) {
    // Moves of other windows, such as the centre guide, are not reported as moves of the overlay.
    if (label != "main" || event.kind != shell::WindowEventKind::Moved) return;
    auto motion = a.try_state<OverlayMotionRuntime>();
    // The command carries the generation current when the event is handled, and nobody waits for
    // its reply.
    if (motion) (void)post_overlay_motion_command(*motion, OverlayMotionCommand::record_position(), motion->generation.load());
  };
  shell::Context context;
  context.windows.push_back(config::main_window_entry());
  test_ = ::briva::testing::make_test_app(dir_.path(), handlers, context);
  test_.app->set_monitors(std::move(monitors), 0);
  running_ = std::make_unique<::briva::testing::RunningApp>(test_.app);
  on_main([&] {
    auto window = app().get_window("main");
    // The limits the setup step gives the overlay.
    ASSERT_TRUE(window->set_max_size(std::nullopt).ok());
    ASSERT_TRUE(window->set_min_size(shell::LogicalSize{320, 400}).ok());
    ASSERT_TRUE(window->show().ok());
    ASSERT_TRUE(window
                    ->set_bounds({static_cast<std::int32_t>(overlay.x), static_cast<std::int32_t>(overlay.y)},
                                 {static_cast<std::uint32_t>(overlay.width), static_cast<std::uint32_t>(overlay.height)})
                    .ok());
  });
  test_.app->focus().focus_external("meeting-app");
  // Assigning over a thread that is still joinable ends the process, so a second start() in one
  // test needs a TearDown() before it.
  worker_ = std::thread([app = test_.app, runtime = runtime_] { overlay_motion_worker(app, runtime); });
  settle();
}

// Some tests call this between two starts and the framework calls it again at the end, so the join
// is guarded and resetting an empty pointer does nothing. The worker is joined before the running
// app is taken down, since it works on that app.
void MotionDesk::TearDown() {
  if (runtime_) stop_overlay_motion_worker(*runtime_);
  if (worker_.joinable()) worker_.join();
  running_.reset();
}

Rect MotionDesk::overlay_rect() {
  auto window = overlay();
  auto position = window->outer_position();
  auto size = window->outer_size();
  return {static_cast<double>(position->x), static_cast<double>(position->y), static_cast<double>(size->width),
          static_cast<double>(size->height)};
}

void MotionDesk::settle() {
  // One round is not enough: the worker may move the window while settling, which queues new
  // window events. The second round delivers those and waits for what they cause.
  for (int round = 0; round < 2; ++round) {
    on_main([] {});  // window events queued so far reach the hook
    ASSERT_TRUE(::briva::testing::wait_until([&] { return clock_->settled(); }, std::chrono::seconds(20))) << "the worker did not settle";
  }
}

OverlayMotionAnswer MotionDesk::post_and_settle(OverlayMotionCommand command, std::optional<std::uint64_t> expected) {
  auto receiver = post_overlay_motion_command(*runtime_, std::move(command), expected);
  if (!receiver) return err(receiver.error());
  settle();
  // A slot command waits for the next frame when one was handled just now.
  if (!receiver->ready()) frames(1);
  // Giving up here keeps a command that is never answered from blocking the test in wait(). A
  // reply whose sender went away is reported separately below.
  if (!receiver->ready()) return err("no answer");
  auto answer = receiver->wait();
  if (!answer) return err("reply dropped");
  return std::move(*answer);
}

void MotionDesk::frames(int count) {
  for (int i = 0; i < count; ++i) {
    clock_->advance(kMotionFramePeriod);
    settle();
  }
}

OverlayMotionBinding control_arrow(MotionMode mode, std::int8_t dx, std::int8_t dy, bool fast) {
  // Only one arrow is chosen, and the horizontal direction wins: (1, 0) gives right, (0, -1) gives
  // up, and (0, 0) falls through to down.
  std::uint8_t arrows = dx < 0 ? kArrowLeft : dx > 0 ? kArrowRight : dy < 0 ? kArrowUp : kArrowDown;
  return {mode, dx, dy, fast, static_cast<std::uint8_t>(kMotionCtrl | (fast ? kMotionShift : 0)), arrows};
}

}  // namespace briva::overlay::testing
