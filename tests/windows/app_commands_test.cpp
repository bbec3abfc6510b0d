// The housekeeping commands of the application core, called as the command
// table calls them: on the main thread of a running app.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/linux/paths_xdg.hpp"
#include "records/app_state.hpp"
#include "settings/log_capture.hpp"
#include "windows/app_commands.hpp"
#include "windows/home_window.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::windows {
namespace {

using ::briva::testing::count_logged;

// Calls each command on the main thread under a chosen window label, since many of them decide by
// the caller. Some commands leave their window work to the worker, and for those a test has to
// call drain_worker before it looks at a window.
class AppCommandsTest : public testing::WindowDesk {
 protected:
  void SetUp() override {
    ::briva::testing::clear_logged_lines();
    // The app has to be running before the shared states can be added to it. The tests fetch these
    // states without a null check, so both must be in place before a test body starts.
    start();
    app().manage(std::make_shared<records::TrayHomeActions>());
    app().manage(std::make_shared<records::StartupClock>(std::chrono::steady_clock::now()));
  }

  // Runs a body on the main thread, as the dispatcher does.
  records::JsonResult call(const std::string& label, std::function<records::JsonResult(records::CommandContext&)> body) {
    // The label decides which window the command takes for its caller. The reply is read right
    // after on_main, which therefore has to finish the body before it returns.
    records::CommandContext ctx{test_.app, label, "test"};
    std::optional<records::JsonResult> reply;
    on_main([&] { reply = body(ctx); });
    return std::move(*reply);
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  static void expect_null(const records::JsonResult& reply) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(reply->is_null());
  }
  static void expect_error(const records::JsonResult& reply, const std::string& text) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), text);
  }
  // Copies the set under the clock's lock, so the comparison needs no lock of its own.
  std::set<std::string> reported() {
    auto clock = app().try_state<records::StartupClock>();
    std::lock_guard lock(clock->mutex);
    return clock->reported_phases;
  }
  std::shared_ptr<shell::Window> build_home() {
    // The window is built from the worker and looked up only afterwards.
    on_worker(ensure_home_window);
    return window("home");
  }
};

TEST_F(AppCommandsTest, StartupPhasesAreRecordedOncePerPhaseAndOnlyFromHome) {
  struct Case {
    const char* label;
    const char* phase;
    bool accepted;
  };
  // The phase must match exactly: other case, a trailing blank or an empty name is refused. A good
  // phase from another window gets the same error text as a bad phase.
  const Case cases[] = {
      {"home", "home_script_loaded", true}, {"home", "auth_restored", true}, {"home", "login_ready", true},
      {"home", "home_ready", true},         {"home", "meeting_ready", true}, {"home", "HOME_READY", false},
      {"home", "home_ready ", false},       {"home", "", false},             {"main", "auth_restored", false},
      {"meeting-prompt", "login_ready", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.phase);
    auto reply = call(c.label, [&](records::CommandContext& ctx) { return report_startup_phase(ctx, c.phase); });
    if (c.accepted) expect_null(reply);
    else expect_error(reply, "startup phase is not allowed");
  }
  EXPECT_EQ(reported(), (std::set<std::string>{"auth_restored", "home_ready", "home_script_loaded", "login_ready", "meeting_ready"}));
  const auto lines = ::briva::testing::logged_lines();
  std::size_t phase_lines = 0;
  // The elapsed time differs from run to run, so only the text before it is compared.
  for (const auto& line : lines)
    if (line.target == "client_startup" && line.message.starts_with("startup_phase phase=home_ready elapsed_ms=")) ++phase_lines;
  EXPECT_EQ(phase_lines, 1u);

  // A repeat is harmless and logs nothing more.
  expect_null(call("home", [](records::CommandContext& ctx) { return report_startup_phase(ctx, "home_ready"); }));
  std::size_t after = 0;
  for (const auto& line : ::briva::testing::logged_lines())
    if (line.target == "client_startup") ++after;
  // Five lines for the five accepted phases: neither the refused calls nor the repeat added one.
  EXPECT_EQ(after, 5u);
}

