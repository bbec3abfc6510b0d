/*
 * Checks how a settings record is read from JSON, upgraded, corrected and written back, all in
 * memory apart from the golden files. `parse_quick_settings` is the full path: text becomes a JSON
 * document, the shortcut migration edits that document, decoding turns it into a typed record, and
 * normalisation replaces invalid languages. The tests also call these stages one at a time, since
 * decoding alone neither migrates nor corrects. Most are tables of cases run by one loop, with the
 * log cleared before warnings are counted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "log_capture.hpp"
#include "settings/quick_settings.hpp"
#include "support/test_paths.hpp"

namespace briva::settings {
namespace {

using shell::Json;
using testing::count_logged;

// The three warnings are separate so that a test can tell which of the language fields was
// replaced.
constexpr std::string_view kInvalidUiLocale = "quick_settings: invalid UI locale; using English fallback";
constexpr std::string_view kInvalidLanguages = "quick_settings: invalid transcript languages; using strict English";
constexpr std::string_view kInvalidOutputLocale = "quick_settings: invalid response locale; using English fallback";

// The bytes are read untranslated, so line endings count in the comparison. A file that cannot be
// opened reads as empty text.
std::string golden(const std::string& name) {
  std::ifstream in(briva::test::source_dir() + "/tests/settings/golden/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- decoding --------------------------------------------------------------

struct DecodeCase {
  std::string name;
  Json input;
  std::string error;  // empty: must read; else a part of the error text
  // The default does nothing, so rows that expect an error can leave the check out.
  std::function<void(const QuickSettings&)> check = [](const QuickSettings&) {};
};

TEST(QuickSettingsDecodeTest, Table) {
  // A record may also come as an array with its values in field order. This one is built from the
  // object form, so it relies on iteration following that same order.
  Json positional = Json::array();
  const Json defaults = quick_settings_to_json(default_quick_settings());
  for (const auto& [key, value] : defaults.items()) positional.push_back(value);
  // Twenty keys are written when both optional ones are absent. Adding the backup and the warning
  // gives the full 22, and one more value gives the 23 that must be refused.
  ASSERT_EQ(positional.size(), 20u);
  positional.push_back({{"toggle_overlay", {{"accelerator", "Alt+KeyT"}}}});  // backup
  positional.push_back("shortcut_duplicate");
  Json too_long = positional;
  too_long.push_back(true);

  const std::vector<DecodeCase> cases = {
      {"empty object: absent-key values", Json::object(), "",
       [](const QuickSettings& s) { EXPECT_EQ(s, QuickSettings{}); }},
      {"unknown keys ignored", {{"zz", 1}, {"Smart", true}}, "",
       [](const QuickSettings& s) {
         // Key names are case-sensitive: `Smart` counts as unknown, so `smart` keeps its
         // absent-key value.
         EXPECT_FALSE(s.smart);
         EXPECT_EQ(quick_settings_to_json(s).dump().find("zz"), std::string::npos);
       }},
      {"null boolean", {{"smart", nullptr}}, "invalid type: null, expected a boolean (key `smart`)"},
      {"string as boolean", {{"agc", "true"}}, "expected a boolean (key `agc`)"},
      {"number as text", {{"theme", 1}}, "expected a string (key `theme`)"},
      {"null text", {{"mic_name", nullptr}}, "(key `mic_name`)"},
      {"u8 at its top", {{"ui_locale_policy_version", 255}}, "",
       [](const QuickSettings& s) { EXPECT_EQ(s.ui_locale_policy_version, 255); }},
      {"u8 out of range", {{"ui_locale_policy_version", 300}}, "invalid value: integer `300`, expected u8"},
      {"u8 negative", {{"ui_locale_policy_version", -1}}, "invalid value: integer `-1`, expected u8"},
      {"u8 fraction", {{"ui_locale_policy_version", 2.5}}, "invalid type: floating point `2.5`, expected u8"},
      {"u32 at its top", {{"global_shortcuts_schema_version", 4294967295u}}, "",
       [](const QuickSettings& s) { EXPECT_EQ(s.global_shortcuts_schema_version, 4294967295u); }},
      {"u32 out of range", {{"global_shortcuts_schema_version", 4294967296u}}, "expected u32"},
      {"list element not a string", {{"stt_language_hints", {"en", 1}}}, "expected a string (key `stt_language_hints`)"},
      {"list given as text", {{"stt_language_hints", "en"}}, "expected a sequence"},
      {"table as number", {{"global_shortcuts", 5}}, "expected struct GlobalShortcutSettings"},
      {"table as null", {{"global_shortcuts", nullptr}}, "expected struct GlobalShortcutSettings"},
      {"binding without accelerator", {{"global_shortcuts", {{"quick_help", Json::object()}}}}, "missing field `accelerator`"},
      {"positional binding and table", {{"global_shortcuts", {{"Alt+KeyT"}, {{"accelerator", "Alt+KeyH"}}}}}, "",
       [](const QuickSettings& s) {
         // Arrays work at both inner levels. The first element is a binding given as an array with
         // just its accelerator, the second is a binding object, and the third position is
         // missing, so `quick_say` keeps its default.
         EXPECT_EQ(s.global_shortcuts.toggle_overlay.accelerator, "Alt+KeyT");
         EXPECT_EQ(s.global_shortcuts.quick_help.accelerator, "Alt+KeyH");
         EXPECT_EQ(s.global_shortcuts.quick_say.accelerator, "CommandOrControl+Digit2");
       }},
      {"null optionals read as none", {{"global_shortcuts_backup", nullptr}, {"shortcut_migration_warning", nullptr}}, "",
       [](const QuickSettings& s) {
         // A null stands for absence in the two optional keys, whereas null in a boolean, a text
         // or the shortcut table is an error.
         EXPECT_FALSE(s.global_shortcuts_backup);
         EXPECT_FALSE(s.shortcut_migration_warning);
       }},
      {"warning must be text", {{"shortcut_migration_warning", 1}}, "(key `shortcut_migration_warning`)"},
      {"positional record of 22", positional, "",
       [](const QuickSettings& s) {
         // The first twenty values came from the defaults, so the last two positions are the whole
         // difference.
         auto expected = default_quick_settings();
         expected.global_shortcuts_backup = Json{{"toggle_overlay", {{"accelerator", "Alt+KeyT"}}}};
         expected.shortcut_migration_warning = "shortcut_duplicate";
         EXPECT_EQ(s, expected);
       }},
      {"positional record of 23", too_long, "invalid length 23, expected struct QuickSettings with 22 elements"},
      {"short positional record", Json::array({true, false, "Mic"}), "",
       [](const QuickSettings& s) {
         // An array may be shorter than the record but not longer. `Mic` is third and lands in
         // `mic_name`; positions after it, such as `agc`, take their absent-key values.
         EXPECT_TRUE(s.smart);
         EXPECT_EQ(s.mic_name, "Mic");
         EXPECT_TRUE(s.agc);
       }},
      {"top level text", "settings", "expected struct QuickSettings"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_quick_settings(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
      c.check(*decoded);
    } else {
      ASSERT_FALSE(decoded.ok()) << c.name;
      // Rows give a fragment of the message, which may stand anywhere in it.
      EXPECT_NE(decoded.error().find(c.error), std::string::npos) << c.name << ": " << decoded.error();
    }
  }
}

TEST(QuickSettingsDecodeTest, EmptyTextReadsAsACurrentRecord) {
  auto read = parse_quick_settings("{}");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->smart);
  EXPECT_TRUE(read->agc);
  EXPECT_EQ(read->theme, "system");
  EXPECT_EQ(read->ui_locale, "en");
  EXPECT_TRUE(read->ui_locale_initialized) << "set by the locale policy";
  // The missing version decodes as 0, which is below 2, so the locale policy runs and raises it.
  EXPECT_EQ(read->ui_locale_policy_version, 2);
  // The migration sets the version even without a shortcut table. As there was no table to keep,
  // no backup or warning appears.
  EXPECT_EQ(read->global_shortcuts_schema_version, 2u);
  EXPECT_EQ(read->global_shortcuts, records::default_global_shortcuts());
  EXPECT_FALSE(read->global_shortcuts_backup);
  EXPECT_FALSE(read->shortcut_migration_warning);
}

TEST(QuickSettingsDecodeTest, JsonReaderErrorsComeThrough) {
  // Empty text, an unclosed object, text after the end and a trailing comma all break JSON syntax,
  // so they fail before the record is looked at.
  for (std::string_view text : {"", "{", "{} x", "[1,]"}) {
    auto read = parse_quick_settings(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().find("parse error"), std::string::npos) << read.error();
  }
}

// ---- migrations --------------------------------------------------------------

Json legacy_table(std::string quick_help = "CommandOrControl+Digit1") {
  // The toggle holds the old default that the migration moves to `CommandOrControl+Enter`. Passing
  // that new text as `quick_help` sets up a collision.
  return {{"toggle_overlay", {{"accelerator", "CommandOrControl+Alt+Enter"}}}, {"quick_help", {{"accelerator", quick_help}}}};
}

// The defaults describe a document that reads and ends with the new toggle, so a row that must
// fail stops after `reads`.
struct MigrationCase {
  std::string name;
  Json document;
  bool reads = true;
  std::string toggle = "CommandOrControl+Enter";
  std::optional<Json> backup;
  std::optional<std::string> warning;
};

TEST(QuickSettingsMigrationTest, Table) {
  // The version is taken as JSON and not as a number, so that text, negative and fractional values
  // can be planted.
  const auto with_version = [](Json version) {
    Json doc = {{"global_shortcuts", legacy_table()}};
    doc["global_shortcuts_schema_version"] = std::move(version);
    return doc;
  };
  // A version counts as current when it is a non-negative integer of at least 2. Text `"2"`, -1
  // and 2.5 do not, so those tables are migrated and the odd value is overwritten before decoding
  // could reject it. 4294967296 does count, so the migration is skipped and decoding then fails on
  // the u32 range. The toggle moves on an exact text match; in other letter case it stays, though
  // the table is still backed up.
  const std::vector<MigrationCase> cases = {
      {"version absent", {{"global_shortcuts", legacy_table()}}, true, "CommandOrControl+Enter", legacy_table(), {}},
      {"version 1", with_version(1), true, "CommandOrControl+Enter", legacy_table(), {}},
      {"version as text", with_version("2"), true, "CommandOrControl+Enter", legacy_table(), {}},
      {"negative version", with_version(-1), true, "CommandOrControl+Enter", legacy_table(), {}},
      {"fractional version", with_version(2.5), true, "CommandOrControl+Enter", legacy_table(), {}},
      {"current version", with_version(2), true, "CommandOrControl+Alt+Enter", std::nullopt, {}},
      {"version beyond u32 skips, then fails", with_version(4294967296u), false},
      {"toggle would duplicate quick_help",
       {{"global_shortcuts", legacy_table("CommandOrControl+Enter")}},
       true,
       "CommandOrControl+Alt+Enter",
       legacy_table("CommandOrControl+Enter"),
       "shortcut_duplicate"},
      {"existing backup kept",
       {{"global_shortcuts", legacy_table()}, {"global_shortcuts_backup", {{"kept", true}}}},
       true,
       "CommandOrControl+Enter",
       Json{{"kept", true}},
       {}},
      {"legacy text in other case is not moved",
       {{"global_shortcuts", {{"toggle_overlay", {{"accelerator", "commandorcontrol+alt+enter"}}}}}},
       true,
       "commandorcontrol+alt+enter",
       Json{{"toggle_overlay", {{"accelerator", "commandorcontrol+alt+enter"}}}},
       {}},
      {"no table: defaults, no backup", Json::object(), true, "CommandOrControl+Enter", std::nullopt, {}},
      {"unreadable table is backed up and fails the reading", {{"global_shortcuts", 5}}, false},
  };
  for (const auto& c : cases) {
    // Going through text runs the same stages as a file would: migration, decoding and
    // normalisation.
    auto read = parse_quick_settings(c.document.dump());
    if (!c.reads) {
      EXPECT_FALSE(read.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    // In the collision row the move would give two actions `CommandOrControl+Enter`, so the toggle
    // keeps its old value and the warning records why.
    EXPECT_EQ(read->global_shortcuts.toggle_overlay.accelerator, c.toggle) << c.name;
    // The backup is the table as it was before the move. A backup already in the document wins, so
    // the oldest table is not lost.
    EXPECT_EQ(read->global_shortcuts_backup, c.backup) << c.name;
    EXPECT_EQ(read->shortcut_migration_warning, c.warning) << c.name;
    // Rows that were migrated and the row that was already current end at the same version.
    EXPECT_EQ(read->global_shortcuts_schema_version, 2u) << c.name;
  }
}

TEST(QuickSettingsMigrationTest, RewritesTheWholeTableAndDropsStrayKeys) {
  // There are stray keys at two levels, inside a binding and beside the bindings. The step is
  // called on the document itself because a decoded record could not show whether they were
  // dropped.
  Json doc = {{"global_shortcuts", {{"quick_help", {{"accelerator", "Alt+KeyH"}, {"extra", 1}}}, {"bogus", 1}}}};
  migrate_shortcut_schema(doc);
  // The table is written out in full: bindings the document lacked are filled from the defaults,
  // and `quick_help` keeps its own value.
  auto expected = records::default_global_shortcuts();
  expected.quick_help.accelerator = "Alt+KeyH";
  EXPECT_EQ(doc["global_shortcuts"], records::serialize_global_shortcuts(expected));
  EXPECT_EQ(doc["global_shortcuts_backup"]["bogus"], 1) << "the backup is verbatim";
  EXPECT_EQ(doc["global_shortcuts_schema_version"], 2);
  EXPECT_FALSE(doc.contains("shortcut_migration_warning"));
}

TEST(QuickSettingsMigrationTest, DocumentsWithoutTableOrWithTheOldDefaultInOtherCase) {
  // No table is added here; the default shortcuts come later, when the absent key is decoded.
  Json empty = Json::object();
  migrate_shortcut_schema(empty);
  EXPECT_EQ(empty, (Json{{"global_shortcuts_schema_version", 2}})) << "only the version is gained";

  // The toggle is left alone because its text is not exactly the old default, and an unmoved
  // toggle is not a failure, so there is no warning.
  Json other_case = {{"global_shortcuts", {{"toggle_overlay", {{"accelerator", "COMMANDORCONTROL+ALT+ENTER"}}}}}};
  migrate_shortcut_schema(other_case);
  EXPECT_EQ(other_case["global_shortcuts"]["toggle_overlay"]["accelerator"], "COMMANDORCONTROL+ALT+ENTER");
  EXPECT_FALSE(other_case.contains("shortcut_migration_warning"));
}

TEST(QuickSettingsMigrationTest, ATableWithADuplicateKeyFailsTheReading) {
  // The documents are raw text because a JSON object built in code cannot hold the same key twice.
  // The repeats sit at two levels: a binding named twice, then an accelerator given twice within
  // one binding.
  for (const char* text : {R"({"global_shortcuts":{"quick_help":{"accelerator":"Alt+KeyA"},"quick_help":{"accelerator":"Alt+KeyB"}}})",
                           R"({"global_shortcuts":{"quick_help":{"accelerator":"Alt+KeyA","accelerator":"Alt+KeyB"}}})"}) {
    auto read = parse_quick_settings(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().find("duplicate field"), std::string::npos) << read.error();
  }
  // Equal keys elsewhere in the record are the reader's usual business.
  EXPECT_TRUE(parse_quick_settings(R"({"smart":true,"smart":false,"global_shortcuts":{"quick_help":{"accelerator":"Alt+KeyA"}}})").ok());
}

TEST(QuickSettingsMigrationTest, ReplacesAnEarlierWarningOnlyWhenItFails) {
  // `quick_help` already has the text the toggle would move to, so the migration reports a
  // duplicate, and that replaces the earlier warning.
  Json doc = {{"global_shortcuts", legacy_table("CommandOrControl+Enter")}, {"shortcut_migration_warning", "older"}};
  migrate_shortcut_schema(doc);
  EXPECT_EQ(doc["shortcut_migration_warning"], "shortcut_duplicate");
}

// ---- normalisation -------------------------------------------------------------

TEST(QuickSettingsNormalizeTest, OldLocalePolicyResetsLanguagesWithoutWarning) {
  testing::clear_logged_lines();
  // Version 1 is below the current 2, so the languages are reset as a group. `de` is a supported
  // value and is still replaced: the reason is the age of the policy, not the value.
  auto read = parse_quick_settings(
      R"({"ui_locale_policy_version": 1, "ui_locale": "de", "ui_locale_initialized": false, "ui_locale_pending_sync": true,
          "stt_language_hints": ["de"], "output_locale": "de"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->ui_locale, "en");
  // The reset marks the locale as initialised and cancels the pending sync, so the new `en` counts
  // as settled.
  EXPECT_TRUE(read->ui_locale_initialized);
  EXPECT_FALSE(read->ui_locale_pending_sync);
  EXPECT_EQ(read->stt_language_hints, std::vector<std::string>{"en"});
  EXPECT_EQ(read->output_locale, "en");
  EXPECT_EQ(read->ui_locale_policy_version, 2);
  // A reset by policy is expected, so it is silent; the warnings are for bad values in a current
  // record.
  EXPECT_EQ(testing::logged_lines().size(), 0u);
}

TEST(QuickSettingsNormalizeTest, ReplacesEachInvalidValueOnceAndIsIdempotent) {
  struct Case {
    std::string name;
    std::function<void(QuickSettings&)> change;
    std::function<void(const QuickSettings&)> check;
    std::vector<std::string_view> warnings;
  };
  // The list of supported codes is itself the longest valid list, as it names each code once.
  const std::vector<std::string> all_codes(SUPPORTED_STT_LANGUAGES.begin(), SUPPORTED_STT_LANGUAGES.end());
  // The extra `en` repeats a code already in the list, so the list is both too long and not
  // unique. It is replaced by `en` alone, not cut back to sixty.
  auto sixty_one = all_codes;
  sixty_one.push_back("en");
  const std::vector<Case> cases = {
      {"valid record", [](QuickSettings&) {}, [](const QuickSettings&) {}, {}},
      {"unknown UI locale",
       [](QuickSettings& s) {
         s.ui_locale = "xx";
         s.ui_locale_pending_sync = true;
       },
       [](const QuickSettings& s) {
         // A bad value differs from a policy reset here: the locale falls back to `en` in both,
         // but now it is marked as not initialised.
         EXPECT_EQ(s.ui_locale, "en");
         EXPECT_FALSE(s.ui_locale_initialized);
         EXPECT_FALSE(s.ui_locale_pending_sync);
       },
       {kInvalidUiLocale}},
      {"tags are case-sensitive", [](QuickSettings& s) { s.ui_locale = "pt-br"; },
       [](const QuickSettings& s) { EXPECT_EQ(s.ui_locale, "en"); }, {kInvalidUiLocale}},
      {"upper-case ru", [](QuickSettings& s) { s.ui_locale = "RU"; }, [](const QuickSettings& s) { EXPECT_EQ(s.ui_locale, "en"); },
       {kInvalidUiLocale}},
      {"pt-BR kept", [](QuickSettings& s) { s.ui_locale = "pt-BR"; }, [](const QuickSettings& s) { EXPECT_EQ(s.ui_locale, "pt-BR"); }, {}},
      {"language twice", [](QuickSettings& s) { s.stt_language_hints = {"en", "en"}; },
       [](const QuickSettings& s) { EXPECT_EQ(s.stt_language_hints, std::vector<std::string>{"en"}); }, {kInvalidLanguages}},
      {"no language", [](QuickSettings& s) { s.stt_language_hints = {}; }, [](const QuickSettings&) {}, {kInvalidLanguages}},
      {"upper-case code", [](QuickSettings& s) { s.stt_language_hints = {"de", "EN"}; }, [](const QuickSettings&) {},
       {kInvalidLanguages}},
      {"region suffix", [](QuickSettings& s) { s.stt_language_hints = {"en-US"}; }, [](const QuickSettings&) {}, {kInvalidLanguages}},
      {"all sixty kept", [&](QuickSettings& s) { s.stt_language_hints = all_codes; },
       [&](const QuickSettings& s) { EXPECT_EQ(s.stt_language_hints, all_codes); }, {}},
      {"sixty-one", [&](QuickSettings& s) { s.stt_language_hints = sixty_one; },
       [](const QuickSettings& s) { EXPECT_EQ(s.stt_language_hints, std::vector<std::string>{"en"}); }, {kInvalidLanguages}},
      {"unknown answer locale", [](QuickSettings& s) { s.output_locale = "EN"; },
       [](const QuickSettings& s) { EXPECT_EQ(s.output_locale, "en"); }, {kInvalidOutputLocale}},
      {"everything invalid at once",
       [](QuickSettings& s) {
         // The three language fields are judged independently, so one run logs three warnings. The
         // theme and export folder pass through unchanged, which means this step cannot be relied
         // on to check them.
         s.ui_locale = "";
         s.stt_language_hints = {"xx"};
         s.output_locale = "en-XA";
         s.theme = "neon";
         s.markdown_export_dir = "../anywhere";
       },
       [](const QuickSettings& s) {
         EXPECT_EQ(s.theme, "neon") << "not checked here";
         EXPECT_EQ(s.markdown_export_dir, "../anywhere") << "not checked here";
       },
       {kInvalidUiLocale, kInvalidLanguages, kInvalidOutputLocale}},
  };
  for (const auto& c : cases) {
    // Starting from the defaults, which are valid, ties a warning to the change made by the row.
    auto record = default_quick_settings();
    c.change(record);
    testing::clear_logged_lines();
    const auto once = normalize_quick_settings(record);
    c.check(once);
    for (auto warning : {kInvalidUiLocale, kInvalidLanguages, kInvalidOutputLocale}) {
      // All three texts are counted for each row, so a warning that should not be there fails the
      // test as well as a missing one.
      const bool expected = std::find(c.warnings.begin(), c.warnings.end(), warning) != c.warnings.end();
      EXPECT_EQ(count_logged(warning), expected ? 1u : 0u) << c.name << ": " << warning;
    }
    for (const auto& line : testing::logged_lines()) {
      EXPECT_EQ(line.level, log::Level::Warn) << c.name;
      EXPECT_EQ(line.target, "briva_assistant_lib::quick_settings") << c.name;
    }
    // Clearing again separates the two runs, or the warnings of the first would be counted against
    // the second.
    testing::clear_logged_lines();
    // Replacements have to be valid values themselves. If a fallback were not accepted, each later
    // read would change the record and log again.
    EXPECT_EQ(normalize_quick_settings(once), once) << c.name;
    EXPECT_EQ(testing::logged_lines().size(), 0u) << c.name << ": a second run changes nothing";
  }
}

TEST(QuickSettingsNormalizeTest, LanguageListRules) {
  // A valid list has at least one code, no repeats, and exact lower-case codes without spaces or a
  // region. Order is free: `cy`, `af`, `ru` passes although it is not sorted.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"en"}, true},   {{"cy", "af", "ru"}, true}, {{}, false},         {{"en", "de", "en"}, false},
      {{"En"}, false},  {{" en"}, false},           {{"en-GB"}, false}, {{"xx"}, false},
  };
  for (const auto& [hints, ok] : cases) EXPECT_EQ(is_supported_stt_language_list(hints), ok) << ::testing::PrintToString(hints);
}

// ---- JSON form -------------------------------------------------------------------

TEST(QuickSettingsJsonTest, OptionalKeysOnlyWhenPresent) {
  auto record = default_quick_settings();
  // Absent optional keys are left out and not written as null, which gives 20 keys here and 22
  // once both are set.
  EXPECT_EQ(quick_settings_to_json(record).size(), 20u);
  record.global_shortcuts_backup = Json::array({1, 2});
  record.shortcut_migration_warning = "shortcut_duplicate";
  const auto json = quick_settings_to_json(record);
  EXPECT_EQ(json.size(), 22u);
  // Key order is part of the form: the array form of a record and the golden files both depend on
  // it.
  EXPECT_EQ(std::prev(json.end()).key(), "shortcut_migration_warning");
  EXPECT_EQ(decode_quick_settings(json).value(), record) << "the form reads back";
}

TEST(QuickSettingsJsonTest, PrettyFormIsTheGoldenFile) {
  // The file test compares what it wrote with this same golden file, so the serializer and the
  // stored file have to agree byte for byte.
  auto record = default_quick_settings();
  record.ui_locale = "de";
  auto text = serialize_quick_settings_pretty(record);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, golden("quick_settings_de.json"));
}

TEST(QuickSettingsJsonTest, PrettyFormWithEveryKindOfValue) {
  auto record = default_quick_settings();
  record.smart = true;
  // Quotes and a backslash need escaping, and the Cyrillic letters take several bytes each. The
  // next field adds a line break, a tab and a control character.
  record.mic_name = "Микрофон \"USB\"\\1";
  record.user_mode = "line\nnext\t\x01";
  record.stt_language_hints = {"ru", "en"};
  record.global_shortcuts.quick_help.accelerator = "Alt+KeyH";
  // The backup is free-form JSON and is written as it stands, including an empty array and a
  // fraction that no shortcut table would hold.
  record.global_shortcuts_backup = Json{{"quick_help", Json::array()}, {"n", 2.5}};
  record.shortcut_migration_warning = "shortcut_duplicate";
  auto text = serialize_quick_settings_pretty(record);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, golden("quick_settings_full.json"));
  EXPECT_EQ(serialize_quick_settings(record), quick_settings_to_json(record).dump()) << "compact form";
  // `user_mode` contains a real line break, so this also shows that it was escaped and the compact
  // form stays on one line.
  EXPECT_EQ(serialize_quick_settings(record).find('\n'), std::string::npos);
}

TEST(QuickSettingsJsonTest, TextThatIsNotUtf8CannotBeWritten) {
  auto record = default_quick_settings();
  // A lone 0xFF byte is not valid UTF-8. The pretty form returns an error result for it, so a
  // caller can stop before writing anything.
  record.mic_name = "\xff";
  auto text = serialize_quick_settings_pretty(record);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
}

}  // namespace
}  // namespace briva::settings
