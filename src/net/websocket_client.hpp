#pragma once
// A WebSocket client over Boost.Beast, plain (ws://) or over TLS (wss://,
// verified against the system's roots with the host name checked). All of
// a client's operations run on the strand it was connected on; one receive
// and one send may be outstanding at the same time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.hpp"
#include "platform/shell/async.hpp"

namespace briva::net {

struct WsHeader {
  std::string name;
  std::string value;
};

struct WsIncoming {
  enum class Kind { Text, Binary, Closed, Failed };
  Kind kind = Kind::Failed;
  std::string data;              // Text and Binary: the payload; Failed: the error text
  std::uint16_t close_code = 0;  // Closed: the peer's code (0 when it gave none)
  std::string close_reason;      // Closed: the peer's reason
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  virtual shell::Task<Status> send_text(std::string text) = 0;
  virtual shell::Task<Status> send_binary(std::vector<std::uint8_t> bytes) = 0;
  // The next message, or how the connection ended. Pings and pongs are
  // answered and skipped.
  virtual shell::Task<WsIncoming> receive() = 0;
  // Sends a close frame and waits (a few seconds at most) for the peer's.
  virtual shell::Task<void> close() = 0;
  // Drops the connection at once, without a close frame: a send or receive
  // under way ends with an error. For a peer that stopped reading.
  virtual void abort() = 0;
};

struct WsConnectFailure {
  bool timed_out = false;
  std::string message;
};
// The connected client, or why there is none.
struct WsConnectResult {
  std::shared_ptr<WebSocketClient> socket;
  WsConnectFailure failure;
  explicit operator bool() const { return socket != nullptr; }
};

// Resolves, connects, shakes hands (TLS, then the upgrade with `headers`)
// within `timeout`, on `strand` (a strand of the runtime), whatever
// executor the caller runs on.
shell::Task<WsConnectResult> connect_websocket(boost::asio::any_io_executor strand, std::string url, std::vector<WsHeader> headers,
                                               std::chrono::steady_clock::duration timeout);

}  // namespace briva::net
