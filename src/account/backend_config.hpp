#pragma once
// Where the backend is and which application secret identifies the program.
// Each call reads the environment again.
#include <optional>
#include <string>

namespace briva::account {

// BRIVA_ASSISTANT_BACKEND_URL, else ZAVREN_BACKEND_URL (trimmed, first
// non-empty wins), else the build's default.
std::string backend_base_url();

// BRIVA_ASSISTANT_APP_SECRET, else ZAVREN_APP_SECRET, else the build's
// default; none when that is empty. Never logged.
std::optional<std::string> app_secret();

// The base URL without trailing "/" characters, followed by `path`.
std::string backend_url(const std::string& base, const std::string& path);

}  // namespace briva::account
