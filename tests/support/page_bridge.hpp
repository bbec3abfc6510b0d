#pragma once
// A page's end of the bridge socket of the running program: what a page
// script does, without a browser. Connects with the page's own origin.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace briva::test {

class PageBridge {
 public:
  using Json = nlohmann::json;

  // page_url: "http://127.0.0.1:<port>/w/<token>/<page>". Throws when the
  // socket cannot be opened.
  explicit PageBridge(const std::string& page_url);

  // The reply frame to one invoke ({kind, id, ok, value | error}); events
  // that arrive first are kept for next_event. {"error": "no reply"} when
  // none comes within `limit`.
  Json invoke(const std::string& command, const Json& payload, std::chrono::seconds limit = std::chrono::seconds(10));
  // Sends a frame written by hand, which carries `id`, and waits as invoke does.
  Json send_frame(const std::string& text, int id, std::chrono::seconds limit = std::chrono::seconds(10));

  // The next event frame, waiting at most `limit`. A wait that runs out
  // leaves the socket open: its read goes on at the next call.
  std::optional<Json> next_event(std::chrono::seconds limit);

 private:
  struct PendingRead;
  std::optional<Json> read_for(std::chrono::seconds limit);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  std::vector<Json> events_;
  // A websocket read cannot be cancelled and resumed, so one that outlives
  // its wait is kept in flight for the next.
  std::shared_ptr<PendingRead> pending_;
  int next_id_ = 0;
};

}  // namespace briva::test
