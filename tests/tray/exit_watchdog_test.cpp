// The exit watchdog in real time: when the shell's teardown hangs after a
// tray exit, the process still ends with 0 once the grace time has passed.
// Runs in a child process, since the watchdog ends the process it lives in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "logging/log.hpp"
#include "records/app_state.hpp"
#include "support/test_shell.hpp"
#include "tray/tray_exit.hpp"
#include "update/update_gate.hpp"

namespace briva::tray {
namespace {

using namespace std::chrono_literals;

// The child's log lines go to standard error, where the parent reads them.
void log_to_stderr() {
  log::Stack stack;
  stack.filter = log::filter_from("info");
  stack.colour = false;
  stack.console_writer = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  (void)log::install_default(std::move(stack));
}

[[noreturn]] void exit_with_hung_teardown() {
  log_to_stderr();
  ::briva::testing::TempDir dir;
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  test.app->manage(std::make_shared<records::AppState>());
  test.app->manage(std::make_shared<update::UpdateGate>());
  // The loop ends, then its teardown never finishes.
  ::briva::testing::RunningApp running(test.app, [](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::Exit) std::this_thread::sleep_for(60s);
  });
  running.on_main([&] { request_tray_quit(*test.app); });
  std::this_thread::sleep_for(60s);
  std::fprintf(stderr, "still running\n");
  std::_Exit(3);
}

TEST(ExitWatchdog, EndsAHungTeardownWithCodeZeroAfterTheGraceTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(exit_with_hung_teardown(), ::testing::ExitedWithCode(0),
              ::testing::AllOf(::testing::HasSubstr("tray_exit: shutting down application"),
                               ::testing::HasSubstr("tray_exit: forced process exit after graceful teardown timeout"),
                               ::testing::Not(::testing::HasSubstr("still running"))));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, kExitWatchdogGrace) << "not before the grace time";
  EXPECT_LT(took, 30s) << "the watchdog, not the hang, ended it";
}

}  // namespace
}  // namespace briva::tray
