#pragma once
// Answers a window's page requests from the embedded asset table: the
// fallbacks of a path, the content type, and for pages the completed
// Content-Security-Policy with fresh nonces. Nothing is read from disk.
//
// The web host hands over the path already percent-decoded and without its
// query (a browser never sends the fragment); decoding again here would turn
// "%2541" into "A".
//
// Responses are unpacked: the host's request carries no Accept-Encoding, and
// the bytes a script hash covers are exactly the bytes served.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/embedded_assets.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::config {

// A fresh unguessable number per call; nothing when the random source fails.
using NonceSource = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> random_nonce();

// The entry a request path names: the path itself, the path with ".html",
// the path with "/index.html", else the overlay page "/index.html". A
// trailing "/" is dropped first and an empty path means "/index.html".
// Null only when the table has none of them.
const AssetEntry* resolve_request_path(const AssetTable& assets, std::string_view request_path);

// By the content's signature where the format has one (fonts, images), else
// by the path's extension; "application/octet-stream" when neither knows.
std::string_view content_type_for(std::string_view path, std::string_view bytes);

struct CompletedPage {
  std::string text;    // placeholders replaced by their nonces
  std::string policy;  // the Content-Security-Policy header value
};
// Fills the page's nonce placeholders with fresh nonces and adds them and the
// hashes (global list first) to "script-src" / "style-src" of the configured
// policy, each directive led by 'self'.
Result<CompletedPage> complete_page(std::string text, std::string_view configured_policy,
                                    std::span<const PolicyHash> hashes, const NonceSource& nonces);

class PageServer {
 public:
  PageServer(const AssetTable& assets, std::string security_policy, NonceSource nonces = random_nonce);
  shell::PageResponse operator()(const shell::PageRequest& request) const;

 private:
  const AssetTable* assets_;
  std::string security_policy_;
  NonceSource nonces_;
};

// The program's page source: the embedded table under the configured policy.
std::function<shell::PageResponse(const shell::PageRequest&)> page_source(const AssetTable& assets);

}  // namespace briva::config
