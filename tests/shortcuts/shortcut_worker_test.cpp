// The shortcut worker's start-up and table changes, against the simulated
// global-hotkey facility and a temporary configuration folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "records/shortcut_status.hpp"
#include "shortcuts/shortcut_desk.hpp"

namespace briva::shortcuts::testing {
namespace {

using records::GlobalShortcutSettings;

// A version 1 file whose toggle uses Alt+Enter. At start-up the worker rewrites that binding to
// plain Enter, raises the version to 2 and keeps the old table as a backup.
const char* const kSchema1 = R"({"global_shortcuts":{"toggle_overlay":{"accelerator":"CommandOrControl+Alt+Enter"}},"global_shortcuts_schema_version":1})";

// Changes one binding and leaves the rest at their defaults, so a refusal or a saved difference
// can be traced to quick_help or to what the test adds.
GlobalShortcutSettings with_quick_help(std::string accelerator) {
  auto table = records::default_global_shortcuts();
  table.quick_help.accelerator = std::move(accelerator);
  return table;
}

// Has no SetUp: each test calls start() itself, because the file and table present at start-up are
// what it varies.
class WorkerStart : public ShortcutDesk {};

TEST_F(WorkerStart, AStoredTableThatDoesNotCompileGivesTheDefaultsAndLeavesTheFile) {
  const std::string stored = R"({"global_shortcuts":{"quick_help":{"accelerator":"Shift+Home"}},"global_shortcuts_schema_version":2})";
  auto table = records::default_global_shortcuts();
  // The worker receives its table as an argument, separately from the file, so the rejected
  // accelerator has to appear in both.
  table.quick_help.accelerator = "Shift+Home";
  start(stored, table);
  auto now = state();
  EXPECT_EQ(now.settings, records::default_global_shortcuts());
  EXPECT_EQ(now.migration_warning, "shortcut_invalid");
  EXPECT_EQ(read_settings_file(), stored);
  // Control+Enter comes from the default table, which shows that the fallback was really
  // registered and not just reported.
  EXPECT_TRUE(hotkeys().registered(hotkey("Control+Enter")));
}

TEST_F(WorkerStart, WritesAnOlderSchemaBackOnceAndACurrentOneNever) {
  struct Case {
    const char* name;
    std::string stored;
    bool written;
  };
  const Case cases[] = {
      {"version 2", R"({"global_shortcuts_schema_version":2,"smart":false})", false},
      {"version 1", kSchema1, true},
      {"no version", R"({"smart":false})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On the first pass no app exists and this returns at once; on later passes it stops the
    // worker of the previous case.
    ShortcutDesk::TearDown();
    test_ = {};
    // Without this, the file left by one case would still be in the folder when the next begins.
    std::filesystem::remove_all(dir_.path() / "config");
    start(c.stored);
    const auto after = read_settings_file();
    // A write is detected as any change in the text: the version 2 file must come back byte for
    // byte, the other two must differ.
    EXPECT_EQ(after != c.stored, c.written) << after;
    if (c.written) {
      auto document = shell::Json::parse(after);
      EXPECT_EQ(document["global_shortcuts_schema_version"], 2);
      EXPECT_EQ(document["smart"], false);
    }
    EXPECT_EQ(state().migration_warning, std::nullopt);
  }
}

TEST_F(WorkerStart, TheMigratedToggleIsWrittenWithItsBackup) {
  start(kSchema1);
  auto document = shell::Json::parse(read_settings_file());
  EXPECT_EQ(document["global_shortcuts"]["toggle_overlay"]["accelerator"], "CommandOrControl+Enter");
  // The backup holds the binding as it was stored, before the migration changed it.
  EXPECT_EQ(document["global_shortcuts_backup"]["toggle_overlay"]["accelerator"], "CommandOrControl+Alt+Enter");
}

TEST_F(WorkerStart, AFileThatIsNotJsonGivesTheSaveFailedWarning) {
  // The text has no readable version, so a migration is attempted, but it cannot be merged into a
  // broken document. The warning reports that and the file keeps its text.
  start(std::string("{not json"));
  EXPECT_EQ(state().migration_warning, "shortcut_migration_save_failed");
  EXPECT_EQ(read_settings_file(), "{not json");
}

TEST_F(WorkerStart, NoFileWritesNothingAndWarnsNothing) {
  start();
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  auto now = state();
  EXPECT_EQ(now.migration_warning, std::nullopt);
  // Revisions start at 1, which is why the settings tests pass 1 as the expected revision of a
  // fresh worker.
  EXPECT_EQ(now.revision, 1u);
}

TEST_F(WorkerStart, TheStoredDuplicateWarningIsReported) {
  // The two stored bindings differ from each other. The clash appears only if toggle_overlay is
  // migrated from Alt+Enter to CommandOrControl+Enter, which quick_help already holds.
  start(R"({"global_shortcuts":{"toggle_overlay":{"accelerator":"CommandOrControl+Alt+Enter"},"quick_help":{"accelerator":"CommandOrControl+Enter"}}})",
        [] {
          auto table = records::default_global_shortcuts();
          table.toggle_overlay.accelerator = "CommandOrControl+Alt+Enter";
          table.quick_help.accelerator = "CommandOrControl+Enter";
          return table;
        }());
  EXPECT_EQ(state().migration_warning, "shortcut_duplicate");
}

class WorkerSettings : public ShortcutDesk {
 protected:
  // Version 2 means start-up writes nothing, so later differences in the file come from
  // set_settings. The `smart` and backup members are there to show that a save keeps what it does
  // not own.
  void SetUp() override { start(std::string(R"({"smart":false,"global_shortcuts_schema_version":2,"global_shortcuts_backup":{"old":1}})")); }
};

TEST_F(WorkerSettings, TheSameTableAndRevisionWritesNothingAndKeepsTheRevision) {
  const auto before = read_settings_file();
  auto answer = set_settings(records::default_global_shortcuts(), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->revision, 1u);
  EXPECT_EQ(read_settings_file(), before);
  // An unchanged table is answered as a success but announces nothing, so windows are not told of
  // a change that did not happen.
  EXPECT_TRUE(events("shortcut-settings-changed").empty());
}

TEST_F(WorkerSettings, AStaleRevisionIsRefusedEvenForTheSameTable) {
  // Revision 7 is ahead of the current 1 and the 0 below is behind it. Both are refused, so the
  // revision must match exactly, and it is checked even when the table would change nothing.
  auto same = set_settings(records::default_global_shortcuts(), 7);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error(), "shortcut_settings_changed");
  auto changed = set_settings(with_quick_help("CommandOrControl+KeyH"), 0);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "shortcut_settings_changed");
  EXPECT_EQ(state().revision, 1u);
}

TEST_F(WorkerSettings, APlanErrorIsTheReply) {
  // CommandOrControl+Enter is already taken in the default table, so the change fails while the
  // plan is built. The revision is correct, which leaves the duplicate as the only reason.
  auto answer = set_settings(with_quick_help("CommandOrControl+Enter"), 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "shortcut_duplicate");
}

TEST_F(WorkerSettings, ABindingHeldElsewhereChangesNothingAndLeavesNoPreflightHotkey) {
  // Alt+Shift+F2 comes after quick_help's new hotkey in the plan: the
  // preflight registers the first, then meets the held one.
  auto table = with_quick_help("CommandOrControl+KeyH");
  table.open_shortcuts.accelerator = "Alt+Shift+F2";
  hotkeys().hold_elsewhere(hotkey("Alt+Shift+F2"), true);
  const auto before = read_settings_file();
  auto answer = set_settings(table, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "shortcut_unavailable:open_shortcuts:Alt+Shift+F2");
  // The preflight had registered this hotkey before it met the held one, so it must have been
  // released again on failure.
  EXPECT_FALSE(hotkeys().registered(hotkey("Control+KeyH")));
  EXPECT_EQ(read_settings_file(), before);
  auto now = state();
  EXPECT_EQ(now.revision, 1u);
  EXPECT_EQ(now.settings, records::default_global_shortcuts());
}

TEST_F(WorkerSettings, AnotherRegistrationFailureIsNamedAsSuch) {
  hotkeys().fail_register(hotkey("Control+KeyH"), "X11 refused the key grab");
  auto answer = set_settings(with_quick_help("CommandOrControl+KeyH"), 1);
  ASSERT_FALSE(answer.ok());
  // The error names the binding and the resolved hotkey, Control+KeyH, not the stored
  // CommandOrControl spelling, and leaves out the facility's own message.
  EXPECT_EQ(answer.error(), "shortcut_registration_failed:quick_help:Control+KeyH");
}

TEST_F(WorkerSettings, AnAcceptedChangeWritesTheTableAndTellsEveryWindow) {
  auto answer = set_settings(with_quick_help("CommandOrControl+KeyH"), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->revision, 2u);
  EXPECT_EQ(answer->settings.quick_help.accelerator, "CommandOrControl+KeyH");
  auto document = shell::Json::parse(read_settings_file());
  EXPECT_EQ(document["global_shortcuts"]["quick_help"]["accelerator"], "CommandOrControl+KeyH");
  EXPECT_EQ(document["smart"], false) << "other members kept";
  // An ordinary change leaves the existing backup alone; only the migration is expected to write
  // one.
  EXPECT_EQ(document["global_shortcuts_backup"], (shell::Json{{"old", 1}}));
  EXPECT_EQ(document["global_shortcuts_schema_version"], 2);

  auto changed = events("shortcut-settings-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], records::serialize_global_shortcuts(answer->settings));
  auto statuses = events("shortcut-status-changed");
  ASSERT_FALSE(statuses.empty());
  // start() already produced one status, so the newest is compared instead of a count.
  EXPECT_EQ(statuses.back()["revision"], 2);
  EXPECT_EQ(state().revision, 2u);
  // Without a meeting the named hotkeys stay withdrawn.
  EXPECT_FALSE(hotkeys().registered(hotkey("Control+KeyH")));
}

TEST_F(WorkerSettings, AFileThatCannotBeReadIsNeverOverwritten) {
  // A link to itself: its metadata cannot be read, and it is not missing.
  std::filesystem::remove(settings_file());
  std::filesystem::create_symlink(settings_file(), settings_file());
  auto answer = set_settings(with_quick_help("CommandOrControl+KeyH"), 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("настройки не прочитались: ")) << answer.error();
  // Still being a link shows that the save did not replace the path with a new file.
  EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
  EXPECT_EQ(state().revision, 1u);
}

TEST_F(WorkerSettings, ACorruptFileIsRefusedWithItsText) {
  std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << "[1,";
  auto answer = set_settings(with_quick_help("CommandOrControl+KeyH"), 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("файл настроек повреждён: ")) << answer.error();
  // The refusal comes before any write, so the broken text stays available to the user.
  EXPECT_EQ(read_settings_file(), "[1,");
}

TEST_F(WorkerSettings, TheFirstAcceptedChangeClearsTheWarning) {
  // SetUp has already started a worker on a good file. It is stopped and its folder removed so
  // that the next start can produce the warning.
  ShortcutDesk::TearDown();
  test_ = {};
  std::filesystem::remove_all(dir_.path() / "config");
  start(std::string("{not json"));
  // With the broken file in place the change would be refused as corrupt. Once it is missing, the
  // save can build a new document and succeed.
  std::filesystem::remove(settings_file());
  auto answer = set_settings(with_quick_help("CommandOrControl+KeyH"), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->migration_warning, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(settings_file())) << "written from the defaults";
}

}  // namespace
}  // namespace briva::shortcuts::testing
