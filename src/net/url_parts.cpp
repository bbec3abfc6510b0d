/*
 * Splits a URL with libcurl's own parser and returns copies of its scheme and host.
 */
#include "net/url_parts.hpp"

#include <curl/curl.h>

#include <memory>

namespace briva::net {

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // The flag lets schemes libcurl does not support parse too, so a caller such as HttpRequest can
  // refuse them with its own message.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    // libcurl allocates the text, so it is copied and then released with curl_free.
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return UrlParts{*scheme, *host};
}

}  // namespace briva::net
