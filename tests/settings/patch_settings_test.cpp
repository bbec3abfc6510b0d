/*
 * Follows a settings patch from the bare merge up to the commands a page calls. The first tests
 * merge JSON into a record in memory and check which windows may touch the export keys. The next
 * ones patch the stored file: export keys are checked before the lock is taken, the file is read
 * before the patch is judged, and a failure leaves the file as it was. The last fixture runs an
 * app with windows and a tray to observe what follows a successful patch, and drives the coroutine
 * commands from the test thread.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "meeting/meeting_prompt.hpp"
#include "records/app_state.hpp"
#include "settings/commands.hpp"
#include "settings/json_text.hpp"
#include "settings/patch_settings.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/ui_locale.hpp"
#include "settings_fixture.hpp"
#include "support/test_paths.hpp"

namespace briva::settings {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// The key at fault is appended to this text. An unknown key, a wrong type and an unsupported value
// all give the same message.
constexpr std::string_view kUnknown = "неизвестное поле или тип в патче настроек: ";
constexpr std::string_view kExportRefusal = "unauthorized: markdown export settings require home window";

// ---- merging -------------------------------------------------------------------

TEST(QuickSettingsMergeTest, Table) {
  struct Case {
    std::string name;
    Json patch;
    std::string error;  // empty: must merge
    // Does nothing by default, so refused cases can leave it out.
    std::function<void(const QuickSettings&)> check = [](const QuickSettings&) {};
  };
  // Single values are matched exactly: "Dark" is not "dark", and 1 is not a boolean. The language
  // list, the export folder and a patch that is not an object have messages of their own, which is
  // why those rows don't use the common prefix.
  const std::vector<Case> cases = {
      {"empty patch", Json::object(), "", [](const QuickSettings& s) { EXPECT_EQ(s, default_quick_settings()); }},
      {"every kind",
       {{"smart", true},
        {"mic_name", "USB Mic"},
        {"theme", "dark"},
        {"ui_locale", "pt-BR"},
        {"output_locale", "ja"},
        {"stt_language_hints", {"ru", "en"}},
        {"markdown_export_enabled", false},
        {"markdown_export_dir", "  Notes  "},
        {"ui_locale_pending_sync", true}},
       "",
       [](const QuickSettings& s) {
         EXPECT_TRUE(s.smart);
         EXPECT_EQ(s.mic_name, "USB Mic");
         EXPECT_EQ(s.theme, "dark");
         EXPECT_EQ(s.ui_locale, "pt-BR");
         EXPECT_EQ(s.output_locale, "ja");
         EXPECT_EQ(s.stt_language_hints, (std::vector<std::string>{"ru", "en"}));
         EXPECT_FALSE(s.markdown_export_enabled);
         EXPECT_EQ(s.markdown_export_dir, "Notes") << "the checked form is stored";
         EXPECT_TRUE(s.ui_locale_pending_sync);
       }},
      {"theme in other case", {{"theme", "Dark"}}, std::string(kUnknown) + "theme"},
      {"number as boolean", {{"agc", 1}}, std::string(kUnknown) + "agc"},
      {"text as boolean", {{"smart", "true"}}, std::string(kUnknown) + "smart"},
      {"review locale", {{"ui_locale", "en-XA"}}, std::string(kUnknown) + "ui_locale"},
      {"locale in other case", {{"output_locale", "pt-br"}}, std::string(kUnknown) + "output_locale"},
      {"policy version is not patchable", {{"ui_locale_policy_version", 2}}, std::string(kUnknown) + "ui_locale_policy_version"},
      {"shortcut table is not patchable", {{"global_shortcuts", Json::object()}}, std::string(kUnknown) + "global_shortcuts"},
      {"warning is not patchable", {{"shortcut_migration_warning", nullptr}}, std::string(kUnknown) + "shortcut_migration_warning"},
      {"unknown key", {{"zz", 1}}, std::string(kUnknown) + "zz"},
      // Neither the order given nor its reverse puts "agc" first.
      {"first failing key in byte order", {{"smart", "x"}, {"agc", "x"}, {"zz", 1}}, std::string(kUnknown) + "agc"},
      {"upper case sorts first", {{"smart", "x"}, {"Agc", true}, {"agc", "x"}}, std::string(kUnknown) + "Agc"},
      {"empty language list", {{"stt_language_hints", Json::array()}}, "языки транскрипта содержат неподдерживаемое значение"},
      {"language twice", {{"stt_language_hints", {"en", "en"}}}, "языки транскрипта содержат неподдерживаемое значение"},
      {"number among the languages", {{"stt_language_hints", {"en", 1}}}, "языки транскрипта должны быть строками"},
      {"languages as text", {{"stt_language_hints", "en"}}, std::string(kUnknown) + "stt_language_hints"},
      {"export folder refused", {{"markdown_export_dir", ".."}}, "недопустимый путь для папки сохранения"},
      {"not an object", Json::array(), "patch должен быть объектом"},
      {"null patch", nullptr, "patch должен быть объектом"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh default record, so no row depends on the one before it.
    auto merged = merge_quick_settings_patch(default_quick_settings(), c.patch);
    if (c.error.empty()) {
      ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.error();
      c.check(*merged);
    } else {
      ASSERT_FALSE(merged.ok()) << c.name;
      EXPECT_EQ(merged.error(), c.error) << c.name;
    }
  }
}

TEST(QuickSettingsMergeTest, ExportKeysNeedHome) {
  const Json enable = {{"markdown_export_enabled", true}};
  const Json folder = {{"markdown_export_dir", nullptr}};
  const Json other = {{"smart", true}};
  // The result is an optional message: a value means refused, no value means allowed. The label
  // must be exactly "home", so "Home" is refused too.
  EXPECT_EQ(export_keys_window_refusal(enable, "main"), std::string(kExportRefusal));
  EXPECT_EQ(export_keys_window_refusal(folder, "meeting-prompt"), std::string(kExportRefusal)) << "whatever the value";
  EXPECT_EQ(export_keys_window_refusal(enable, "Home"), std::string(kExportRefusal));
  EXPECT_FALSE(export_keys_window_refusal(enable, "home"));
  EXPECT_FALSE(export_keys_window_refusal(other, "main"));
  // Only the keys of an object count. An array that merely contains the name passes this check and
  // is left for the merge to refuse.
  EXPECT_FALSE(export_keys_window_refusal(Json::array({"markdown_export_dir"}), "main"));
}

// ---- the stored record ---------------------------------------------------------------

class PatchTest : public SettingsFileTest {};

TEST_F(PatchTest, WithoutAFileAppliesToTheDefaultRecordAndCreatesIt) {
  auto written = patch_stored_quick_settings(app(), Json{{"smart", true}}, "main");
  ASSERT_TRUE(written.ok()) << written.error();
  auto expected = default_quick_settings();
  expected.smart = true;
  // The returned record and the file are compared separately, so a patch that returned the right
  // value but stored another would be caught.
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(PatchTest, EmptyPatchRewritesTheMigratedRecord) {
  // An old record: policy version 1, no shortcut schema version, and a shortcut that the migration
  // replaces.
  write_file(R"({"ui_locale_policy_version": 1, "global_shortcuts": {"toggle_overlay": {"accelerator": "CommandOrControl+Alt+Enter"}}})");
  auto written = patch_stored_quick_settings(app(), Json::object(), "main");
  ASSERT_TRUE(written.ok()) << written.error();
  // Reads the raw JSON instead of the parsed record, because loading might migrate it again and
  // hide that the old form was still on disk.
  auto file = parse_json_text(read_file()).value();
  EXPECT_EQ(file["global_shortcuts_schema_version"], 2);
  EXPECT_EQ(file["ui_locale_policy_version"], 2);
  // The new shortcut replaces the old one, and the old one is kept in the backup table, so the
  // user's earlier choice is not lost.
  EXPECT_EQ(file["global_shortcuts"]["toggle_overlay"]["accelerator"], "CommandOrControl+Enter");
  EXPECT_EQ(file["global_shortcuts_backup"]["toggle_overlay"]["accelerator"], "CommandOrControl+Alt+Enter");
}

TEST_F(PatchTest, FailuresWriteNothing) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    Json patch;
    std::string window;
    std::string error_prefix;
  };
  const std::string valid = R"({"smart": false})";
  // The first row shows that a patch is all or nothing: "agc" is valid, but the bad "zz" keeps it
  // from being stored. In the third row the patch is fine and the stored record is at fault, so
  // the error names the file. The metadata row links the file to itself, a loop that the system
  // can't resolve.
  const std::vector<Case> cases = {
      {"valid key then an invalid one", [&] { write_file(valid); }, {{"agc", false}, {"zz", 1}}, "main", std::string(kUnknown) + "zz"},
      {"corrupt file reported before the patch's kind", [&] { write_file("{"); }, Json::array(), "main", "файл настроек повреждён: "},
      {"stored record of the wrong shape", [&] { write_file(R"({"agc": "yes"})"); }, {{"smart", true}}, "main",
       "файл настроек повреждён: "},
      // Only a missing file means defaults: a failed metadata query must not
      // let the defaults overwrite the user's file.
      {"metadata query fails", [&] { fs::create_symlink(file(), file()); }, {{"smart", true}}, "main", "настройки не прочитались: "},
      {"export key from the overlay", [&] { write_file(valid); }, {{"markdown_export_enabled", true}}, "main",
       std::string(kExportRefusal)},
  };
  for (const auto& c : cases) {
    // Clears what the previous case planted, including the looping link, before the next state is
    // set up.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    c.plant();
    // The looping link can't be read, so a fixed word stands for its content. The comparison after
    // the patch then checks that it is still a link and was not replaced by a regular file.
    const auto before = fs::is_symlink(file()) ? std::string("link") : read_file();
    auto written = patch_stored_quick_settings(app(), c.patch, c.window);
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_TRUE(written.error().starts_with(c.error_prefix)) << c.name << ": " << written.error();
    EXPECT_EQ(fs::is_symlink(file()) ? std::string("link") : read_file(), before) << c.name;
    // Asks about the name itself without following links, so a leftover temporary file would be
    // noticed even if it were a broken link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary()))) << c.name;
  }
}

TEST_F(PatchTest, ExportKeysAreRefusedBeforeTheLockOrAnyFile) {
  // An exception thrown while the guard is held leaves this lock refusing later callers. That
  // makes the order visible: the export patch must report its own refusal, while the ordinary
  // patch gets as far as the lock and reports that.
  SettingsLock broken;
  try {
    auto guard = broken.acquire();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // Passes the broken lock explicitly, so the lock used by other tests is not affected.
  auto refused = patch_stored_quick_settings(app(), Json{{"markdown_export_dir", "x"}}, "main", broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kExportRefusal);
  EXPECT_FALSE(fs::exists(config_dir())) << "no I/O at all";
  auto locked = patch_stored_quick_settings(app(), Json{{"smart", true}}, "main", broken);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "настройки заняты другой записью");
}

TEST_F(PatchTest, ExportKeysFromHome) {
  // Resolved first, so the expected folder contains no link other than the one the test creates.
  const auto real = fs::canonical(dir_.path());
  fs::create_directories(real / "out");
  fs::create_directory_symlink(real / "out", real / "link");
  // The folder has a leading space, goes through a link and ends in a level that does not exist.
  // The stored form is trimmed and resolved: "link/new" becomes "out/new".
  auto written = patch_stored_quick_settings(
      app(), Json{{"markdown_export_enabled", false}, {"markdown_export_dir", " " + (real / "link" / "new").string()}}, "home");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(stored().markdown_export_enabled);
  EXPECT_EQ(stored().markdown_export_dir, (real / "out" / "new").string()) << "the checked form";
}

// ---- after-effects in a running program ------------------------------------------------

class PatchEffectsTest : public PatchTest {
 protected:
  void SetUp() override {
    running_ = std::make_unique<testing::RunningApp>(test_.app);
    for (const char* label : {"main", "home"}) {
      shell::WindowConfig config;
      config.label = label;
      config.url = std::string(label) + ".html";
      // A title the program would not set, so a later change to "Brivaneth" proves that the window
      // was retitled.
      config.title = "untitled";
      ASSERT_TRUE(app().create_window(config).ok());
    }
    // Replaces the painting with a record of its arguments, first whether the theme is dark, then
    // whether a capture is running. The mutex is needed because the hook and the event observer
    // can be called on other threads than the test's.
    app().manage(std::make_shared<RecordingIndicatorHook>(RecordingIndicatorHook{[this](shell::App&, bool dark, bool recording) {
      std::lock_guard lock(mutex_);
      indicator_calls_.emplace_back(dark, recording);
    }}));
    tray_ = app().create_tray("briva-tray");
    // The menu starts with Russian labels, so both a relabelled tray and an untouched one can be
    // recognised.
    tray_->set_menu({{"tray_open", "Открыть"}, {"tray_start_meeting", "Начать встречу"}, {"tray_settings", "Настройки"}, {"tray_quit", "Выход"}});
    app().observe_emits([this](const std::string& target, const std::string& event, const Json& payload) {
      std::lock_guard lock(mutex_);
      emitted_.push_back({target, event, payload});
    });
  }
  // Command frames on the runtime hold the app too; the last reference must
  // go here, not on one of the app's own threads.
  void TearDown() override {
    running_.reset();
    EXPECT_TRUE(testing::wait_until([&] { return test_.app.use_count() == 1; }));
  }

  std::string title(const std::string& label) { return app().get_window(label)->snapshot().title; }
  // The ASSERT inside ends only this helper, not the calling test, which goes on with whatever
  // titles were set.
  void retitle_all(const std::string& text) {
    for (const auto& window : app().windows()) ASSERT_TRUE(window->set_title(text).ok());
  }
  std::vector<std::string> labels() {
    std::vector<std::string> texts;
    for (const auto& item : tray_->menu()) texts.push_back(item.text);
    return texts;
  }
  std::string tooltip() { return tray_->snapshot().value("tooltip", ""); }
  // Returns a copy made under the lock, so the test can compare it while the app is still running.
  std::vector<std::pair<bool, bool>> indicator_calls() {
    std::lock_guard lock(mutex_);
    return indicator_calls_;
  }
  std::vector<std::tuple<std::string, std::string, Json>> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  std::unique_ptr<testing::RunningApp> running_;
  std::shared_ptr<shell::TrayIcon> tray_;
  std::mutex mutex_;
  std::vector<std::tuple<std::string, std::string, Json>> emitted_;
  std::vector<std::pair<bool, bool>> indicator_calls_;
};

TEST_F(PatchEffectsTest, LocaleChangeRetitlesAndRelabels) {
  auto written = patch_stored_quick_settings(app(), Json{{"ui_locale", "de"}}, "home");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(title("main"), "Brivaneth");
  EXPECT_EQ(title("home"), "Brivaneth");
  // The titles are checked at once, but the tray is waited for, as its labels may change after the
  // patch has returned. The first label shows that the change has arrived; the full list is
  // compared next.
  EXPECT_TRUE(testing::wait_until([&] { return labels()[0] == "Öffnen"; }));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Öffnen", "Meeting starten", "Einstellungen", "Beenden"}));
  // The whole recording indicator is repainted for the home window's theme;
  // no capture state means not recording.
  EXPECT_EQ(indicator_calls(), (std::vector<std::pair<bool, bool>>{{false, false}}));
  // The page that patched announces the change; the back end sends no event.
  EXPECT_TRUE(emitted().empty());

  // The same language again still retitles and repaints, for a dark home
  // window and a running capture.
  retitle_all("untitled");
  // Sets both inputs to the opposite of the first round, so the second call must record true,
  // true. The patch comes from "main" while the dark theme is on "home", which shows that the
  // theme is not taken from the calling window.
  ASSERT_TRUE(app().get_window("home")->set_theme(shell::Theme::Dark).ok());
  auto state = std::make_shared<records::AppState>();
  state->lock()->capture_status.running = true;
  app().manage(state);
  ASSERT_TRUE(patch_stored_quick_settings(app(), Json{{"ui_locale", "de"}}, "main").ok());
  EXPECT_EQ(title("main"), "Brivaneth");
  // The list keeps growing: the first pair is left from the earlier patch, and exactly one more
  // pair was added.
  EXPECT_EQ(indicator_calls(), (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
}

TEST_F(PatchEffectsTest, OtherKeysLeaveTitlesAndTrayAlone) {
  // The starting titles are set again to make the later check independent of what the fixture did.
  retitle_all("untitled");
  ASSERT_TRUE(patch_stored_quick_settings(app(), Json{{"smart", true}}, "main").ok());
  running_->on_main([] {});  // anything queued has run
  EXPECT_EQ(title("main"), "untitled");
  EXPECT_EQ(labels()[0], "Открыть");
  EXPECT_TRUE(emitted().empty());
}

TEST_F(PatchEffectsTest, FailedPatchHasNoEffects) {
  retitle_all("untitled");
  ASSERT_FALSE(patch_stored_quick_settings(app(), Json{{"ui_locale", "xx"}}, "main").ok());
  // Lets queued work on the main thread finish first; otherwise the checks could pass simply
  // because an effect had not happened yet.
  running_->on_main([] {});
  EXPECT_EQ(title("main"), "untitled");
  EXPECT_TRUE(emitted().empty());
}

TEST_F(PatchEffectsTest, SuggestionsOffHidesTheShownPromptOnce) {
  auto prompt = std::make_shared<records::MeetingPromptState>(true);
  // A prompt that is on screen with a start already requested, so hiding it has something to
  // reset. Generation 5 is an arbitrary start that makes one hide visible as 6.
  prompt->shown = true;
  prompt->start_requested = true;
  prompt->generation = 5;
  app().manage(prompt);
  shell::WindowConfig config;
  config.label = "meeting-prompt";
  config.url = "meeting-prompt.html";
  ASSERT_TRUE(app().create_window(config).ok());

  ASSERT_TRUE(patch_stored_quick_settings(app(), Json{{"meeting_start_suggestions", false}}, "home").ok());
  EXPECT_FALSE(prompt->suggestions_enabled);
  EXPECT_FALSE(prompt->shown);
  EXPECT_FALSE(prompt->start_requested);
  EXPECT_EQ(prompt->generation, 6u);
  // The window closes after the patch returns, so this polls and accepts either a window that is
  // gone or one marked closed.
  EXPECT_TRUE(testing::wait_until([&] {
    auto window = app().get_window("meeting-prompt");
    return !window || window->is_closed();
  }));

  // The same patch again: the generation must stay at 6, which shows that hiding depends on the
  // prompt being shown and not merely on the setting being off.
  ASSERT_TRUE(patch_stored_quick_settings(app(), Json{{"meeting_start_suggestions", false}}, "home").ok());
  EXPECT_EQ(prompt->generation, 6u) << "a hidden prompt is not hidden again";

  ASSERT_TRUE(patch_stored_quick_settings(app(), Json{{"meeting_start_suggestions", true}}, "home").ok());
  EXPECT_TRUE(prompt->suggestions_enabled);
  // Switching suggestions on again restores only the flag; a prompt needs its own trigger to
  // appear.
  EXPECT_FALSE(app().get_window("meeting-prompt") && !app().get_window("meeting-prompt")->is_closed()) << "opens nothing";
}

// ---- the command bodies ---------------------------------------------------------------

// A future needs a default-constructible value, hence the optional.
shell::Task<std::optional<records::JsonResult>> as_optional(shell::Task<records::JsonResult> task) {
  // The task is taken by value and moved in, so this coroutine's frame owns it until the result is
  // ready.
  records::JsonResult result = co_await std::move(task);
  co_return std::optional<records::JsonResult>(std::move(result));
}

std::future<std::optional<records::JsonResult>> start_command(shell::App& app, shell::Task<records::JsonResult> task) {
  // Starts the command on the app's executor and returns at once, which lets a test have several
  // commands in flight. The future also carries an exception out of the coroutine and rethrows it
  // from get().
  return boost::asio::co_spawn(app.executor(), as_optional(std::move(task)), boost::asio::use_future);
}

records::JsonResult run_command(shell::App& app, shell::Task<records::JsonResult> task) {
  // Blocks the calling thread until the command is done, so it must not be called from a thread
  // that the executor needs to finish it.
  return *start_command(app, std::move(task)).get();
}

TEST_F(PatchEffectsTest, CommandsThroughTheirBodies) {
  auto fresh = run_command(app(), get_quick_settings({test_.app, "main"}));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_TRUE(fresh->is_null()) << "a fresh profile has no record";

  auto patched = run_command(app(), patch_quick_settings({test_.app, "home"}, Json{{"ui_locale", "de"}}));
  ASSERT_TRUE(patched.ok()) << patched.error();
  EXPECT_EQ((*patched)["ui_locale"], "de");
  // Compares the whole file with the golden copy byte for byte, so a change in key order, spacing
  // or a default value shows up here and needs a new golden file.
  EXPECT_EQ(read_file(), [] {
    std::ifstream in(briva::test::source_dir() + "/tests/settings/golden/quick_settings_de.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }());

  auto got = run_command(app(), get_quick_settings({test_.app, "main"}));
  ASSERT_TRUE(got.ok());
  // Reading back gives the same JSON that the patch returned, so a page can use the answer without
  // asking again.
  EXPECT_EQ(*got, *patched);

  // The empty folder would be a valid value; the refusal comes from the window label alone and
  // must reach the caller through the command.
  auto refused = run_command(app(), patch_quick_settings({test_.app, "main"}, Json{{"markdown_export_dir", ""}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kExportRefusal);

  // Saving takes a record rather than a patch, accepts one with just some of the keys, and answers
  // with null instead of the stored record.
  auto saved = run_command(app(), save_quick_settings({test_.app, "main"}, Json{{"smart", true}, {"ui_locale", "de"}}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  EXPECT_TRUE(stored().smart);

  // A record of the wrong shape is reported as a bad command argument, with the argument and the
  // command named; the text after the prefix is left open.
  auto unreadable = run_command(app(), save_quick_settings({test_.app, "main"}, Json{{"smart", "yes"}}));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("invalid args `settings` for command `save_quick_settings`: ")) << unreadable.error();
}

TEST_F(PatchEffectsTest, ConcurrentPatchesFromTwoWindowsBothPersist) {
  // Each patch sets a different field to something other than what a lost update would leave, so
  // the final record shows which patch was overwritten, if one was.
  const std::vector<std::pair<std::string, Json>> patches = {
      {"main", {{"smart", true}}},       {"home", {{"mic_name", "USB"}}},     {"main", {{"agc", false}}},
      {"home", {{"loopback_name", "HDMI"}}}, {"main", {{"screenshots", true}}}, {"home", {{"onboarding_completed", true}}},
  };
  std::vector<std::future<std::optional<records::JsonResult>>> running;
  // All six are started before the first is waited for. Each one reads, merges and writes the
  // whole record, so without the lock two of them could read the same state and the later write
  // would drop the earlier change.
  for (const auto& [label, patch] : patches) running.push_back(start_command(app(), patch_quick_settings({test_.app, label}, patch)));
  for (auto& result : running) ASSERT_TRUE(result.get()->ok());
  // Read only after all the futures are done, so the record is final.
  const auto after = stored();
  EXPECT_TRUE(after.smart);
  EXPECT_EQ(after.mic_name, "USB");
  EXPECT_FALSE(after.agc);
  EXPECT_EQ(after.loopback_name, "HDMI");
  EXPECT_TRUE(after.screenshots);
  EXPECT_TRUE(after.onboarding_completed);
}

}  // namespace
}  // namespace briva::settings
