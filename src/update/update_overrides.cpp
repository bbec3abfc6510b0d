/*
 * Reads two environment variables and lets them replace the updater's endpoint and key under test
 * control. The endpoint is settled first, and the key is then judged against the result.
 */
#include "update/update_overrides.hpp"

#include <algorithm>
#include <cctype>

#include "base/env.hpp"

namespace briva::update {

namespace {

std::optional<std::string> non_blank(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  auto trimmed = env::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

UpdaterOverrides updater_overrides_from_env() {
  return {non_blank(env::get("BRIVA_ASSISTANT_UPDATE_ENDPOINT")), non_blank(env::get("BRIVA_ASSISTANT_UPDATE_PUBKEY"))};
}

bool is_loopback_http_url(const std::string& url) {
  constexpr std::string_view kHttp = "http://";
  if (url.size() <= kHttp.size()) return false;
  std::string scheme = url.substr(0, kHttp.size());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The updater's own rule takes plain http only to this machine.
  return scheme == kHttp && update::check_update_url(url).ok();
}

void apply_updater_overrides(std::string& endpoint, std::string& public_key, bool test_control, const UpdaterOverrides& overrides) {
  if (!test_control) return;
  if (overrides.endpoint && is_loopback_http_url(*overrides.endpoint)) endpoint = *overrides.endpoint;
  // Looks at the endpoint as it now stands: if its override was refused, the key is replaced only
  // when the configured endpoint is itself loopback http.
  if (overrides.public_key && is_loopback_http_url(endpoint)) public_key = *overrides.public_key;
}

}  // namespace briva::update
