// The nine catalogue files: one key set, the same placeholders in every
// translation of an entry, the stored form, the compiled-in copy, and every
// Russian text the back end translates.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "settings/embedded_catalogs.hpp"
#include "support/test_paths.hpp"

namespace briva::settings {
namespace {

namespace fs = std::filesystem;

// The order matters: the embedded catalogues are compared with this list index by index, so a new
// language must be added at the same place in both. "ru" has to stay in the list because the
// checks look it up with at(), which throws when the tag is absent.
const std::vector<std::string> kTags = {"ru", "en", "es", "pt-BR", "de", "fr", "ja", "it", "ko"};

// Binary mode keeps the bytes exactly as stored, which the stored-form and embedded-copy tests
// compare. A file that can't be opened gives an empty string here; the JSON parser then throws on
// it, so a lost catalogue still fails the test.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path catalog_path(const std::string& tag) { return fs::path(briva::test::source_dir()) / "ui" / "src" / "locales" / (tag + ".json"); }

using Catalog = std::map<std::string, std::string>;

// The named placeholders ("{used}") of a text, sorted.
std::vector<std::string> placeholders(const std::string& text) {
  // A name starts with a letter or underscore, so "{0}" and "{}" are not counted as placeholders.
  // The expression is static to be compiled once rather than for each text.
  static const RE2 kPlaceholder(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
  std::vector<std::string> names;
  // FindAndConsume moves this view past each match, which is what ends the loop. The view points
  // into the argument and copies nothing.
  re2::StringPiece rest(text);
  std::string name;
  while (RE2::FindAndConsume(&rest, kPlaceholder, &name)) names.push_back(name);
  // Translations may reorder placeholders, so both sides are compared sorted: "{used} из {limit}"
  // and "{limit} von {used}" both give limit, used. Repeats are kept, so using a name twice where
  // the source has it once counts as a change.
  std::sort(names.begin(), names.end());
  return names;
}

// Every way the catalogues disagree with the Russian one, as readable lines.
std::vector<std::string> catalog_problems(const std::map<std::string, Catalog>& catalogs) {
  // The order of the lines is fixed, and the test below relies on it: first the Russian
  // self-mapping, then the tags in map order, "de" before "en". Within a tag, extra keys and
  // changed placeholders come before missing keys.
  std::vector<std::string> problems;
  const auto& ru = catalogs.at("ru");
  for (const auto& [source, text] : ru)
    if (text != source) problems.push_back("ru does not map \"" + source + "\" to itself");
  for (const auto& [tag, catalog] : catalogs) {
    for (const auto& [source, text] : catalog) {
      // An extra key is reported once and its placeholders are not looked at, since there is no
      // Russian entry to hold them against.
      if (!ru.count(source)) problems.push_back(tag + " has an extra key \"" + source + "\"");
      else if (placeholders(text) != placeholders(source)) problems.push_back(tag + " changes the placeholders of \"" + source + "\"");
    }
    for (const auto& [source, text] : ru)
      if (!catalog.count(source)) problems.push_back(tag + " lacks \"" + source + "\"");
  }
  return problems;
}

std::map<std::string, Catalog> read_catalogs() {
  std::map<std::string, Catalog> catalogs;
  for (const auto& tag : kTags) {
    // Both steps throw on bad input: parse on malformed JSON, get on a value that is not a string.
    // Nested objects are therefore refused as well.
    auto parsed = nlohmann::json::parse(read_text(catalog_path(tag)));
    catalogs[tag] = parsed.get<Catalog>();
  }
  return catalogs;
}

TEST(CatalogFilesTest, OneKeySetAndTheSamePlaceholders) {
  const auto catalogs = read_catalogs();
  // Comparing with an empty list, instead of asking whether the result is empty, makes a failure
  // print the problems themselves.
  EXPECT_EQ(catalog_problems(catalogs), std::vector<std::string>{});
  EXPECT_EQ(catalogs.at("pt-BR").at("Настройки"), "Configurações");
  for (const auto& [tag, catalog] : catalogs) EXPECT_EQ(catalog.at("Brivaneth"), "Brivaneth") << tag;
}

// Plants one mistake of each kind and two that must pass. "Нет!" differs from its key, "de" has no
// "Да", "en" turns limit into max and adds "Лишнее". The swapped order in the German text and the
// missing Russian "Лишнее" must produce no further lines.
TEST(CatalogFilesTest, TheCheckFindsEachKindOfMistake) {
  std::map<std::string, Catalog> catalogs = {
      {"ru", {{"{used} из {limit}", "{used} из {limit}"}, {"Да", "Да"}, {"Нет", "Нет!"}}},
      {"en", {{"{used} из {limit}", "{used} of {max}"}, {"Да", "Yes"}, {"Нет", "No"}, {"Лишнее", "Extra"}}},
      {"de", {{"{used} из {limit}", "{limit} von {used}"}, {"Нет", "Nein"}}},
  };
  EXPECT_EQ(catalog_problems(catalogs), (std::vector<std::string>{
                                            "ru does not map \"Нет\" to itself",
                                            "de lacks \"Да\"",
                                            "en changes the placeholders of \"{used} из {limit}\"",
                                            "en has an extra key \"Лишнее\"",
                                        }));
}

TEST(CatalogFilesTest, StoredFormIsSortedPrettyWithAFinalNewline) {
  for (const auto& tag : kTags) {
    const auto text = read_text(catalog_path(tag));
    // nlohmann's object keeps keys in byte order, which for UTF-8 is code-point order.
    const auto canonical = nlohmann::json::parse(text).dump(2, ' ', false) + "\n";
    // A byte comparison, so a different indent, a Cyrillic letter written as an escape, keys out
    // of order, a repeated key or a missing final newline all fail. The false passed to dump is
    // what leaves non-ASCII text unescaped.
    EXPECT_EQ(text, canonical) << tag;
  }
}

TEST(CatalogFilesTest, TheProgramCarriesTheCurrentFilesInBuildOrder) {
  const auto embedded = embedded_native_catalogs();
  // Must be an ASSERT: the loop below indexes both lists by the same number and would run past a
  // shorter embedded list.
  ASSERT_EQ(embedded.size(), kTags.size());
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    EXPECT_EQ(embedded[i].locale, kTags[i]);
    EXPECT_EQ(embedded[i].text, read_text(catalog_path(kTags[i]))) << kTags[i];
  }
}

// ---- the source texts the back end translates ---------------------------------------

constexpr std::string_view kTranslators[] = {"translate_native_text", "ui_text", "text_in_stored_locale"};

// The cast is needed because isalnum has undefined behaviour for negative values, which the bytes
// of UTF-8 text are where char is signed.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool has_cyrillic(const std::string& text) {
  // In UTF-8 the lead bytes D0 and D1 cover U+0400 to U+047F, which includes the whole Russian
  // alphabet. Neither can be a continuation byte, so other scripts don't match by accident.
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\xD0' || c == '\xD1'; });
}

// The Russian string literals inside each call of a translation function
// (adjacent literals joined, common escapes undone).
std::vector<std::string> translated_russian_texts(std::string_view source) {
  std::vector<std::string> found;
  // The outer loop runs over the function names, so results are grouped by translator and not by
  // position in the source.
  for (auto name : kTranslators) {
    for (std::size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
      // Together with the check after the name, this accepts whole identifiers only: "my_ui_text"
      // is skipped here, a longer name that begins with "ui_text" below.
      if (at > 0 && identifier_char(source[at - 1])) continue;
      std::size_t pos = at + name.size();
      if (pos < source.size() && identifier_char(source[pos])) continue;
      while (pos < source.size() && std::isspace(static_cast<unsigned char>(source[pos]))) ++pos;
      if (pos >= source.size() || source[pos] != '(') continue;
      // The scan starts on the opening bracket itself, so depth becomes 1 at once and returns to 0
      // at the bracket that closes the call. Literals in nested calls such as std::string("...")
      // are thus still collected.
      int depth = 0;
      std::string literal;
      bool in_literal_run = false;
      // Ends a run of adjacent literals. A text without Cyrillic, such as "Brivaneth", is dropped.
      const auto flush = [&] {
        if (in_literal_run && has_cyrillic(literal)) found.push_back(literal);
        literal.clear();
        in_literal_run = false;
      };
      for (; pos < source.size(); ++pos) {
        const char c = source[pos];
        if (c == '"') {
          // Leaves pos on the closing quote, which the outer loop then steps over. Brackets inside
          // a literal are consumed here and never reach the depth count.
          for (++pos; pos < source.size() && source[pos] != '"'; ++pos) {
            if (source[pos] == '\\' && pos + 1 < source.size()) {
              const char escaped = source[++pos];
              literal += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
              literal += source[pos];
            }
          }
          in_literal_run = true;
          continue;
        }
        // Whitespace does not end a run, so literals split over several lines are joined as the
        // compiler joins them.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        flush();
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
      }
      // Needed when the source ends before the call is closed; at a closing bracket the run has
      // already been flushed.
      flush();
    }
  }
  return found;
}

TEST(CatalogSourceScanTest, FindsTheLiteralsOfEachCall) {
  const std::string source = R"CPP(
    auto a = ui_text(app, "Открыть");
    auto b = settings::translate_native_text(locale,
                                             "Начать "
                                             "встречу");
    auto c = text_in_stored_locale(app, recording ? "Запись \"идёт\"" : "Brivaneth");
    auto d = my_ui_text(app, "Не перевод");
    log::info("Не перевод", {{"field", ui_text(app, std::string("Вложенный"))}});
    std::string ui_text(const shell::App& app, const std::string& source);
  )CPP";
  // "Начать встречу" comes first although "Открыть" stands earlier, because of the grouping by
  // function name. The declaration at the end of the sample adds nothing, as it holds no literals.
  EXPECT_EQ(translated_russian_texts(source),
            (std::vector<std::string>{"Начать встречу", "Открыть", "Вложенный", "Запись \"идёт\""}));
}

TEST(CatalogSourceScanTest, EveryTranslatedTextOfTheBackEndIsInTheCatalogues) {
  const auto catalogs = read_catalogs();
  const auto& ru = catalogs.at("ru");
  std::set<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(briva::test::source_dir()) / "src")) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    for (auto& text : translated_russian_texts(read_text(entry.path()))) {
      // Looking in the Russian catalogue is enough, because the key-set test above requires the
      // other languages to have the same keys.
      EXPECT_TRUE(ru.count(text)) << "\"" << text << "\" in " << entry.path() << " is missing from the catalogues";
      texts.insert(std::move(text));
    }
  }
  // The scan must see the texts it exists for.
  for (const char* expected : {"Открыть", "Начать встречу", "Вернуться во встречу", "Настройки", "Выход", "Brivaneth: идёт запись"})
    EXPECT_TRUE(texts.count(expected)) << expected;
}

}  // namespace
}  // namespace briva::settings
