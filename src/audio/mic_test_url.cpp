/*
 * Builds the WebSocket address and request headers for the microphone test, and decides whether
 * credentials may be sent to an address. Language hints are filtered before they enter the query,
 * and the finished address is parsed once more as a check on the base it was given.
 */
#include "audio/mic_test_url.hpp"

#include <boost/url/parse.hpp>

#include "base/env.hpp"

namespace briva::audio {

std::string sanitize_language_hint(std::string_view hint) {
  std::string kept;
  for (char c : env::trim(hint)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Dropping "&", "," and "=" keeps a hint from adding a parameter or a list entry: " en-US;q=1
    // " becomes "en-USq1".
    if (letter || digit || c == '_' || c == '-') kept.push_back(c);
  }
  return kept;
}

Result<std::string> mic_test_url(std::string_view base_url, const std::vector<std::string>& language_hints) {
  std::string base = env::trim(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url;
  if (base.starts_with("https://")) url = "wss://" + base.substr(8);
  else if (base.starts_with("http://")) url = "ws://" + base.substr(7);
  else url = "wss://" + base;
  url += kMicTestPath;

  std::string languages;
  for (const auto& hint : language_hints) {
    const std::string code = sanitize_language_hint(hint);
    if (code.empty()) continue;
    // The comma goes in before a later code, so skipped hints leave no gap: "en", "!!", "ru" give
    // "en,ru".
    if (!languages.empty()) languages += ',';
    languages += code;
  }
  if (!languages.empty()) url += "?languages=" + languages;

  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return err(parsed.error().message());
  if (parsed->host_address().empty()) return err("empty host");
  // The parser stops a host at what looks like an IPv4 address and leaves
  // the rest ("127.0.0.1.example") in the path; such a host is refused.
  if (!parsed->encoded_path().starts_with("/")) return err("invalid host");
  return url;
}

bool credentials_may_travel_to(std::string_view ws_url) {
  auto parsed = boost::urls::parse_uri(ws_url);
  if (!parsed || !parsed->encoded_path().starts_with("/")) return false;
  if (parsed->scheme() == "wss") return true;
  const auto host = parsed->host_address();
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

bool valid_header_value(std::string_view value) {
  // CR and LF are below 0x20, so a value cannot end its header line and begin another. An empty
  // value passes.
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::vector<net::WsHeader> mic_test_headers(const std::optional<std::string>& app_secret, const std::string& access_token) {
  std::vector<net::WsHeader> headers;
  if (app_secret && valid_header_value(*app_secret)) headers.push_back({"X-App-Secret", *app_secret});
  const std::string bearer = "Bearer " + access_token;
  if (valid_header_value(bearer)) headers.push_back({"Authorization", bearer});
  return headers;
}

}  // namespace briva::audio
