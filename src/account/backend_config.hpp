#pragma once
// Where the backend and the identity realm are, which application secret
// identifies the program, and the program's client id at the realm. Each
// call reads the environment again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace briva::account {

inline constexpr std::string_view kOAuthClientId = "briva-assistant-desktop";

// The product version sent as X-App-Version.
std::string_view app_version();

// The first value that is set, valid UTF-8 and not blank once Unicode white
// space is trimmed from both ends; that trimmed value.
std::optional<std::string> first_usable(const std::vector<std::optional<std::string>>& values);

// BRIVA_ASSISTANT_BACKEND_URL, else ZAVREN_BACKEND_URL, else the build's
// default. A trailing "/" is kept.
std::string backend_base_url();

// BRIVA_ASSISTANT_APP_SECRET, else ZAVREN_APP_SECRET, else the build's
// default; none when that is empty. Never logged.
std::optional<std::string> app_secret();

// The base URL without trailing "/" characters, followed by `path`.
std::string backend_url(const std::string& base, const std::string& path);

// The identity realm's OpenID Connect base (endpoints: base + "/token",
// "/userinfo", "/auth", "/logout"). A build setting, which
// BRIVA_ASSISTANT_OIDC_BASE_URL replaces at run time with a loopback URL
// (the local stack); a host elsewhere needs a build.
std::string oidc_base_url();
std::string resolve_oidc_base_url(const std::optional<std::string>& override_url, std::string_view compiled);

// The trimmed override when it is a loopback URL, else `fallback`.
std::string loopback_override_or(const std::optional<std::string>& override_url, std::string fallback);

// The issuer that ID tokens must name: the OpenID Connect base without its
// "/protocol/openid-connect" ending, scheme and host as configured.
std::string identity_issuer(std::string_view oidc_base);

// An http or https URL whose host is 127.0.0.1, localhost or [::1].
bool is_loopback_url(std::string_view url);

// Where the diagnostics say the values came from: "runtime_env" or
// "compile_time" (and "missing" for a secret without a default).
std::string backend_url_source();
std::string app_secret_source();
std::string app_secret_source_of(const std::optional<std::string>& first, const std::optional<std::string>& second,
                                 std::string_view compiled_default);

}  // namespace briva::account
