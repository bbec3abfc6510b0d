/*
 * Checks the translation of native texts such as tray labels. A lookup picks a catalogue by exact
 * locale tag, with English for an unknown one, and then finds the whole Russian source text in it;
 * a text that is not found comes back as it was. The parser is tested on maps owned by the test,
 * while lookups share one map that is built on first use. The last test runs in a child process to
 * watch that first build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "log_capture.hpp"
#include "settings/native_localization.hpp"

namespace briva::settings {
namespace {

TEST(NativeLocalizationTest, Lookups) {
  struct Case {
    std::string locale;
    std::string source;
    std::string expected;
  };
  // Two fallbacks are mixed here: an unknown tag such as "pt-br" or "EN" falls back to English,
  // while an unknown text returns the source itself. " Открыть" therefore keeps its leading space
  // in the result.
  const std::vector<Case> cases = {
      {"pt-BR", "Настройки", "Configurações"},
      {"pt-br", "Настройки", "Settings"},  // tags are case-sensitive
      {"en-XA", "Открыть", "Open"},
      {"", "Выход", "Exit"},
      {"EN", "Выход", "Exit"},
      {"ru", "Начать встречу", "Начать встречу"},
      {"ja", "Настройки", "設定"},
      {"ko", "Brivaneth", "Brivaneth"},
      {"de", "Brivaneth", "Brivaneth"},
      {"en", "Brivaneth: идёт запись", "Brivaneth — recording in progress"},
      {"de", "Brivaneth: идёт запись", "Brivaneth – Aufnahme läuft"},
      // Whole-text matches only: no trimming, no case folding.
      {"en", " Открыть", " Открыть"},
      {"en", "открыть", "открыть"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_native_text(c.locale, c.source), c.expected) << c.locale << " / " << c.source;
}

TEST(NativeLocalizationTest, TellingRowsInEnglishAndGerman) {
  const std::vector<std::array<std::string, 3>> rows = {
      {"Открыть", "Open", "Öffnen"},
      {"Начать встречу", "Start meeting", "Meeting starten"},
      {"Вернуться во встречу", "Return to meeting", "Zurück zum Meeting"},
      {"Настройки", "Settings", "Einstellungen"},
      {"Выход", "Exit", "Beenden"},
      {"(пусто)", "(empty)", "(leer)"},
  };
  for (const auto& [source, english, german] : rows) {
    EXPECT_EQ(translate_native_text("en", source), english);
    EXPECT_EQ(translate_native_text("de", source), german);
  }
}

TEST(NativeLocalizationTest, UnknownTextComesBackUnchangedInEveryLocale) {
  const std::string unknown = "Этого текста нет ни в одном каталоге {name}";
  for (const char* locale : {"ru", "en", "es", "pt-BR", "de", "fr", "ja", "it", "ko", "xx", ""})
    EXPECT_EQ(translate_native_text(locale, unknown), unknown) << locale;
}

TEST(NativeLocalizationTest, CatalogLocale) {
  EXPECT_EQ(native_catalog_locale("ko"), "ko");
  EXPECT_EQ(native_catalog_locale("pt-BR"), "pt-BR");
  EXPECT_EQ(native_catalog_locale("pt-br"), "en");
  EXPECT_EQ(native_catalog_locale(""), "en");
  EXPECT_EQ(native_catalog_locale("en-XA"), "en");
  EXPECT_EQ(build_native_catalogs().size(), 9u);
}

TEST(NativeLocalizationTest, ParsingOneCatalog) {
  NativeCatalogs catalogs;
  ASSERT_TRUE(parse_native_catalog(catalogs, "xx", R"({"Да": "Yes"})").ok());
  EXPECT_EQ(catalogs.at("xx").at("Да"), "Yes");
  // Parsing again under the same tag must not merge: afterwards "xx" holds "Нет" and no longer
  // "Да".
  ASSERT_TRUE(parse_native_catalog(catalogs, "xx", R"({"Нет": "No"})").ok());
  EXPECT_EQ(catalogs.at("xx").count("Да"), 0u) << "a second catalogue under a tag replaces the first";
  // In order: text after the closing brace, a value that is not a string, an array at the top
  // level, and an object cut short.
  for (std::string_view broken : {R"({"Да": "Yes"} x)", R"({"Да": 1})", R"(["Да"])", "{"}) {
    // A new map for each input shows that a failed parse adds not even an empty entry for the tag.
    NativeCatalogs untouched;
    EXPECT_FALSE(parse_native_catalog(untouched, "xx", broken).ok()) << broken;
    EXPECT_TRUE(untouched.empty()) << broken;
  }
}

// Runs in a fresh copy of the program, so the map is not built yet.
TEST(NativeLocalizationDeathTest, ConcurrentFirstUseBuildsOnce) {
  // This style starts the program anew for the child. The default style only forks, and the child
  // would inherit a map already built by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Eight threads ask for the same text at once, each writing to its own slot of a vector that is
  // not resized, so the results need no lock. The child exits with 0 only if one build line was
  // logged and all eight answers are right. The counts go to stderr, where the expected pattern is
  // matched and a failure shows what was seen.
  EXPECT_EXIT(
      {
        testing::clear_logged_lines();
        std::vector<std::string> results(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
          threads.emplace_back([&results, i] { results[i] = translate_native_text("de", "Настройки"); });
        for (auto& t : threads) t.join();
        bool same = std::all_of(results.begin(), results.end(), [](const std::string& r) { return r == "Einstellungen"; });
        const auto builds = testing::count_logged("native localization: catalogs built");
        std::fprintf(stderr, "builds=%zu same=%d\n", builds, same ? 1 : 0);
        std::exit(builds == 1 && same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "builds=1 same=1");
}

}  // namespace
}  // namespace briva::settings
