#pragma once
// Marks in a page's text where the page server writes a fresh nonce for each
// response. The asset packer puts the style mark into every inline style
// element; the page server replaces each mark and lists the nonces in the
// page's Content-Security-Policy.
#include <string_view>

namespace briva::config {

inline constexpr std::string_view kScriptNoncePlaceholder = "__BRIVA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRIVA_STYLE_NONCE__";

}  // namespace briva::config
