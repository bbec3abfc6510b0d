#pragma once
// Who owns the other end of a loopback TCP connection (on Linux read from
// the kernel's socket diagnostics, netlink sock_diag). The loopback web
// shell and the sign-in's loopback listener serve only the user who runs
// the program.
#include <cstdint>
#include <optional>

namespace briva::platform {

// Both ends of an accepted IPv4 connection, addresses in network byte order.
struct ConnectionEnds {
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t peer_address = 0;
  std::uint16_t peer_port = 0;
};

// The uid owning the peer's socket, or nullopt when the kernel does not
// know it (the peer is gone, or not on this machine).
std::optional<std::uint32_t> loopback_peer_uid(const ConnectionEnds& ends);

// The peer's socket belongs to the effective user of this process.
bool peer_is_current_user(const ConnectionEnds& ends);

}  // namespace briva::platform
