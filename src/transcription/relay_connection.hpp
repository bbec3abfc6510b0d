#pragma once
// A connected relay socket with its reader: one task reads the socket into
// an inbox, so the session can wait for a relay message, its feed and its
// timers at the same time, and keep reading while it sends.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "net/websocket_client.hpp"
#include "platform/shell/async.hpp"

namespace briva::transcription {

inline constexpr std::chrono::seconds kRelaySendLimit{5};

class RelayConnection {
 public:
  // Starts the reader on `strand`, the strand the socket was connected on.
  RelayConnection(boost::asio::any_io_executor strand, std::shared_ptr<net::WebSocketClient> socket);
  ~RelayConnection();
  RelayConnection(const RelayConnection&) = delete;
  RelayConnection& operator=(const RelayConnection&) = delete;

  // The socket's messages in order; the last one is its end (Closed,
  // Failed or Ended).
  Receiver<net::WsIncoming>& inbox() { return inbox_; }
  net::WebSocketClient& socket() { return *socket_; }
  const boost::asio::any_io_executor& strand() const { return strand_; }

  enum class Outgoing { Text, Binary, Ping };
  // Starts one send on its own task; the receiver gets its status.
  OneShotReceiver<Status> start_send(Outgoing kind, std::string text, std::vector<std::uint8_t> bytes);

  // The close handshake, at most `limit`, then the socket is dropped.
  shell::Task<void> close(std::chrono::steady_clock::duration limit);
  void abort() { socket_->abort(); }

 private:
  boost::asio::any_io_executor strand_;
  std::shared_ptr<net::WebSocketClient> socket_;
  Receiver<net::WsIncoming> inbox_;
};

}  // namespace briva::transcription
