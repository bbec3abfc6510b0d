#pragma once
// One blocking HTTP GET over libcurl for the updater: the manifest and the
// package. Run it on the blocking pool. The body is handed on in fixed
// blocks (the last one shorter) so progress follows the bytes, not the
// network's packet sizes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace briva::net {

struct HttpGetSettings {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
  std::size_t block_size = 64 * 1024;
  std::uint64_t max_bytes = 1ULL << 30;
};

struct HttpGetResult {
  long status = 0;
  std::string body;  // empty unless the status is 2xx
  std::optional<std::uint64_t> content_length;
};

// Called with each block's length and the Content-Length, when the server
// sent one.
using BlockCallback = std::function<void(std::size_t block_bytes, std::optional<std::uint64_t> content_length)>;
// Polled during the transfer; true ends it with the error "cancelled".
using StopRequested = std::function<bool()>;

inline constexpr std::string_view kCancelledText = "cancelled";

// A transport failure is an error whose text is the cause chain joined by
// " → "; any HTTP status is a result. No proxy, no redirects, only http and
// https.
Result<HttpGetResult> http_get(const std::string& url, const HttpGetSettings& settings, const BlockCallback& on_block,
                               const StopRequested& stop);

}  // namespace briva::net
