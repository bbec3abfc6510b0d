#pragma once
// Translation of the back end's own texts (window titles, tray labels and
// tooltip, the sign-in result page) from their Russian source into the UI
// language, through the nine catalogues compiled into the program. The
// same catalogues are the UI's, entry for entry.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace briva::settings {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using NativeCatalog = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using NativeCatalogs = std::unordered_map<std::string, NativeCatalog, TextHash, std::equal_to<>>;

// The source text in the locale's catalogue, else in English, else the
// source text unchanged. Locale tags match exactly ("pt-br" is not
// "pt-BR"); an unknown or empty tag counts as "en". Never fails.
std::string translate_native_text(std::string_view locale, std::string_view source);

// The tag itself when a catalogue exists for it, otherwise "en".
std::string native_catalog_locale(std::string_view locale);

// The catalogue map, built on first use exactly once (concurrent first
// callers wait for that one build) and never changed afterwards. An
// embedded catalogue that does not parse stops the program.
const NativeCatalogs& build_native_catalogs();

// Parses one catalogue (a JSON object of strings, nothing after it) and
// puts it under its tag, replacing an earlier one.
Status parse_native_catalog(NativeCatalogs& catalogs, std::string_view locale, std::string_view text);

}  // namespace briva::settings
