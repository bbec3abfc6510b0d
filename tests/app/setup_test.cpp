/*
 * Runs setup_app inside a test shell app backed by a temporary directory and checks what it leaves
 * behind: managed states, thread names, windows, tray icon, stealth mode and log lines. A test
 * writes its config files first, builds the app through the fixture's make_app, then holds a
 * RunningApp while it inspects the result. Threads requested through the setup inputs pass a
 * recording spawner, which a test can replace to refuse one thread by name. The last two tests
 * also hand over on_run_event and stop the loop to see the shutdown work.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/run.hpp"
#include "app/setup.hpp"
#include "config/app_context.hpp"
#include "meeting/meeting_prompt.hpp"
#include "overlay/overlay_motion.hpp"
#include "overlay/stealth.hpp"
#include "overlay/window_visibility.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"
#include "tray/tray.hpp"
#include "update/update_gate.hpp"

namespace briva::app {
namespace {

using testing::RunningApp;
using testing::TempDir;
using testing::wait_until;

class SetupTest : public ::testing::Test {
 protected:
  // Builds the app with `spawn` deciding which threads may start.
  testing::TestApp make_app(ThreadSpawner spawn = platform::spawn_named_thread) {
    SetupInputs inputs{"1700000000-00001a2c", std::chrono::steady_clock::now(), {}, std::chrono::hours(1)};
    // Captures this, so the fixture has to outlive any spawn request made by the app.
    inputs.spawn_thread = [this, spawn](const std::string& name, std::function<void()> body) {
      {
        // The name is stored before the spawn is tried, so a refused thread is listed too. The
        // lock ends before spawn runs, so starting a thread never happens under it.
        std::lock_guard lock(mutex_);
        spawned_.push_back(name);
      }
      return spawn(name, std::move(body));
    };
    shell::App::Handlers handlers;
    // Holds its own copy of inputs, because the local one is gone once make_app returns.
    handlers.setup = [inputs](shell::App& app) { return setup_app(inputs, app); };
    shell::Context context;
    context.product_name = "Brivaneth";
    context.windows.push_back(config::main_window_entry());
    auto test = testing::make_test_app(dir_.path(), handlers, context);
    // Keeps the app alive past the end of the test body, so TearDown can still reach its runtime.
    apps_.push_back(test.app);
    return test;
  }

  // The home window job runs on the detached shortcut worker; let it finish
  // before the test (and maybe the process) ends.
  void TearDown() override {
    for (const auto& app : apps_) {
      auto runtime = app->try_state<records::ShortcutRuntime>();
      // An app without this runtime has no job to wait for.
      if (runtime) {
        EXPECT_TRUE(wait_until([&] { return runtime->jobs_run.load() >= 1; }));
      }
    }
  }

  void write_config(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_.path() / "config");
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller goes on to build an app.
    std::ofstream(dir_.path() / "config" / name) << content;
  }

  std::vector<std::string> spawned() {
    std::lock_guard lock(mutex_);
    return spawned_;
  }

  // Declared first and so destroyed last, after the app references in apps_ are released.
  TempDir dir_;
  std::vector<std::shared_ptr<shell::App>> apps_;
  std::mutex mutex_;
  std::vector<std::string> spawned_;
};

TEST_F(SetupTest, RegistersStatesStartsWorkersAndShowsHome) {
  auto test = make_app();
  RunningApp running(test.app);
  auto& app = *test.app;
  EXPECT_NE(app.try_state<records::AppState>(), nullptr);
  EXPECT_NE(app.try_state<records::TrayHomeActions>(), nullptr);
  EXPECT_NE(app.try_state<update::UpdateGate>(), nullptr);
  EXPECT_NE(app.try_state<overlay::ProtectionRuntime>(), nullptr);
  EXPECT_NE(app.try_state<records::ShortcutRuntime>(), nullptr);
  EXPECT_NE(app.try_state<overlay::VisibilityRuntime>(), nullptr);
  EXPECT_NE(app.try_state<overlay::OverlayMotionRuntime>(), nullptr);
  EXPECT_NE(app.try_state<tray::TrayMenuHandles>(), nullptr);
  ASSERT_NE(app.try_state<records::ClientSessionId>(), nullptr);
  EXPECT_EQ(app.try_state<records::ClientSessionId>()->value, "1700000000-00001a2c");
  ASSERT_NE(app.try_state<records::MeetingPromptState>(), nullptr);
  EXPECT_TRUE(app.try_state<records::MeetingPromptState>()->suggestions_enabled) << "default when no quick settings";
  // Compares order as well as names, so adding, dropping or reordering a spawn in setup fails
  // here.
  EXPECT_EQ(spawned(), (std::vector<std::string>{"overlay-motion", "meeting-detector", "assistant-shortcuts"}));

  auto overlay = app.get_window("main");
  ASSERT_NE(overlay, nullptr);
  auto snapshot = overlay->snapshot();
  EXPECT_FALSE(snapshot.visible);
  ASSERT_TRUE(snapshot.min_size.has_value());
  EXPECT_EQ(*snapshot.min_size, (shell::LogicalSize{320, 400}));
  EXPECT_FALSE(snapshot.max_size.has_value());

  // The home window job runs on the shortcut worker.
  ASSERT_TRUE(wait_until([&] { return app.get_window("home") && app.get_window("home")->is_visible(); }));
  // The window can become visible before the job counter moves, so the count gets a wait of its
  // own.
  EXPECT_TRUE(wait_until([&] { return app.try_state<records::ShortcutRuntime>()->jobs_run.load() == 1; }));
}

TEST_F(SetupTest, StealthFileDecidesProtectionAndTrayVisibility) {
  struct Case {
    // No value means that no file is written at all, which is the first-run case.
    std::optional<std::string> file;
    bool stealth;
    const char* logged;
  };
  constexpr const char* kFirstRun = "stealth: no persisted state — first run, default ON";
  constexpr const char* kCorrupt = "stealth: file unreadable/corrupt — fallback ON";
  constexpr const char* kLoaded = "stealth: loaded persisted state";
  // Only a well-formed file with the boolean false turns stealth off. The string "false" is not a
  // boolean, and trailing text or a repeated key spoils an otherwise valid file, so those cases
  // fall back to ON with a warning.
  const Case cases[] = {
      {std::nullopt, true, kFirstRun},
      {R"({"enabled":false,"since":1})", false, kLoaded},
      {R"({"enabled":true})", true, kLoaded},
      {R"({"enabled":"false"})", true, kCorrupt},
      {R"({"enabled":"no"})", true, kCorrupt},
      {"", true, kCorrupt},
      {R"({"enabled":false} trailing)", true, kCorrupt},
      {R"({"enabled":false,"enabled":false})", true, kCorrupt},
  };
  auto& recorder = testing::LogRecorder::installed();
  for (const auto& c : cases) {
    // Each round starts without the files of the round before; otherwise the first-run case would
    // depend on its place in the table.
    std::filesystem::remove_all(dir_.path() / "config");
    if (c.file) write_config("stealth.json", *c.file);
    // The recorder is shared by all rounds, so it is emptied to make the count of 1 below refer to
    // this app alone.
    recorder.clear();
    auto test = make_app();
    RunningApp running(test.app);
    const auto label = c.file.value_or("<missing>");
    EXPECT_EQ(overlay::current_stealth_mode(*test.app), c.stealth) << label;
    EXPECT_EQ(test.app->try_state<records::AppState>()->lock()->stealth_enabled, c.stealth) << label;
    // The overlay opens hidden and excluded; the mode reaches it when shown.
    EXPECT_EQ(test.app->get_window("main")->snapshot().display_affinity, shell::kAffinityExcludeFromCapture) << label;
    ASSERT_NE(test.app->tray("briva-tray"), nullptr);
    // The tray icon is the inverse of the mode: with enabled false it shows, with stealth on it is
    // hidden.
    EXPECT_EQ(test.app->tray("briva-tray")->visible(), !c.stealth) << label;
    // Compares pointers, not text. This works because the table stores the very constants named
    // here; a case with its own copy of the text would be expected at Warn.
    EXPECT_EQ(recorder.count_containing(c.logged == kLoaded || c.logged == kFirstRun ? log::Level::Info : log::Level::Warn, c.logged), 1u)
        << label;
    // Loading never writes the file.
    const auto path = dir_.path() / "config" / "stealth.json";
    if (c.file) {
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.file) << label;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(SetupTest, QuickSettingsTurnSuggestionsOff) {
  write_config("quick_settings.json", R"({"meeting_start_suggestions": false})");
  auto test = make_app();
  RunningApp running(test.app);
  EXPECT_FALSE(test.app->try_state<records::MeetingPromptState>()->suggestions_enabled);
}

TEST_F(SetupTest, OverlayMotionThreadFailureClosesItsMailboxAndSetupGoesOn) {
  auto test = make_app([](const std::string& name, std::function<void()> body) -> Status {
    // Refuses this one thread and lets the others start normally.
    if (name == "overlay-motion") return err("no threads left");
    return platform::spawn_named_thread(name, std::move(body));
  });
  RunningApp running(test.app);
  auto motion = test.app->try_state<overlay::OverlayMotionRuntime>();
  ASSERT_NE(motion, nullptr);
  {
    std::lock_guard lock(motion->mutex);
    EXPECT_TRUE(motion->closed);
  }
  // The overlay thread is requested before the shortcut worker, and the home window comes from
  // that worker's job, so its appearance shows that setup went on after the refusal.
  EXPECT_TRUE(wait_until([&] { return test.app->get_window("home") != nullptr; }));
}

TEST_F(SetupTest, ShortcutWorkerThatCannotStartStopsTheProgram) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork, which matters because the statement starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs only in the child process, so apps_ stays empty in the parent and TearDown
  // has nothing to wait for.
  EXPECT_EXIT(
      {
        auto test = make_app([](const std::string& name, std::function<void()> body) -> Status {
          if (name == "assistant-shortcuts") return err("resource temporarily unavailable");
          return platform::spawn_named_thread(name, std::move(body));
        });
        RunningApp running(test.app);
      },
      ::testing::ExitedWithCode(101), "shortcut worker must start");
}

TEST_F(SetupTest, LoopExitClosesTheShownPromptAndStopsTheDetector) {
  auto test = make_app();
  RunningApp running(test.app, on_run_event);
  // Fetched before the stop, so the state can still be inspected once the loop has ended.
  auto prompt = test.app->try_state<records::MeetingPromptState>();
  ASSERT_TRUE(test.app->create_window(shell::WindowConfig{.label = "meeting-prompt", .url = "meeting-prompt.html"}).ok());
  // The test opens the window and sets the flag itself, so no detected meeting is needed to reach
  // the shown state.
  prompt->shown = true;
  running.stop();
  EXPECT_TRUE(prompt->stopping);
  EXPECT_FALSE(prompt->shown);
  // Closing a shown prompt raises the generation once, from 0 to 1; the next test shows that it
  // stays 0 when nothing was shown.
  EXPECT_EQ(prompt->generation.load(), 1u);
  EXPECT_EQ(test.app->get_window("meeting-prompt"), nullptr);
}

TEST_F(SetupTest, LoopExitWithoutPromptShownKeepsTheGeneration) {
  auto test = make_app();
  RunningApp running(test.app, on_run_event);
  auto prompt = test.app->try_state<records::MeetingPromptState>();
  running.stop();
  EXPECT_TRUE(prompt->stopping);
  EXPECT_EQ(prompt->generation.load(), 0u);
}

}  // namespace
}  // namespace briva::app
