#pragma once
// The browser side of a sign-in run: the URLs the browser is sent to, the
// checks of the redirect that brings it back to the loopback listener, and
// the reading of that redirect's query. Pure functions.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

inline constexpr std::string_view kOAuthScope = "openid offline_access";

// A query value: A-Z a-z 0-9 "-._~" unchanged, a space as "+", every other
// byte as "%" and two lower-case hexadecimal digits.
std::string url_encode_component(std::string_view text);

// "&", "<", ">", the double quote and the apostrophe as HTML entities.
std::string html_escape(std::string_view text);

// The argument when it names one of the nine catalogue locales exactly
// ("ru", "en", "es", "de", "fr", "ja", "it", "ko", "pt-BR"), else "en".
std::string normalize_ui_locale(const std::optional<std::string>& ui_locale);

// "http://127.0.0.1:{port}/callback".
std::string redirect_uri_for(std::uint16_t port);

struct BrowserUrlParts {
  std::string redirect_uri;
  std::string state;      // base64url, inserted as it is
  std::string challenge;  // base64url, inserted as it is
  std::string locale;     // already normalised
};

// The web site's sign-in page: base + "/login?desktop=1&redirect_uri=…".
std::string sign_in_browser_url(std::string_view website_base, const BrowserUrlParts& parts);
// The realm's authorisation page forcing a fresh login (prompt=login, max_age=0).
std::string reauthentication_browser_url(std::string_view oidc_base, const BrowserUrlParts& parts);

// The parts of the URL the listener handed over, as libcurl reads them.
struct RedirectUrl {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;  // only when written in the URL
  std::string path;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
// The parser's own text on failure.
Result<RedirectUrl> parse_redirect_url(std::string_view url);

// Scheme "http", host "127.0.0.1", an explicit port equal to the armed one,
// path "/callback", no user name (an empty one passes), no password and no
// fragment.
bool check_loopback_redirect(const RedirectUrl& url, std::uint16_t armed_port);

using CallbackQuery = std::map<std::string, std::string, std::less<>>;

// Splits at "&" (empty fields skipped), then at the first "=", decodes both
// sides as form data ("+" a space, "%XX" a byte, a "%" without two hex
// digits kept; invalid UTF-8 becomes U+FFFD); a later key replaces an
// earlier one.
CallbackQuery parse_callback_query(std::string_view query);

// Whether a callback request target ("/callback?…") carries the run's state:
// only such a request may end the wait, with its code or its error.
bool callback_carries_state(std::string_view target, std::string_view expected_state);

// The authorisation code, checking in this order: the state (a missing one
// counts as empty) equals `expected_state`; no `error`; a `code` is present.
Result<std::string> callback_code(const CallbackQuery& query, std::string_view expected_state);

}  // namespace briva::account
