#pragma once
// The loopback web shell: an HTTP and WebSocket server on 127.0.0.1 that
// serves each window's page and carries its bridge. Requests must name the
// server by its loopback host and port (no DNS rebinding), bridge sockets
// must come from the page's own origin, and a window is reached only through
// its token, which never reaches a log.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::platform {

struct LoopbackWebHostLimits {
  // Largest bridge message a page may send (attachments travel this way).
  std::size_t max_frame_bytes = 64u * 1024u * 1024u;
  // Bytes queued for one page socket that are not yet written; a page that
  // stops reading past this is disconnected instead of growing memory.
  std::size_t max_pending_send_bytes = 128u * 1024u * 1024u;
  // Largest HTTP request body (only the test control surface takes one).
  std::size_t max_request_body_bytes = 1024u * 1024u;
};

// Several pages of one window may be connected at once (a reload overlaps
// the old socket for a moment): send() goes to all of them, invoke() comes
// from any of them. page_connected is called for every new page socket,
// page_disconnected when the last socket of a window closes. stop() ends
// every connection without calling page_disconnected.
//
// stop() may be called from a delegate callback (a bridge command that quits):
// it then stops serving at once and leaves joining its threads to the next
// stop(), start() or the destructor called from elsewhere.
class LoopbackWebHost final : public shell::WebHost {
 public:
  explicit LoopbackWebHost(LoopbackWebHostLimits limits = {});
  ~LoopbackWebHost() override;
  LoopbackWebHost(const LoopbackWebHost&) = delete;
  LoopbackWebHost& operator=(const LoopbackWebHost&) = delete;

  // The delegate must outlive stop().
  Result<std::uint16_t> start(shell::WebHostDelegate& delegate, const shell::WebHostOptions& options) override;
  void stop() override;
  std::string origin() const override;
  void send(const std::string& label, shell::Json message) override;
  bool connected(const std::string& label) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request target fit for a log line: window and control tokens replaced by
// "<redacted>", query dropped. "/w/abc/index.html?x" -> "/w/<redacted>/index.html".
std::string redact_request_target(std::string_view target);

}  // namespace briva::platform
