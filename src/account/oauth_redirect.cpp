/*
 * Builds the URLs that send the browser off to sign in, and checks and reads the redirect that
 * brings it back. On the way out, the two URL builders escape values with url_encode_component,
 * except the state and challenge. On the way back, parse_redirect_url fills the RedirectUrl that
 * check_loopback_redirect judges, and parse_callback_query makes the map from which callback_code
 * takes the code once the state matches. Nothing is kept between calls, so the armed port and
 * expected state come from the caller each time.
 */
#include "account/oauth_redirect.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "account/backend_config.hpp"
#include "base/utf8_text.hpp"

namespace briva::account {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Gives 0 to 15, or -1 for any other character, so a caller must rule out a negative result before
// computing with it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects raw bytes and repairs UTF-8 only at the end, because one character may arrive as
// several escapes: "%D0%AF" is two bytes but one letter, and repairing byte by byte would destroy
// it.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash. A cut-off escape such as "%4" at the end of the
      // text fails the length test above and is kept as written.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step then passes the "%".
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

constexpr std::array<std::string_view, 9> kCatalogueLocales = {"ru", "en", "es", "de", "fr", "ja", "it", "ko", "pt-BR"};

}  // namespace

std::string url_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Three characters per byte is the worst case, so the string never grows while it is filled.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // outside kHex. As unsigned, 0xD0 becomes "%d0".
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 0x0FU];
    }
  }
  return out;
}

// Reads the input once and writes to a separate string, so the "&" of an entity just written is
// not escaped again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Neither case nor region is adapted: "pt-br" and "de-DE" both give "en", as does a missing value.
std::string normalize_ui_locale(const std::optional<std::string>& ui_locale) {
  if (ui_locale) {
    for (auto locale : kCatalogueLocales)
      if (*ui_locale == locale) return std::string(locale);
  }
  return "en";
}

std::string redirect_uri_for(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::string sign_in_browser_url(std::string_view website_base, const BrowserUrlParts& parts) {
  // The state and challenge go in bare because the base64url alphabet needs no escaping; any other
  // format for them would have to be encoded here.
  return fmt::format("{}/login?desktop=1&redirect_uri={}&state={}&code_challenge={}&code_challenge_method=S256&ui_locale={}", website_base,
                     url_encode_component(parts.redirect_uri), parts.state, parts.challenge, url_encode_component(parts.locale));
}

std::string reauthentication_browser_url(std::string_view oidc_base, const BrowserUrlParts& parts) {
  // The scope holds a space, so it goes out as "openid+offline_access".
  return fmt::format(
      "{}/auth?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}&code_challenge_method=S256"
      "&max_age=0&prompt=login&ui_locales={}",
      oidc_base, url_encode_component(kOAuthClientId), url_encode_component(parts.redirect_uri), url_encode_component(kOAuthScope),
      parts.state, parts.challenge, url_encode_component(parts.locale));
}

Result<RedirectUrl> parse_redirect_url(std::string_view url) {
  // The deleter frees the handle on every return below, including the error ones.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return err("out of memory");
  // libcurl wants a NUL-terminated string, which a string_view does not promise. The flags below
  // also let schemes unknown to libcurl parse, so refusing them is left to
  // check_loopback_redirect.
  const std::string text(url);
  // Dot segments stay as written: "/x/../callback" is not "/callback".
  if (auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS); code != CURLUE_OK)
    return err(curl_url_strerror(code));
  // With flags 0 libcurl neither fills in a default port nor decodes the part, so a port that was
  // not written stays absent. The text belongs to libcurl's allocator, hence the copy before
  // curl_free.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  RedirectUrl parsed;
  parsed.scheme = part(CURLUPART_SCHEME).value_or("");
  parsed.host = part(CURLUPART_HOST).value_or("");
  parsed.port = part(CURLUPART_PORT);
  parsed.path = part(CURLUPART_PATH).value_or("");
  parsed.user = part(CURLUPART_USER);
  parsed.password = part(CURLUPART_PASSWORD);
  // Still percent-encoded, as parse_callback_query needs: decoded here, a "%26" inside a value
  // would turn into a field separator.
  parsed.query = part(CURLUPART_QUERY);
  parsed.fragment = part(CURLUPART_FRAGMENT);
  return parsed;
}

// The port is compared as text, and an absent port equals no string, so a URL without one fails
// even if port 80 were armed.
bool check_loopback_redirect(const RedirectUrl& url, std::uint16_t armed_port) {
  return url.scheme == "http" && url.host == "127.0.0.1" && url.port == std::to_string(armed_port) && url.path == "/callback" &&
         (!url.user || url.user->empty()) && !url.password && !url.fragment;
}

CallbackQuery parse_callback_query(std::string_view query) {
  CallbackQuery out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto field = query.substr(0, amp);
    // The last field has no "&". Without this test npos + 1 would wrap to 0 and the loop would
    // read the same field forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (field.empty()) continue;
    const auto eq = field.find('=');
    // Splitting comes before decoding, so an escaped "%3D" stays part of its key or value; "a=1=2"
    // gives key "a" and value "1=2".
    auto key = form_decode(field.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : form_decode(field.substr(eq + 1));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// An empty expected state matches nothing, so a run that has no state yet is not ended by
// "/callback?state=".
bool callback_carries_state(std::string_view target, std::string_view expected_state) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return false;
  const auto query = parse_callback_query(target.substr(question + 1));
  const auto state = query.find("state");
  return state != query.end() && !expected_state.empty() && state->second == expected_state;
}

Result<std::string> callback_code(const CallbackQuery& query, std::string_view expected_state) {
  // Null means the key is absent, as distinct from present but empty. The pointer looks into
  // `query` and is valid only as long as that map is.
  auto value = [&](std::string_view key) -> const std::string* {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  };
  const auto* state = value("state");
  // Comes first so that an error text from a request of some other run is not reported as this
  // run's outcome.
  if ((state ? std::string_view(*state) : std::string_view()) != expected_state) return err("state mismatch — possible CSRF");
  // Tested before the code, so a redirect that carries both counts as a failure.
  if (const auto* error = value("error")) {
    const auto* description = value("error_description");
    return err(fmt::format("keycloak error: {} — {}", *error, description ? *description : std::string("unknown error")));
  }
  const auto* code = value("code");
  if (code == nullptr) return err("no authorization code in redirect");
  return *code;
}

}  // namespace briva::account
