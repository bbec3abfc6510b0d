/*
 * Runs the settings store against a real folder on disk: reading, loading, atomic writing, locking
 * and saving. A test plants a state at the settings path, makes a call, then compares the returned
 * value or error with what is left on disk and, in some tests, with the log. The fixture supplies
 * the paths and the `stored()` read-back. The log outlives a single call, so tests that count
 * lines clear it first. Two tests break a lock of their own, while the waiting test holds the
 * shared `QUICK_SETTINGS_LOCK`.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "log_capture.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/settings_lock.hpp"
#include "settings/stored_settings.hpp"
#include "settings_fixture.hpp"
#include "support/test_paths.hpp"

namespace briva::settings {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::count_logged;

// Loading and getting both log this text when the file is absent, so the two tests share it.
constexpr std::string_view kNoFile = "quick_settings: no persisted file — first run / pre-260521";

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A golden file that
// cannot be opened gives an empty string, which shows up as a mismatch in the caller.
std::string quick_settings_file_golden(const std::string& name) {
  std::ifstream in(briva::test::source_dir() + "/tests/settings/golden/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- reading -------------------------------------------------------------------

TEST_F(SettingsFileTest, ReadTellsAbsentFromUnreadable) {
  // The folder exists and the file does not, so the first read is about the file alone.
  fs::create_directories(config_dir());
  auto absent = read_quick_settings_file(file());
  ASSERT_TRUE(absent.ok());
  // Absence is a success holding no value; the cases below must be errors instead.
  EXPECT_FALSE(*absent);

  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // A link to itself cannot be resolved, a folder exists but has no text to read, and the byte
  // 0xFF cannot occur in UTF-8. All three put something at the path, so none may be reported as
  // absent.
  const std::vector<Case> cases = {
      {"a link loop (the metadata query fails)", [&] { fs::create_symlink(file(), file()); }},
      {"a folder", [&] { fs::create_directory(file()); }},
      {"text that is not UTF-8", [&] { write_file("{\"mic_name\": \"\xff\"}"); }},
  };
  for (const auto& c : cases) {
    // Removal does not follow links, so this clears the looping link as well as a folder or a
    // plain file.
    fs::remove_all(file());
    c.plant();
    auto read = read_quick_settings_file(file());
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_TRUE(read.error().starts_with("настройки не прочитались: ")) << c.name << ": " << read.error();
  }
}

TEST_F(SettingsFileTest, LoadReportsEachOutcomeAndNeverWrites) {
  testing::clear_logged_lines();
  EXPECT_FALSE(load_quick_settings(app()));
  EXPECT_EQ(count_logged(kNoFile), 1u);
  EXPECT_TRUE(fs::is_directory(config_dir())) << "the folder is created";
  EXPECT_FALSE(fs::exists(file()));

  // Loading has no error channel: a damaged file gives the same empty result as a missing one, and
  // the log line tells them apart.
  write_file("{not json");
  EXPECT_FALSE(load_quick_settings(app()));
  EXPECT_EQ(count_logged("quick_settings: parse failed — falling back to migration"), 1u);

  // The broken text file has to go before a folder can take its name; the folder is removed below
  // for the same reason.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_FALSE(load_quick_settings(app()));
  EXPECT_EQ(count_logged("quick_settings: read failed — falling back to migration"), 1u);
  fs::remove(file());

  // There is no schema version here, so the shortcut migration runs and turns the old toggle
  // `CommandOrControl+Alt+Enter` into `CommandOrControl+Enter`. That happens in the returned
  // record, while the file keeps the old text.
  const std::string old = R"({"smart": true, "mic_name": "USB", "global_shortcuts": {"toggle_overlay": {"accelerator": "CommandOrControl+Alt+Enter"}}})";
  write_file(old);
  auto loaded = load_quick_settings(app());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->smart);
  EXPECT_EQ(loaded->global_shortcuts.toggle_overlay.accelerator, "CommandOrControl+Enter") << "migrated on reading";
  EXPECT_EQ(count_logged("quick_settings: loaded"), 1u);
  EXPECT_EQ(read_file(), old) << "reading never writes";
}

TEST_F(SettingsFileTest, PathErrors) {
  // A plain file named `config` makes creating the folder fail. Looking up the path creates that
  // folder, which is why the lookup itself can return an error.
  std::ofstream(dir_.path() / "config") << "a file where the folder belongs";
  auto path = quick_settings_path(app());
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().starts_with("mkdir app_config_dir: ")) << path.error();
  EXPECT_FALSE(load_quick_settings(app()));
}

// ---- writing ---------------------------------------------------------------------

TEST_F(SettingsFileTest, PersistWritesTheGoldenLayout) {
  // The golden file holds the defaults with the UI locale `de`, so a changed default changes the
  // expected bytes too.
  auto record = default_quick_settings();
  record.ui_locale = "de";
  auto written = persist_quick_settings(app(), record);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(), quick_settings_file_golden("quick_settings_de.json"));
  EXPECT_EQ(*written, record);
  // The temporary takes the place of the target by a rename, so nothing may remain under its name.
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(SettingsFileTest, PersistCutsUserModeOnACharacterBoundary) {
  struct Case {
    std::string user_mode;
    std::size_t stored_bytes;
  };
  // The limit is 8192 bytes, not characters, and `é` takes two bytes. With 8191 letters before it
  // the text is 8193 bytes; a cut at 8192 would split the `é`, so it is dropped whole and 8191
  // remain. With 8190 letters the total is exactly 8192 and nothing is cut.
  const std::vector<Case> cases = {
      {std::string(8192, 'a'), 8192},
      {std::string(8193, 'a'), 8192},
      {std::string(8191, 'a') + "é", 8191},
      {std::string(8190, 'a') + "é", 8192},
  };
  for (const auto& c : cases) {
    auto record = default_quick_settings();
    record.user_mode = c.user_mode;
    testing::clear_logged_lines();
    auto written = persist_quick_settings(app(), record);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(stored().user_mode.size(), c.stored_bytes);
    EXPECT_EQ(written->user_mode, stored().user_mode) << "the reply is what was written";
    // The second and third cases exceed the limit and log one line; the two that fit log none.
    EXPECT_EQ(count_logged("quick_settings: user_mode truncated to max length"), c.user_mode.size() > 8192 ? 1u : 0u);
  }
}

TEST_F(SettingsFileTest, PersistRefusesAnUnsupportedLanguageListWithoutTouchingTheFile) {
  // Known content makes a write visible: if the refusal came after the file was opened for
  // writing, `{}` would be gone.
  write_file("{}");
  auto record = default_quick_settings();
  record.stt_language_hints = {};
  auto written = persist_quick_settings(app(), record);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "языки транскрипта содержат неподдерживаемое значение");
  EXPECT_EQ(read_file(), "{}");
}

TEST_F(SettingsFileTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    bool old_file_kept;
  };
  // The write can fail at two points. In the first case the temporary cannot be opened, so the
  // target is untouched and must still read `old`. In the second the plant itself replaces `old`
  // with a folder, so there is no old text to compare.
  const std::vector<Case> cases = {
      // The temporary cannot be created: a link there points nowhere.
      {"temporary blocked", [&] { fs::create_symlink(dir_.path() / "missing" / "x", temporary()); }, true},
      // The rename cannot replace a folder that holds something.
      {"target is a folder",
       [&] {
         fs::remove(file());
         fs::create_directories(file() / "inside");
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(file());
    write_file("old");
    c.plant();
    auto written = persist_quick_settings(app(), default_quick_settings());
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_TRUE(written.error().starts_with("settings atomic write failed: ")) << c.name << ": " << written.error();
    // The status is taken without following links. A plain existence check would follow the
    // dangling link planted in the first case and report nothing there even if it had been left
    // behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary()))) << c.name;
    if (c.old_file_kept) {
      EXPECT_EQ(read_file(), "old") << c.name;
    }
  }
}

TEST_F(SettingsFileTest, AStaleTemporaryIsOverwritten) {
  fs::create_directories(config_dir());
  // The leftover is far longer than a default record. If the new text were written over it without
  // truncating, a tail of `x` would remain and the read-back would fail.
  std::ofstream(temporary()) << std::string(100000, 'x');
  ASSERT_TRUE(persist_quick_settings(app(), default_quick_settings()).ok());
  EXPECT_EQ(stored(), default_quick_settings());
  EXPECT_FALSE(fs::exists(temporary()));
}

// ---- the lock --------------------------------------------------------------------

TEST(SettingsLockTest, BreaksOnlyWhenAHolderLeavesByAnException) {
  // A lock of its own keeps the break inside this test, since a broken lock does not recover.
  SettingsLock lock;
  { auto guard = lock.acquire(); }
  EXPECT_FALSE(lock.broken());
  EXPECT_TRUE(lock.acquire().ok());

  try {
    auto guard = lock.acquire();
    // The guard is destroyed while the exception unwinds the stack, and that is what marks the
    // lock broken. The normal scope exit above does not.
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.broken());
  EXPECT_FALSE(lock.acquire().ok()) << "broken for good";
}

TEST_F(SettingsFileTest, BrokenLockRefusesWritersBeforeAnyIo) {
  SettingsLock lock;
  try {
    auto guard = lock.acquire();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // The broken lock is passed in explicitly; the other saves leave this argument out and use the
  // shared one.
  auto saved = save_whole_quick_settings(app(), default_quick_settings(), "home", lock);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "settings lock unavailable");
  // Looking up the path would have created the folder, so its absence shows that the lock is
  // checked before that.
  EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(SettingsFileTest, SaveWaitsForTheHolderAndWorksOnWhatItLeft) {
  // This thread holds the shared lock, so the save started below has to block on it.
  auto guard = QUICK_SETTINGS_LOCK.acquire();
  ASSERT_TRUE(guard.ok());
  // The async policy forces a separate thread. A deferred call would run inside `get()` and show
  // no waiting.
  auto save = std::async(std::launch::async, [&] { return save_whole_quick_settings(app(), default_quick_settings(), "main"); });
  EXPECT_EQ(save.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "waits for the lock";
  // The holder writes a shortcut table meanwhile.
  auto other = default_quick_settings();
  other.global_shortcuts.quick_help.accelerator = "Alt+KeyH";
  // Persisting must return while this thread holds the lock: it does not take the lock itself,
  // which is left to callers such as the whole-record save.
  ASSERT_TRUE(persist_quick_settings(app(), other).ok());
  { auto released = std::move(*guard); }
  // Moving the guard into the inner block above freed the lock at the end of that block. Without
  // it this call would wait forever.
  auto saved = save.get();
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The save was sent default shortcuts, yet `Alt+KeyH` survives, so it reads the file after
  // getting the lock and not before.
  EXPECT_EQ(stored().global_shortcuts.quick_help.accelerator, "Alt+KeyH");
}

// ---- get and save ------------------------------------------------------------------

TEST_F(SettingsFileTest, GetReadsTheStoredRecord) {
  testing::clear_logged_lines();
  auto none = get_stored_quick_settings(app());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_EQ(count_logged(kNoFile), 1u);

  // Unlike loading, getting reports a damaged file as an error, with a prefix of its own.
  write_file("[1, 2");
  auto corrupt = get_stored_quick_settings(app());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_TRUE(corrupt.error().starts_with("файл настроек повреждён: ")) << corrupt.error();
  EXPECT_EQ(count_logged("quick_settings: parse failed"), 1u);

  // Policy version 2 is current, so the languages are checked one by one instead of being reset
  // together. Both unknown locales become `en`, and the repeated hint makes the list invalid,
  // which leaves `en` alone.
  write_file(R"({"ui_locale_policy_version": 2, "ui_locale": "klingon", "output_locale": "xx", "stt_language_hints": ["en", "en"]})");
  auto normalized = get_stored_quick_settings(app());
  ASSERT_TRUE(normalized.ok());
  ASSERT_TRUE(*normalized);
  EXPECT_EQ((*normalized)->ui_locale, "en");
  EXPECT_EQ((*normalized)->output_locale, "en");
  EXPECT_EQ((*normalized)->stt_language_hints, std::vector<std::string>{"en"});

  fs::remove(file());
  fs::create_symlink(file(), file());
  auto unreadable = get_stored_quick_settings(app());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("настройки не прочитались: ")) << unreadable.error();
}

struct SaveCase {
  std::string name;
  std::optional<QuickSettings> stored;  // the file before the save, if any
  std::string window;
  bool export_enabled_after;
  std::string export_dir_after;
};

TEST_F(SettingsFileTest, SaveKeepsExportKeysUnlessFromHome) {
  auto stored_record = default_quick_settings();
  stored_record.markdown_export_enabled = false;
  stored_record.markdown_export_dir = "Stored";
  // Export keys are taken from the incoming record when the window is `home`. From another window
  // they come from the stored file, or from the defaults (enabled, empty folder) when there is no
  // file. So `Sent` reaches the disk in the two `home` rows, and `Stored` survives a save from
  // `main`.
  const std::vector<SaveCase> cases = {
      {"no file, from main", std::nullopt, "main", true, ""},
      {"no file, from home", std::nullopt, "home", false, "Sent"},
      {"file, from main", stored_record, "main", false, "Stored"},
      {"file, from meeting-prompt", stored_record, "meeting-prompt", false, "Stored"},
      {"file, from home", stored_record, "home", false, "Sent"},
  };
  for (const auto& c : cases) {
    // Dropping the whole folder gives the rows without a file a true first save, which has to
    // create the folder again.
    fs::remove_all(config_dir());
    if (c.stored) {
      ASSERT_TRUE(persist_quick_settings(app(), *c.stored).ok());
    }
    auto incoming = default_quick_settings();
    incoming.smart = true;
    incoming.markdown_export_enabled = false;
    incoming.markdown_export_dir = "Sent";
    auto saved = save_whole_quick_settings(app(), incoming, c.window);
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    const auto after = stored();
    // An ordinary key comes from the incoming record whatever the window, so the save did take
    // effect.
    EXPECT_TRUE(after.smart) << c.name;
    EXPECT_EQ(after.markdown_export_enabled, c.export_enabled_after) << c.name;
    EXPECT_EQ(after.markdown_export_dir, c.export_dir_after) << c.name;
  }
}

TEST_F(SettingsFileTest, SaveKeepsTheStoredShortcutKeys) {
  auto stored_record = default_quick_settings();
  stored_record.global_shortcuts.quick_help.accelerator = "Alt+KeyH";
  // This differs from the default version, so a save that took the incoming value would be
  // noticed.
  stored_record.global_shortcuts_schema_version = 7;
  stored_record.global_shortcuts_backup = Json{{"old", true}};
  stored_record.shortcut_migration_warning = "shortcut_duplicate";
  ASSERT_TRUE(persist_quick_settings(app(), stored_record).ok());

  auto incoming = default_quick_settings();
  // Even `home` cannot change shortcuts through this save: `Alt+KeyZ` must be dropped, while the
  // theme sent with it is stored.
  incoming.global_shortcuts.quick_help.accelerator = "Alt+KeyZ";
  incoming.theme = "dark";
  ASSERT_TRUE(save_whole_quick_settings(app(), incoming, "home").ok());
  const auto after = stored();
  EXPECT_EQ(after.theme, "dark");
  EXPECT_EQ(after.global_shortcuts, stored_record.global_shortcuts);
  EXPECT_EQ(after.global_shortcuts_schema_version, 7u);
  EXPECT_EQ(after.global_shortcuts_backup, stored_record.global_shortcuts_backup);
  EXPECT_EQ(after.shortcut_migration_warning, stored_record.shortcut_migration_warning);
}

TEST_F(SettingsFileTest, SaveNeverLowersTheLocalePolicyVersion) {
  // A record without a policy version (read as 0) must not make the next
  // read reset the languages it carries.
  auto incoming = decode_quick_settings(Json{{"ui_locale", "de"}, {"stt_language_hints", {"de", "en"}}, {"output_locale", "fr"}});
  ASSERT_TRUE(incoming.ok());
  // Decoding alone applies no locale policy, so the missing version stays 0 in the record that is
  // sent.
  ASSERT_EQ(incoming->ui_locale_policy_version, 0);
  for (bool file_exists : {false, true}) {
    fs::remove_all(config_dir());
    if (file_exists) {
      ASSERT_TRUE(persist_quick_settings(app(), default_quick_settings()).ok());
    }
    ASSERT_TRUE(save_whole_quick_settings(app(), *incoming, "home").ok());
    // This read resets the languages when the stored version is below 2. Getting `de` and `fr`
    // back means the save wrote a current version, with or without an earlier file.
    auto read = get_stored_quick_settings(app());
    ASSERT_TRUE(read.ok() && *read);
    EXPECT_EQ((*read)->ui_locale, "de") << file_exists;
    EXPECT_EQ((*read)->output_locale, "fr") << file_exists;
    EXPECT_EQ((*read)->stt_language_hints, (std::vector<std::string>{"de", "en"})) << file_exists;
  }
}

TEST_F(SettingsFileTest, SaveFailuresWriteNothing) {
  struct Case {
    std::string name;
    std::string file_text;
    std::function<void(QuickSettings&)> change;
    std::string error;  // exact, or a prefix ending in ": "
  };
  // The first two rows fail on the stored file, which has to be readable before its keys can be
  // merged. In the other two the file is a valid `{}` and the incoming record is refused.
  const std::vector<Case> cases = {
      {"corrupt file: the reader's text without prefix", "{\"smart\": nul}", [](QuickSettings&) {}, "parse error"},
      {"stored record of the wrong shape", "{\"smart\": 1}", [](QuickSettings&) {}, "invalid type: integer `1`, expected a boolean"},
      {"empty language list", "{}", [](QuickSettings& s) { s.stt_language_hints = {}; },
       "языки транскрипта содержат неподдерживаемое значение"},
      {"export folder refused", "{}", [](QuickSettings& s) { s.markdown_export_dir = "a/b"; },
       "недопустимый путь для папки сохранения"},
  };
  for (const auto& c : cases) {
    write_file(c.file_text);
    auto incoming = default_quick_settings();
    c.change(incoming);
    auto saved = save_whole_quick_settings(app(), incoming, "home");
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_NE(saved.error().find(c.error), std::string::npos) << c.name << ": " << saved.error();
    // That prefix belongs to getting; a save passes the reader's text on without it.
    EXPECT_FALSE(saved.error().starts_with("файл настроек повреждён")) << c.name;
    EXPECT_EQ(read_file(), c.file_text) << c.name;
  }
}

TEST_F(SettingsFileTest, SaveStoresTheFolderAsReceived) {
  // The temporary folder may itself lie behind a link. Resolving it first leaves `link` as the one
  // link in the path.
  const auto real = fs::canonical(dir_.path());
  fs::create_directories(real / "out");
  fs::create_directory_symlink(real / "out", real / "link");
  auto incoming = default_quick_settings();
  // Leading spaces and a link would both change if the save stored a trimmed or resolved path. The
  // check accepts the folder, but the text has to reach the file as it was sent.
  incoming.markdown_export_dir = "  " + (real / "link").string();
  ASSERT_TRUE(save_whole_quick_settings(app(), incoming, "home").ok());
  EXPECT_EQ(stored().markdown_export_dir, incoming.markdown_export_dir);
}

}  // namespace
}  // namespace briva::settings
