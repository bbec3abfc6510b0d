/*
 * Translates native texts by looking up the source text itself as the key in a per-locale
 * catalogue. The catalogues are parsed from embedded JSON on first use and then shared read-only
 * for the rest of the run. A broken embedded catalogue aborts the program, so lookups have no
 * error to handle.
 */
#include "settings/native_localization.hpp"

#include <cstdio>
#include <cstdlib>

#include "logging/log.hpp"
#include "settings/embedded_catalogs.hpp"
#include "settings/json_text.hpp"

namespace briva::settings {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::native_localization";
constexpr std::string_view kFallbackLocale = "en";

[[noreturn]] void stop_on_broken_catalog(std::string_view locale, const std::string& error) {
  log::error(kTarget, "native localization: embedded catalog is broken", {{"locale", std::string(locale)}, {"error", error}});
  // abort does not promise to flush stdio buffers, so pending output is written out explicitly.
  std::fflush(stdout);
  std::fprintf(stderr, "checked localization catalog must be valid JSON\n");
  std::fflush(stderr);
  std::abort();
}

// The pointer refers into the map, so it is good only while that entry exists; the shared
// catalogues are const once built. Null means the locale is unknown.
const NativeCatalog* find_catalog(const NativeCatalogs& catalogs, std::string_view locale) {
  auto found = catalogs.find(locale);
  return found == catalogs.end() ? nullptr : &found->second;
}

}  // namespace

Status parse_native_catalog(NativeCatalogs& catalogs, std::string_view locale, std::string_view text) {
  // A sorted map parses large objects without the ordered form's linear lookups.
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return err(json_error_text(e));
  }
  if (!parsed.is_object()) return err("invalid type: " + describe_json_value(parsed) + ", expected a map");
  // Filled separately and stored only when complete, so a bad entry leaves `catalogs` unchanged.
  // An earlier catalogue for the same locale is replaced.
  NativeCatalog catalog;
  for (const auto& [source, translation] : parsed.items()) {
    if (!translation.is_string())
      return err("invalid type: " + describe_json_value(translation) + ", expected a string (key `" + source + "`)");
    catalog.insert_or_assign(source, translation.get<std::string>());
  }
  catalogs.insert_or_assign(std::string(locale), std::move(catalog));
  return {};
}

const NativeCatalogs& build_native_catalogs() {
  // A function-local static: concurrent first callers wait for this one build.
  static const NativeCatalogs catalogs = [] {
    NativeCatalogs built;
    std::uint64_t entries = 0;
    for (const auto& embedded : embedded_native_catalogs()) {
      if (auto parsed = parse_native_catalog(built, embedded.locale, embedded.text); !parsed)
        stop_on_broken_catalog(embedded.locale, parsed.error());
      // `at` finds the entry because the successful parse just stored it under this locale.
      entries += built.at(std::string(embedded.locale)).size();
    }
    log::debug(kTarget, "native localization: catalogs built",
               {{"locales", static_cast<std::uint64_t>(built.size())}, {"entries", entries}});
    return built;
  }();
  return catalogs;
}

// Locales are matched whole, with no shortening of a regional tag to its language; an unmatched
// one gives "en".
std::string native_catalog_locale(std::string_view locale) {
  if (find_catalog(build_native_catalogs(), locale)) return std::string(locale);
  return std::string(kFallbackLocale);
}

// Tries the locale's catalogue, then English, then returns the source text unchanged, so a missing
// translation still yields readable text.
std::string translate_native_text(std::string_view locale, std::string_view source) {
  const auto& catalogs = build_native_catalogs();
  const NativeCatalog* catalog = find_catalog(catalogs, locale);
  if (!catalog) catalog = find_catalog(catalogs, kFallbackLocale);
  if (catalog) {
    // Presence decides, not content: an empty translation is returned as it is.
    if (auto found = catalog->find(source); found != catalog->end()) return found->second;
  }
  // Matters when the locale has a catalogue that lacks this text; for an unknown locale it repeats
  // the English lookup with the same outcome.
  if (const NativeCatalog* english = find_catalog(catalogs, kFallbackLocale)) {
    if (auto found = english->find(source); found != english->end()) return found->second;
  }
  return std::string(source);
}

}  // namespace briva::settings
