#pragma once
// The loopback web shell: an HTTP and WebSocket server on 127.0.0.1 that
// serves each window's page and carries its bridge. Requests must name the
// server by its loopback host and port (no DNS rebinding), bridge sockets
// must come from the page's own origin, and a window is reached only through
// its token, which never reaches a log. Only the user running the program
// may connect: other local users are turned away before their first byte.
#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/socket_owner.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::platform {

// The largest legitimate bridge message: a question with its 50 MiB of
// attachments travels as base64 (69,905,068 characters) beside its text.
inline constexpr std::size_t kMaxBridgeFrameBytes = 72u * 1024u * 1024u;

struct LoopbackWebHostLimits {
  std::size_t max_frame_bytes = kMaxBridgeFrameBytes;
  // Frames being received by all pages together: two of the largest at once
  // and a little more; a frame that would pass this closes its page.
  std::size_t max_receiving_bytes = 2u * kMaxBridgeFrameBytes + 16u * 1024u * 1024u;
  // Nesting and values of one frame; parsed nodes cost tens of bytes each,
  // and deep values overflow the stack when copied. Far beyond any command.
  std::size_t max_frame_depth = 256;
  std::size_t max_frame_values = 1'000'000;
  // Bytes queued for one page socket that are not yet written; a page that
  // stops reading past this is disconnected instead of growing memory. One
  // read-back attachment (28 MB of base64) and the events behind it fit.
  std::size_t max_pending_send_bytes = 128u * 1024u * 1024u;
  // Largest HTTP request body (only the test control surface takes one).
  std::size_t max_request_body_bytes = 1024u * 1024u;
  // Open sockets, and those still sending their request; beyond either a
  // new connection is answered 503 and closed.
  std::size_t max_connections = 256;
  std::size_t max_unfinished_requests = 64;
  // How long a connection may take to send a request (and a kept-alive one
  // may stay idle).
  std::chrono::milliseconds request_timeout{10'000};
  // Whether a connection comes from this very user (the kernel's socket
  // table); empty: the platform's check. Connections of other users, or
  // whose owner cannot be established, are closed before a byte is read.
  std::function<bool(const ConnectionEnds&)> peer_is_own_user;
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
  void send_shared(const std::string& label, shell::SharedText text) override;
  void disconnect(const std::string& label) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request target fit for a log line: window and control tokens replaced by
// "<redacted>", query dropped. "/w/abc/index.html?x" -> "/w/<redacted>/index.html".
std::string redact_request_target(std::string_view target);

}  // namespace briva::platform