TEST_F(AppCommandsTest, PendingTrayActionsAreTakenWholeAndSettingsWaitForASignedInHome) {
  auto actions = app().try_state<records::TrayHomeActions>();
  {
    std::lock_guard lock(actions->mutex);
    actions->open_settings = true;
    actions->exit_blocked = true;
  }
  struct Step {
    bool settings_available;
    const char* reply;
  };
  // Traced from both flags set: without settings available, only exit_blocked is handed out and
  // open_settings stays pending. The second call takes open_settings, and the third finds nothing
  // left.
  const Step steps[] = {{false, R"({"open_settings":false,"exit_blocked":true})"},
                        {true, R"({"open_settings":true,"exit_blocked":false})"},
                        {true, R"({"open_settings":false,"exit_blocked":false})"}};
  for (const auto& step : steps) {
    auto reply = call("home", [&](records::CommandContext& ctx) { return take_pending_tray_home_actions(ctx, step.settings_available); });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->dump(), step.reply);
  }

  {
    std::lock_guard lock(actions->mutex);
    actions->open_settings = true;
  }
  expect_error(call("main", [](records::CommandContext& ctx) { return take_pending_tray_home_actions(ctx, true); }), "home window only");
  // Locked only after the command has returned, since the command needs the same mutex to read the
  // flags.
  std::lock_guard lock(actions->mutex);
  EXPECT_TRUE(actions->open_settings) << "a refused call takes nothing";
}

TEST_F(AppCommandsTest, ToggleFromHomeIsIgnoredAndFromTheOverlayTogglesHome) {
  auto home = build_home();
  expect_null(call("home", [](records::CommandContext& ctx) { return toggle_home_window(ctx); }));
  // The reply does not mean the window has changed yet, so the worker is drained first. Without
  // this the visibility check could pass simply by coming too early.
  drain_worker();
  EXPECT_TRUE(home->is_visible());
  // A visible window alone would not tell an ignored call from one that did nothing for another
  // reason; the log line does.
  EXPECT_EQ(count_logged("toggle_home_window: вызов из home-окна проигнорирован"), 1u);

  expect_null(call("main", [](records::CommandContext& ctx) { return toggle_home_window(ctx); }));
  drain_worker();
  EXPECT_FALSE(home->is_visible());
  expect_null(call("main", [](records::CommandContext& ctx) { return toggle_home_window(ctx); }));
  drain_worker();
  EXPECT_TRUE(home->is_visible());
}

// The test never builds home itself, so after the command home must exist as well as be visible.
TEST_F(AppCommandsTest, CloseOverlayHidesItAndBringsHomeBack) {
  ASSERT_TRUE(window("main")->show().ok());
  expect_null(call("main", [](records::CommandContext& ctx) { return close_overlay_window(ctx); }));
  drain_worker();
  EXPECT_FALSE(window("main")->is_visible());
  ASSERT_NE(window("home"), nullptr);
  EXPECT_TRUE(window("home")->is_visible());
}

// No drain here: the state is read straight after each reply, so these commands must have acted by
// the time they return.
TEST_F(AppCommandsTest, TitleBarButtonsActOnTheCallingWindow) {
  auto home = build_home();
  expect_null(call("home", [](records::CommandContext& ctx) { return home_toggle_maximize(ctx); }));
  EXPECT_TRUE(home->is_maximized());
  expect_null(call("home", [](records::CommandContext& ctx) { return home_toggle_maximize(ctx); }));
  EXPECT_FALSE(home->is_maximized()) << "twice gives the former size back";
  expect_null(call("main", [](records::CommandContext& ctx) { return home_toggle_maximize(ctx); }));
  EXPECT_TRUE(window("main")->is_maximized()) << "acts on whoever calls";

  expect_null(call("home", [](records::CommandContext& ctx) { return home_set_resizable(ctx, false); }));
  EXPECT_FALSE(home->snapshot().resizable);
  expect_error(call("main", [](records::CommandContext& ctx) { return home_set_resizable(ctx, true); }), "home window only");
  EXPECT_FALSE(home->snapshot().resizable);
  // The window's own error text has to reach the caller unchanged.
  home->inject_fault(shell::WindowOp::SetResizable, "frame refused");
  expect_error(call("home", [](records::CommandContext& ctx) { return home_set_resizable(ctx, true); }), "frame refused");
}

