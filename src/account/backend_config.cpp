/*
 * Resolves the backend address, application secret and identity realm from environment variables
 * and build defaults. Values pass through unicode_env and first_usable, which drop undecodable and
 * blank ones before a default applies. The realm is stricter: its override must also pass
 * is_loopback_url.
 */
#include "account/backend_config.hpp"

#include "base/env.hpp"
#include "base/utf8_text.hpp"
#include "config/app_context.hpp"
#include "config/deployment_settings.hpp"
#include "net/url_parts.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kProtocolSuffix = "/protocol/openid-connect";

// A variable that is not valid UTF-8 counts as unset.
std::optional<std::string> unicode_env(const char* name) {
  auto value = env::get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string_view app_version() { return config::kVersion; }

std::optional<std::string> first_usable(const std::vector<std::optional<std::string>>& values) {
  for (const auto& value : values) {
    if (!value || !is_valid_utf8(*value)) continue;
    auto trimmed = trim_white_space(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::string backend_base_url() {
  // A blank first variable does not block the second: with "  " in the first and a URL in the
  // second, the second wins.
  if (auto value = first_usable({unicode_env("BRIVA_ASSISTANT_BACKEND_URL"), unicode_env("ZAVREN_BACKEND_URL")})) return *value;
  return trim_white_space(config::kDefaultBackendUrl);
}

std::optional<std::string> app_secret() {
  if (auto value = first_usable({unicode_env("BRIVA_ASSISTANT_APP_SECRET"), unicode_env("ZAVREN_APP_SECRET")})) return value;
  auto fallback = trim_white_space(config::kDefaultAppSecret);
  // A blank default becomes no value, so callers can tell an absent secret from a usable one
  // without testing for empty text.
  if (fallback.empty()) return std::nullopt;
  return fallback;
}

std::string backend_url(const std::string& base, const std::string& path) {
  auto end = base.find_last_not_of('/');
  return (end == std::string::npos ? std::string() : base.substr(0, end + 1)) + path;
}

bool is_loopback_url(std::string_view url) {
  auto parts = net::parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  // The host is compared whole after parsing, so a name that merely begins with "localhost" does
  // not match, nor does 127.0.0.2.
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

std::string loopback_override_or(const std::optional<std::string>& override_url, std::string fallback) {
  // An override that is blank or not loopback is passed over without an error, and the fallback is
  // used.
  if (auto value = first_usable({override_url}); value && is_loopback_url(*value)) return *value;
  return fallback;
}

std::string resolve_oidc_base_url(const std::optional<std::string>& override_url, std::string_view compiled) {
  return loopback_override_or(override_url, std::string(compiled));
}

std::string oidc_base_url() { return resolve_oidc_base_url(unicode_env("BRIVA_ASSISTANT_OIDC_BASE_URL"), config::kOidcBaseUrl); }

std::string identity_issuer(std::string_view oidc_base) {
  // The length test must come first: for a shorter base the unsigned subtraction would wrap and
  // substr would throw. The suffix must match at the very end, so a base with a trailing slash is
  // returned unchanged.
  if (oidc_base.size() >= kProtocolSuffix.size() && oidc_base.substr(oidc_base.size() - kProtocolSuffix.size()) == kProtocolSuffix)
    oidc_base.remove_suffix(kProtocolSuffix.size());
  return std::string(oidc_base);
}

std::string backend_url_source() {
  return unicode_env("BRIVA_ASSISTANT_BACKEND_URL") || unicode_env("ZAVREN_BACKEND_URL") ? "runtime_env" : "compile_time";
}

std::string app_secret_source_of(const std::optional<std::string>& first, const std::optional<std::string>& second,
                                 std::string_view compiled_default) {
  // Only the first variable that is set is looked at, untrimmed.
  const auto& set = first ? first : second;
  if (set && !set->empty()) return "runtime_env";
  return trim_white_space(compiled_default).empty() ? "missing" : "compile_time";
}

std::string app_secret_source() {
  return app_secret_source_of(unicode_env("BRIVA_ASSISTANT_APP_SECRET"), unicode_env("ZAVREN_APP_SECRET"), config::kDefaultAppSecret);
}

}  // namespace briva::account
