#pragma once
// The scheme and host of an absolute URL, as libcurl (which sends the
// request) reads them.
#include <optional>
#include <string>
#include <string_view>

namespace briva::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // "[::1]" for IPv6
};

// None when libcurl cannot parse the URL or it has no host.
std::optional<UrlParts> parse_url(std::string_view url);

}  // namespace briva::net
