#pragma once
// The shell's OAuth loopback listener: a one-shot HTTP server on 127.0.0.1
// that waits for the browser to come back from the identity realm. Each
// start binds an ephemeral port and serves from a short-lived thread of its
// own; every request gets a page, and only the first request for
// "/callback" that the run accepts is handed over (a favicon request, or
// another local process guessing at the callback, cannot end the wait),
// after which the server stops. Only the user running the program is
// served: another user's connection is closed before a byte is read. At
// most 16 connections are served at once (more are closed at once), each
// request within 10 s, a 16 KiB head and a 64 KiB body; a failed accept is
// followed by a pause of 100 ms.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::account {

// The HTML page for a request, by its request target ("/callback?code=…").
using LoopbackPage = std::function<std::string(std::string_view target)>;
// Receives "http://127.0.0.1:{port}{target}" once, on the listener's
// thread. Destroyed without a call when the listener ends without a
// callback, so a one-shot sender it holds closes.
using LoopbackCallback = std::function<void(std::string full_url)>;
// Whether a "/callback" request (by its target) ends the wait; one that does
// not gets its page and the listener goes on waiting.
using LoopbackAccept = std::function<bool(std::string_view target)>;

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  // The bound port, or the system's error text.
  // Without `accept` every "/callback" request ends the wait.
  virtual Result<std::uint16_t> start(LoopbackPage page, LoopbackCallback on_callback, LoopbackAccept accept = {}) = 0;
  // Stops the server on `port` and waits for its thread; no effect when it
  // already stopped or was never started.
  virtual void cancel(std::uint16_t port) = 0;
};

// The listener over Boost.Asio sockets; one for the process.
std::shared_ptr<LoopbackListener> loopback_listener();
std::shared_ptr<LoopbackListener> make_loopback_listener();

}  // namespace briva::account
