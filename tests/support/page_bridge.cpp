/*
 * Connects to a page's bridge socket and exchanges JSON frames with it from a single thread.
 * Writes are synchronous, while reads are asynchronous operations that advance only while
 * read_for() runs the io_context. send_frame() reads until its reply turns up and puts every other
 * frame into events_, which next_event() empties before it reads the socket again.
 */
#include "support/page_bridge.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace briva::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

PageBridge::PageBridge(const std::string& page_url) {
  const auto host_start = page_url.find("//") + 2;
  const auto path_start = page_url.find('/', host_start);
  const auto host = page_url.substr(host_start, path_start - host_start);
  const auto port = host.substr(host.find(':') + 1);
  const auto token_start = path_start + 3;  // after "/w/"
  const auto token = page_url.substr(token_start, page_url.find('/', token_start) - token_start);
  tcp::resolver resolver(io_);
  asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
  const std::string origin = "http://" + host;
  // Must be set before the handshake, since the decorator adds the header to the upgrade request.
  ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
  ws_.handshake(host, "/w/" + token + "/__bridge");
  ws_.text(true);
}

PageBridge::Json PageBridge::invoke(const std::string& command, const Json& payload, std::chrono::seconds limit) {
  // Ids start at 1, so a frame without an id, read as 0 in send_frame(), never passes for the
  // reply to an invoke.
  const int id = ++next_id_;
  return send_frame(Json{{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"payload", payload}}.dump(), id, limit);
}

PageBridge::Json PageBridge::send_frame(const std::string& text, int id, std::chrono::seconds limit) {
  ws_.write(asio::buffer(text));
  for (;;) {
    // The limit starts afresh for each frame, so events arriving in between lengthen the whole
    // wait.
    auto frame = read_for(limit);
    if (!frame) return Json{{"error", "no reply"}};
    if (frame->value("kind", "") == "reply" && frame->value("id", 0) == id) return *frame;
    // A late reply to an earlier call that gave up lands here too, and next_event() will return
    // it.
    events_.push_back(std::move(*frame));
  }
}

std::optional<PageBridge::Json> PageBridge::next_event(std::chrono::seconds limit) {
  if (!events_.empty()) {
    Json first = std::move(events_.front());
    events_.erase(events_.begin());
    return first;
  }
  return read_for(limit);
}

// Owned by both pending_ and the read's handler, so the buffer lives as long as the operation that
// fills it.
struct PageBridge::PendingRead {
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code failure;
};

std::optional<PageBridge::Json> PageBridge::read_for(std::chrono::seconds limit) {
  // A websocket stream allows one read at a time, so a read left over from an earlier wait is
  // taken up again instead of starting a second.
  if (!pending_) {
    pending_ = std::make_shared<PendingRead>();
    ws_.async_read(pending_->buffer, [read = pending_](beast::error_code ec, std::size_t) {
      read->failure = ec;
      read->done = true;
    });
  }
  // The read is the only work: the loop returns as soon as it completes.
  io_.restart();
  io_.run_for(limit);
  if (!pending_->done) return std::nullopt;
  // Empties pending_, so the next call starts a new read whether this one succeeded or failed.
  const auto read = std::move(pending_);
  if (read->failure) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which callers see as
  // nullopt, just like a timeout.
  auto frame = Json::parse(beast::buffers_to_string(read->buffer.data()), nullptr, false);
  if (frame.is_discarded()) return std::nullopt;
  return frame;
}

}  // namespace briva::test
