#pragma once
// The built-in configuration record: product identity, the overlay window
// entry, the security policy and the plugin settings.
#include <string>
#include <string_view>

#include "platform/shell/app.hpp"

namespace briva::config {

inline constexpr std::string_view kProductName = "Brivaneth";
inline constexpr std::string_view kExecutableName = "briva-assistant";
inline constexpr std::string_view kVersion = "0.1.620";
inline constexpr std::string_view kIdentifier = "com.brivaneth.briva-assistant";
inline constexpr std::string_view kSecurityPolicy = "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// The overlay window `main` as the record describes it.
shell::WindowConfig main_window_entry();

// The URL pattern the shell-open plugin admits (anchored at both ends).
std::string shell_open_pattern();

// Builds the application context around the page source.
shell::Context app_context(std::function<shell::PageResponse(const shell::PageRequest&)> pages);

}  // namespace briva::config
