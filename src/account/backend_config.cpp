#include "account/backend_config.hpp"

#include "base/env.hpp"
#include "config/deployment_settings.hpp"

namespace briva::account {

namespace {
std::optional<std::string> first_non_empty(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    if (auto value = env::get(name)) {
      auto trimmed = env::trim(*value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}
}  // namespace

std::string backend_base_url() {
  if (auto value = first_non_empty("BRIVA_ASSISTANT_BACKEND_URL", "ZAVREN_BACKEND_URL")) return *value;
  return env::trim(config::kDefaultBackendUrl);
}

std::optional<std::string> app_secret() {
  if (auto value = first_non_empty("BRIVA_ASSISTANT_APP_SECRET", "ZAVREN_APP_SECRET")) return value;
  auto fallback = env::trim(config::kDefaultAppSecret);
  if (fallback.empty()) return std::nullopt;
  return fallback;
}

std::string backend_url(const std::string& base, const std::string& path) {
  auto end = base.find_last_not_of('/');
  return (end == std::string::npos ? std::string() : base.substr(0, end + 1)) + path;
}

}  // namespace briva::account
