#pragma once
// The nine native catalogues as compiled into the program (generated at
// build time from ui/src/locales/<tag>.json), in build order.
#include <span>
#include <string_view>

namespace briva::settings {

struct EmbeddedCatalog {
  std::string_view locale;
  std::string_view text;
};

std::span<const EmbeddedCatalog> embedded_native_catalogs();

}  // namespace briva::settings
