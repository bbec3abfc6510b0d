/*
 * Answers page requests from memory by path alone: the probe script, one HTML page for "/" and any
 * ".html" path, and 404 for the rest. The page loads the script, which notes the state of its
 * socket in the body's data-bridge attribute.
 */
#include "app/placeholder_pages.hpp"

#include <fmt/format.h>

namespace briva::app {

namespace {
// Replacing just the leading "http" turns http into ws and https into wss.
constexpr std::string_view kBridgeProbe = R"JS(
const socket = new WebSocket(new URL('__bridge', location.href).href.replace(/^http/, 'ws'));
socket.addEventListener('open', () => { document.body.dataset.bridge = 'open'; });
socket.addEventListener('close', () => { document.body.dataset.bridge = 'closed'; });
)JS";
}

shell::PageResponse placeholder_page(const shell::PageRequest& request) {
  // Served on its own path because the page's policy refuses inline scripts.
  if (request.path == "/bridge-probe.js")
    return {200, "text/javascript; charset=utf-8", std::string(kBridgeProbe), {}};
  if (request.path == "/" || request.path.ends_with(".html")) {
    auto body = fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brivaneth</title>"
        "<script type=\"module\" src=\"bridge-probe.js\"></script></head>"
        "<body><h1>Brivaneth</h1><p>{}</p></body></html>",
        request.window_label);
    return {200, "text/html; charset=utf-8", body,
            {{"Content-Security-Policy", "default-src 'self'; connect-src 'self' ws://127.0.0.1:* ws://localhost:*; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'"}}};
  }
  return {404, "text/plain; charset=utf-8", "not found", {}};
}

}  // namespace briva::app
