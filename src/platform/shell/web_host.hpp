#pragma once
// The web host presents each window's page and carries the bridge between
// pages and the program. On Linux it is the loopback web shell: an HTTP and
// WebSocket server on 127.0.0.1 only, each window reached through an
// unguessable token in its URL.
//
// URL of a window:   http://127.0.0.1:<port>/w/<token>/<page>
// Bridge socket:     ws://127.0.0.1:<port>/w/<token>/__bridge
// Bridge messages (JSON text frames):
//   page -> program  {"kind":"invoke","id":<n>,"cmd":"<name>","payload":{...}}
//   program -> page  {"kind":"reply","id":<n>,"ok":true,"value":<json>}
//                    {"kind":"reply","id":<n>,"ok":false,"error":"<text>"}
//                    {"kind":"event","handler":h,"event":"<name>","id":listener,"payload":p}
//                      one frame per listening handler; no payload when none was given
//                    {"kind":"channel","channel":c,"index":i,"message":m}
//                    {"kind":"channel","channel":c,"index":n,"end":true}
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace briva::shell {

// JSON on the bridge keeps the key order the program wrote: records whose
// keys must go out in a fixed order rely on it.
using Json = nlohmann::ordered_json;

struct InvokeRequest {
  std::string window_label;  // from the authenticated connection, never the payload
  std::string command;
  Json payload;
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
};
// Called exactly once, from any thread.
using InvokeReply = std::function<void(Result<Json>)>;

struct PageRequest {
  std::string window_label;
  std::string path;  // path after the window prefix, e.g. "/index.html", "/"
};
struct PageResponse {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct TestControlRequest {
  std::string method;
  std::string path;  // after the control prefix, e.g. "/state"
  std::string body;
};

// What the host asks of the program. Implemented by the shell's App.
class WebHostDelegate {
 public:
  virtual ~WebHostDelegate() = default;
  virtual std::optional<std::string> window_for_token(std::string_view token) = 0;
  virtual PageResponse page_request(const PageRequest& request) = 0;
  virtual void invoke(InvokeRequest request, InvokeReply reply) = 0;
  virtual void page_connected(const std::string& label) = 0;
  virtual void page_disconnected(const std::string& label) = 0;
  // Only reached when the host was started with a test control token.
  virtual Result<Json> test_control(const TestControlRequest& request) = 0;
};

// One text frame in three parts, the middle shared: an event goes to each
// listener with its own head and the payload's bytes written once.
struct SharedText {
  std::string head;
  std::shared_ptr<const std::string> body;
  std::string tail;
  std::size_t size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }
};

struct WebHostOptions {
  std::uint16_t port = 0;                       // 0: any free port
  std::optional<std::string> test_control_token;  // enables /__test/<token>/...
};

class WebHost {
 public:
  virtual ~WebHost() = default;
  // Binds 127.0.0.1 and starts serving on threads of its own.
  virtual Result<std::uint16_t> start(WebHostDelegate& delegate, const WebHostOptions& options) = 0;
  virtual void stop() = 0;
  // "http://127.0.0.1:<port>"
  virtual std::string origin() const = 0;
  // Queues a message to the window's page; never waits. Dropped when no
  // page of that window is connected.
  virtual void send(const std::string& label, Json message) = 0;
  virtual bool connected(const std::string& label) const = 0;
  // As send(), for a frame whose middle other frames share.
  virtual void send_shared(const std::string& label, SharedText text) = 0;
  // Closes every page socket of the window (the window is gone).
  virtual void disconnect(const std::string& label) = 0;
};

}  // namespace briva::shell
