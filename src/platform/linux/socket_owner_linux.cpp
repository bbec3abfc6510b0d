/*
 * Finds which user owns the other end of a local IPv4 TCP connection by asking the kernel over a
 * netlink socket-diagnostics request. The request describes the connection from the peer's side,
 * and the reply is accepted once its state, ports and addresses match. Each failure on the way
 * gives no uid, and peer_is_current_user turns that into false.
 */
#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/unique_fd.hpp"

namespace briva::platform {

std::optional<std::uint32_t> loopback_peer_uid(const ConnectionEnds& ends) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;
  // The kernel answers at once; the bound only guards against a hang.
  timeval timeout{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // The peer's own socket: its local end is our peer end.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set; unsuitable states are sorted out when the reply is read.
  message.request.idiag_states = ~0u;
  // Ports are converted from host to network order, but addresses are copied as they are and so
  // must already be in network order. If we are on port 8080 and the peer on 50000, the source
  // port is 50000 and the destination port 8080.
  message.request.id.idiag_sport = htons(ends.peer_port);
  message.request.id.idiag_dport = htons(ends.local_port);
  message.request.id.idiag_src[0] = ends.peer_address;
  message.request.id.idiag_dst[0] = ends.local_address;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  char buffer[8192];
  const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  // The answers, each a netlink header (aligned to 4 bytes) and its body.
  const std::size_t length = static_cast<std::size_t>(got);
  for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
    nlmsghdr reply{};
    std::memcpy(&reply, buffer + offset, sizeof reply);
    // A length below the header size would stop the loop from advancing, and one beyond the
    // received bytes would read past them.
    if (reply.nlmsg_len < sizeof reply || offset + reply.nlmsg_len > length) return std::nullopt;
    if (reply.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end: no such socket
    const std::size_t body = (sizeof reply + 3u) & ~std::size_t{3};
    if (reply.nlmsg_len < body + sizeof(inet_diag_msg)) return std::nullopt;
    inet_diag_msg found{};
    std::memcpy(&found, buffer + offset + body, sizeof found);
    // Sockets past their connection (time-wait) or not yet accepted name no owner.
    constexpr std::uint8_t kSynReceived = 3, kTimeWait = 6, kClosed = 7, kListening = 10, kNewSynReceived = 12;
    const auto state = found.idiag_state;
    const bool owned = state != kSynReceived && state != kTimeWait && state != kClosed && state != kListening &&
                       state != kNewSynReceived;
    // The reply is compared with the request again, so a socket that matches just part of the
    // connection does not lend its uid.
    if (owned && found.idiag_family == AF_INET && found.id.idiag_sport == htons(ends.peer_port) &&
        found.id.idiag_dport == htons(ends.local_port) && found.id.idiag_src[0] == ends.peer_address &&
        found.id.idiag_dst[0] == ends.local_address)
      return found.idiag_uid;
    // Messages start on 4-byte boundaries: a length of 90 advances the offset by 92.
    offset += (reply.nlmsg_len + 3u) & ~std::uint32_t{3};
  }
  return std::nullopt;
}

bool peer_is_current_user(const ConnectionEnds& ends) {
  const auto uid = loopback_peer_uid(ends);
  // Compares with the effective uid; an unknown owner counts as someone else.
  return uid && *uid == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace briva::platform