// The order protects the user: with home hidden and no tray icon there would be nothing left to
// click to bring the app back. So home is hidden only once the tray is known to be shown.
TEST_F(AppCommandsTest, CloseShowsTheTrayFirstAndKeepsTheWindowWhenItCannot) {
  auto home = build_home();
  auto tray = app().create_tray("briva-tray");
  tray->set_visible(false);
  // The fault hits one call only: the second home_close below succeeds without anything being
  // reset.
  tray->inject_fault(shell::TrayOp::SetVisible, "tray refused");
  expect_error(call("home", [](records::CommandContext& ctx) { return home_close(ctx); }), "tray unavailable");
  EXPECT_TRUE(home->is_visible());
  EXPECT_EQ(count_logged("home_close: tray show failed"), 1u);

  expect_null(call("home", [](records::CommandContext& ctx) { return home_close(ctx); }));
  EXPECT_FALSE(home->is_visible());
  EXPECT_TRUE(tray->visible());
}

TEST_F(AppCommandsTest, DefaultMarkdownFolderIsDocumentsBrivanethForHomeOnly) {
  auto reply = call("home", [](records::CommandContext& ctx) { return default_markdown_dir(ctx); });
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The command only works out the path; the check after this one makes sure that asking for the
  // default leaves no folder behind.
  EXPECT_EQ(reply->get<std::string>(), (dir_.path() / "Documents" / "Brivaneth").string());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Documents" / "Brivaneth")) << "not created";
  expect_error(call("main", [](records::CommandContext& ctx) { return default_markdown_dir(ctx); }), "unauthorized: home window only");
}

// Gives fixed answers for the documents and home folders, including none at all. The other lookups
// return errors, so code that came to depend on them would show up as a failure.
class FixedPaths final : public platform::Paths {
 public:
  FixedPaths(std::optional<std::filesystem::path> documents, std::optional<std::filesystem::path> home)
      : documents_(std::move(documents)), home_(std::move(home)) {}
  Result<std::filesystem::path> app_config_dir() const override { return err("unused"); }
  Result<std::filesystem::path> app_data_dir() const override { return err("unused"); }
  std::optional<std::filesystem::path> documents_dir() const override { return documents_; }
  std::optional<std::filesystem::path> home_dir() const override { return home_; }
  Result<std::filesystem::path> runtime_dir() const override { return err("unused"); }

 private:
  std::optional<std::filesystem::path> documents_, home_;
};

TEST(DefaultMarkdownExportDir, DocumentsThenHomeThenNothing) {
  ::briva::testing::TempDir dir;
  const auto home = dir.path() / "user";
  const auto elsewhere = dir.path() / "mnt" / "docs";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(elsewhere);
  // Builds paths from a made-up environment, with HOME always pointing into the temporary folder.
  // The map is captured by copy because the lookup lives on in the returned object after this call
  // has ended.
  auto xdg = [&](std::map<std::string, std::string> env) {
    env["HOME"] = home.string();
    return platform::PathsXdg(platform::PathsXdgOptions{
        "com.brivaneth.briva-assistant", "Brivaneth", [env](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        }});
  };

  auto redirected = default_markdown_export_dir(xdg({{"XDG_DOCUMENTS_DIR", elsewhere.string()}}));
  ASSERT_TRUE(redirected.ok()) << redirected.error();
  EXPECT_EQ(*redirected, elsewhere / "Brivaneth") << "the XDG Documents folder, wherever it is";

  // The config folder named here is never created, so no user setting for Documents can be found
  // in it and the result falls back to "Documents" under home.
  auto no_documents = default_markdown_export_dir(xdg({{"XDG_CONFIG_HOME", (dir.path() / "config").string()}}));
  ASSERT_TRUE(no_documents.ok()) << no_documents.error();
  EXPECT_EQ(*no_documents, home / "Documents" / "Brivaneth");

  // With neither a documents nor a home folder there is nothing to build on, and the answer is an
  // error instead of a relative or empty path.
  auto nothing = default_markdown_export_dir(FixedPaths(std::nullopt, std::nullopt));
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "could not resolve Documents directory");
}

}  // namespace
}  // namespace briva::windows
