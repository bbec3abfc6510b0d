#pragma once
// A running app with the overlay-motion worker on a hand-stepped clock: the
// overlay `main` revealed (not parked) with its motion shortcuts active, the
// desk's monitors, the simulated held keys, and the window-event hook that
// reports the overlay's moves to the worker. The user's application holds
// the focus.
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "overlay/manual_motion_clock.hpp"
#include "overlay/overlay_motion.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "support/test_shell.hpp"

namespace briva::overlay::testing {

inline const shell::Monitor kDesk1080{"DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
inline const shell::Monitor kDeskHiDpi{"DISPLAY2", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1560}, 1.5};

// A task's result as a future (results are not default-constructible).
template <class T>
shell::Task<std::optional<T>> optional_result(shell::Task<T> task) {
  co_return co_await std::move(task);
}
template <class T>
std::future<std::optional<T>> spawn_future(shell::App& app, shell::Task<T> task) {
  return boost::asio::co_spawn(app.executor(), optional_result(std::move(task)), boost::asio::use_future);
}

class MotionDesk : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the app and the worker with the overlay at `overlay`.
  void start(Rect overlay, std::vector<shell::Monitor> monitors = {kDesk1080});

  shell::App& app() { return *test_.app; }
  OverlayMotionRuntime& runtime() { return *runtime_; }
  ManualMotionClock& clock() { return *clock_; }
  std::shared_ptr<shell::Window> overlay() { return app().get_window("main"); }
  Rect overlay_rect();
  void hold(platform::HeldKeys keys) { test_.keys->set(keys); }

  // Posts, settles, and steps one frame when the command waits for it.
  OverlayMotionAnswer post_and_settle(OverlayMotionCommand command, std::optional<std::uint64_t> expected = std::nullopt);
  // Waits until the worker has nothing left to do at this instant.
  void settle();
  // Steps the clock one frame at a time, settling after each.
  void frames(int count);
  void on_main(std::function<void()> fn) { running_->on_main(std::move(fn)); }
  // Runs a command task on the app's runtime to its end, stepping frames
  // while it waits for the worker.
  template <class T>
  T run_task(shell::Task<T> task) {
    auto future = spawn_future(app(), std::move(task));
    for (int i = 0; i < 200 && future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) frames(1);
    return std::move(*future.get());
  }

  ::briva::testing::TempDir dir_;
  ::briva::testing::TestApp test_;
  std::unique_ptr<::briva::testing::RunningApp> running_;
  std::shared_ptr<OverlayMotionRuntime> runtime_;
  std::shared_ptr<ManualMotionClock> clock_;
  std::thread worker_;
};

// A move or resize binding driven by Control and one arrow.
OverlayMotionBinding control_arrow(MotionMode mode, std::int8_t dx, std::int8_t dy, bool fast = false);

}  // namespace briva::overlay::testing
