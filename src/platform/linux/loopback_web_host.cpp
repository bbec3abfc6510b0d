// The loopback web shell. One io_context on two threads; every connection
// runs as a coroutine on its own strand, so a slow or stalled peer only ever
// holds up itself. Page sockets write through a per-socket queue with one
// write in flight, which is what lets send() return without waiting.
#include "platform/linux/loopback_web_host.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "logging/log.hpp"
#include "platform/services.hpp"

namespace briva::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = shell::Json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view kLogTarget = "briva_assistant_lib::platform::web_host";
constexpr int kIoThreads = 2;
constexpr std::size_t kHeaderLimit = 16u * 1024u;
constexpr auto kBridgeHandshakeTimeout = std::chrono::seconds(10);
// A bridge that answers no ping within this long is gone.
constexpr auto kBridgeIdleTimeout = std::chrono::seconds(60);
// Accept errors such as EMFILE repeat at once; pause instead of spinning.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// A failing accept repeats every retry delay; one warning per this long.
constexpr auto kAcceptWarningInterval = std::chrono::seconds(10);
// Bridge frames arrive in reads of at most this many bytes, so the memory a
// frame takes is charged while it grows.
constexpr std::size_t kBridgeReadChunk = 256u * 1024u;
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 4u * 1024u * 1024u;
constexpr std::string_view kBridgeSegment = "__bridge";

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Invalid UTF-8 in a value must not make a reply or event unsendable.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool same_secret(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

void log_exception(std::string_view what, const std::exception_ptr& failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "web host: " + std::string(what) + " failed", {{"error", log::ErrorText{e.what()}}});
  } catch (...) {
    log::error(kLogTarget, "web host: " + std::string(what) + " failed", {{"error", log::ErrorText{"unknown exception"}}});
  }
}

auto log_on_failure(std::string_view what) {
  return [what](std::exception_ptr failure) { log_exception(what, failure); };
}

class BridgeSession;

// What every connection shares. The configuration part is fixed before the
// first connection; the registry of page sockets is guarded by `mutex`.
struct Core {
  shell::WebHostDelegate* delegate = nullptr;
  LoopbackWebHostLimits limits;
  std::optional<std::string> control_token;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;

  // Held across a registry change and the delegate call it causes, so the
  // delegate sees connects and disconnects in the order they happened.
  std::mutex notify_mutex;
  std::mutex mutex;
  bool alive = true;  // false once stop() began: nothing more is posted
  std::map<std::string, std::vector<std::shared_ptr<BridgeSession>>> pages;

  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> unfinished_requests{0};
  std::atomic<std::size_t> receiving_bytes{0};  // buffers of bridge frames being received
};

// Takes `amount` from a shared budget while it lasts; false, with nothing
// taken, when the budget would be passed.
bool try_take(std::atomic<std::size_t>& used, std::size_t amount, std::size_t limit) {
  std::size_t current = used.load();
  do {
    if (amount > limit || current > limit - amount) return false;
  } while (!used.compare_exchange_weak(current, current + amount));
  return true;
}

// One unit of a counted resource, given back when dropped.
class CountedSlot {
 public:
  explicit CountedSlot(std::atomic<std::size_t>* counter = nullptr) : counter_(counter) {
    if (counter_) ++*counter_;
  }
  CountedSlot(CountedSlot&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  CountedSlot& operator=(CountedSlot&& other) noexcept {
    release();
    counter_ = std::exchange(other.counter_, nullptr);
    return *this;
  }
  CountedSlot(const CountedSlot&) = delete;
  CountedSlot& operator=(const CountedSlot&) = delete;
  ~CountedSlot() { release(); }
  void release() {
    if (counter_) --*std::exchange(counter_, nullptr);
  }
  bool held() const { return counter_ != nullptr; }

 private:
  std::atomic<std::size_t>* counter_;
};

// ---------------------------------------------------------------- bridge

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(std::shared_ptr<Core> core, std::string label, beast::tcp_stream stream)
      : core_(std::move(core)), label_(std::move(label)), ws_(std::move(stream)), executor_(ws_.get_executor()) {}

  const std::string& label() const { return label_; }
  const asio::any_io_executor& executor() const { return executor_; }

  asio::awaitable<void> run(Request upgrade);

  // On the session's strand.
  void enqueue(shell::SharedText text);
  // Drops the socket; the pending read then fails and the session ends.
  void abort();

 private:
  void write_next();
  void on_write(const beast::error_code& ec, std::size_t size);
  asio::awaitable<bool> read_frame(beast::flat_buffer& buffer);
  void handle_text(std::string_view text);
  void reply_now(const Json& id, Result<Json> result);
  shell::InvokeReply make_reply(Json id);

  std::shared_ptr<Core> core_;
  const std::string label_;
  websocket::stream<beast::tcp_stream> ws_;
  const asio::any_io_executor executor_;
  std::deque<shell::SharedText> queue_;
  std::size_t pending_bytes_ = 0;  // queued plus in flight
  bool writing_ = false;
  bool closed_ = false;
};

Json reply_message(const Json& id, Result<Json> result) {
  Json message = {{"kind", "reply"}, {"id", id}};
  if (result.ok()) {
    message["ok"] = true;
    message["value"] = std::move(result).value();
  } else {
    message["ok"] = false;
    message["error"] = result.error();
  }
  return message;
}

// From any thread. The session is held weakly: a reply that arrives after
// its page went away, or after stop(), is dropped.
void post_to_session(Core& core, const std::weak_ptr<BridgeSession>& target, shell::SharedText text) {
  std::lock_guard lock(core.mutex);
  if (!core.alive) return;
  if (auto session = target.lock()) {
    asio::post(session->executor(), [session, text = std::move(text)]() mutable { session->enqueue(std::move(text)); });
  }
}

bool register_page(Core& core, const std::shared_ptr<BridgeSession>& session) {
  std::lock_guard order(core.notify_mutex);
  {
    std::lock_guard lock(core.mutex);
    if (!core.alive) return false;
    core.pages[session->label()].push_back(session);
  }
  try {
    core.delegate->page_connected(session->label());
  } catch (...) {
    log_exception("page_connected", std::current_exception());
  }
  return true;
}

void unregister_page(Core& core, const BridgeSession* session) {
  std::lock_guard order(core.notify_mutex);
  {
    std::lock_guard lock(core.mutex);
    auto entry = core.pages.find(session->label());
    if (entry == core.pages.end()) return;
    auto& sockets = entry->second;
    auto found = std::find_if(sockets.begin(), sockets.end(), [session](const auto& s) { return s.get() == session; });
    if (found == sockets.end()) return;
    sockets.erase(found);
    if (!sockets.empty()) return;
    core.pages.erase(entry);
  }
  try {
    core.delegate->page_disconnected(session->label());
  } catch (...) {
    log_exception("page_disconnected", std::current_exception());
  }
}

// Unregisters however the session's coroutine ends, including when stop()
// destroys it mid-wait (the registry is empty by then, so nothing is called).
struct PageRegistration {
  PageRegistration(Core& c, const BridgeSession* s) : core(c), session(s) {}
  Core& core;
  const BridgeSession* session;
  PageRegistration(const PageRegistration&) = delete;
  PageRegistration& operator=(const PageRegistration&) = delete;
  ~PageRegistration() { unregister_page(core, session); }
};

asio::awaitable<void> BridgeSession::run(Request upgrade) {
  auto self = shared_from_this();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kBridgeHandshakeTimeout;
  timeouts.idle_timeout = kBridgeIdleTimeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(core_->limits.max_frame_bytes);

  auto [accept_ec] = co_await ws_.async_accept(upgrade, use_tuple);
  if (accept_ec) {
    log::debug(kLogTarget, "web host: bridge handshake failed", {{"window", label_}, {"error", log::ErrorText{accept_ec.message()}}});
    co_return;
  }
  if (!register_page(*core_, self)) co_return;
  PageRegistration registration{*core_, this};
  log::info(kLogTarget, "web host: page connected", {{"window", label_}});

  // Capped at the largest frame, so growing never doubles past it.
  beast::flat_buffer buffer(core_->limits.max_frame_bytes);
  while (co_await read_frame(buffer)) {
    // Binary frames carry nothing the bridge understands.
    if (ws_.got_text()) {
      const auto data = buffer.cdata();
      handle_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer.consume(buffer.size());
    if (buffer.capacity() > 1024u * 1024u) buffer.shrink_to_fit();
  }
  closed_ = true;
  queue_.clear();
}

// Reads one whole message into `buffer`, charging its memory to the budget
// all pages share while it grows; false when the page is gone or closed
// for passing the budget.
asio::awaitable<bool> BridgeSession::read_frame(beast::flat_buffer& buffer) {
  std::size_t charged = 0;
  struct Refund {
    std::atomic<std::size_t>& used;
    const std::size_t& amount;
    ~Refund() { used -= amount; }
  } refund{core_->receiving_bytes, charged};
  do {
    auto [ec, size] = co_await ws_.async_read_some(buffer, kBridgeReadChunk, use_tuple);
    if (ec) {
      log::info(kLogTarget, "web host: page disconnected", {{"window", label_}, {"reason", log::ErrorText{ec.message()}}});
      co_return false;
    }
    const std::size_t held = buffer.capacity();
    if (held > charged) {
      if (!try_take(core_->receiving_bytes, held - charged, core_->limits.max_receiving_bytes)) {
        log::warn(kLogTarget, "web host: frames being received pass the memory budget; disconnecting the page",
                  {{"window", label_}, {"frame_bytes", buffer.size()}});
        abort();
        co_return false;
      }
      charged = held;
    }
  } while (!ws_.is_message_done());
  co_return true;
}

void BridgeSession::handle_text(std::string_view text) {
  // Values nested too deep or too many are left out while parsing, so the
  // frame's id survives for the refusal and nothing large is built.
  bool too_deep = false;
  std::size_t values = 0;
  const auto& limits = core_->limits;
  const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::key || event == Json::parse_event_t::object_end ||
        event == Json::parse_event_t::array_end)
      return true;
    if (static_cast<std::size_t>(depth) > limits.max_frame_depth) {
      too_deep = true;
      return false;
    }
    return ++values <= limits.max_frame_values;
  };
  Json frame = Json::parse(text, bound, /*allow_exceptions=*/false);
  if (frame.is_discarded() || !frame.is_object()) return;  // nothing to answer to
  const auto id = frame.find("id");
  if (id == frame.end() || !(id->is_number() || id->is_string())) return;
  if (too_deep || values > limits.max_frame_values) {
    log::warn(kLogTarget, "web host: frame refused", {{"window", label_}, {"too_deep", too_deep}, {"values", values}});
    reply_now(*id, err(too_deep ? "message nested too deeply" : "message holds too many values"));
    return;
  }

  const auto kind = frame.find("kind");
  if (kind == frame.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "invoke") {
    reply_now(*id, err("unknown message kind"));
    return;
  }
  const auto cmd = frame.find("cmd");
  if (cmd == frame.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    reply_now(*id, err("missing command"));
    return;
  }
  const auto payload = frame.find("payload");
  shell::InvokeRequest request{label_, cmd->get<std::string>(), payload == frame.end() ? Json::object() : std::move(*payload)};
  auto reply = make_reply(*id);
  try {
    core_->delegate->invoke(std::move(request), reply);
  } catch (...) {
    log_exception("invoke", std::current_exception());
    reply(err("internal error"));
  }
}

shell::SharedText whole_text(std::string text) { return {{}, std::make_shared<const std::string>(std::move(text)), {}}; }

void BridgeSession::reply_now(const Json& id, Result<Json> result) {
  enqueue(whole_text(dump_json(reply_message(id, std::move(result)))));
}

shell::InvokeReply BridgeSession::make_reply(Json id) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [core = core_, target = weak_from_this(), id = std::move(id), answered](Result<Json> result) {
    if (answered->exchange(true)) return;
    post_to_session(*core, target, whole_text(dump_json(reply_message(id, std::move(result)))));
  };
}

void BridgeSession::enqueue(shell::SharedText text) {
  if (closed_) return;
  if (pending_bytes_ > 0 && pending_bytes_ + text.size() > core_->limits.max_pending_send_bytes) {
    log::warn(kLogTarget, "web host: page is not reading; disconnecting it",
              {{"window", label_}, {"pending_bytes", pending_bytes_}});
    abort();
    return;
  }
  pending_bytes_ += text.size();
  queue_.push_back(std::move(text));
  if (!writing_) write_next();
}

void BridgeSession::write_next() {
  writing_ = true;
  auto text = std::make_shared<shell::SharedText>(std::move(queue_.front()));
  queue_.pop_front();
  ws_.text(true);
  const std::array<asio::const_buffer, 3> parts{asio::buffer(text->head),
                                                text->body ? asio::buffer(*text->body) : asio::const_buffer(),
                                                asio::buffer(text->tail)};
  // The handler owns the text: the buffers must outlive the write even if
  // the queue is cleared meanwhile.
  ws_.async_write(parts, [self = shared_from_this(), text](const beast::error_code& ec, std::size_t) {
    self->on_write(ec, text->size());
  });
}

void BridgeSession::on_write(const beast::error_code& ec, std::size_t size) {
  writing_ = false;
  pending_bytes_ -= std::min(pending_bytes_, size);
  if (closed_) return;
  if (ec) {
    abort();
    return;
  }
  if (!queue_.empty()) write_next();
}

void BridgeSession::abort() {
  if (closed_) return;
  closed_ = true;
  queue_.clear();
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
}

// ---------------------------------------------------------------- HTTP

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Framing and connection headers are ours to set.
bool reserved_header(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"content-length", "transfer-encoding", "connection", "keep-alive",
                                                   "upgrade"};
  return std::any_of(std::begin(kReserved), std::end(kReserved), [name](std::string_view r) {
    return beast::iequals(name, r);
  });
}

void add_security_headers(Response& res) {
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
}

Response plain_response(http::status status, unsigned version, bool keep_alive, std::string_view text) {
  Response res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  add_security_headers(res);
  res.keep_alive(keep_alive);
  res.body() = std::string(text) + "\n";
  res.prepare_payload();
  return res;
}

Response plain_response(const Request& req, http::status status, std::string_view text) {
  return plain_response(status, req.version(), req.keep_alive(), text);
}

Response json_response(const Request& req, http::status status, const Json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  add_security_headers(res);
  res.keep_alive(req.keep_alive());
  res.body() = dump_json(body);
  res.prepare_payload();
  return res;
}

Response not_found(const Request& req) { return plain_response(req, http::status::not_found, "not found"); }
Response forbidden(const Request& req) { return plain_response(req, http::status::forbidden, "forbidden"); }

Response method_not_allowed(const Request& req, std::string_view allow) {
  auto res = plain_response(req, http::status::method_not_allowed, "method not allowed");
  res.set(http::field::allow, allow);
  return res;
}

// The request must name this server exactly as its pages do; anything else
// is a rebound DNS name or a confused client.
bool host_allowed(const Core& core, const Request& req) {
  if (req.count(http::field::host) != 1) return false;
  const auto host = req[http::field::host];
  return std::find(core.allowed_hosts.begin(), core.allowed_hosts.end(), host) != core.allowed_hosts.end();
}

bool origin_is_own(const Core& core, const Request& req) {
  if (req.count(http::field::origin) != 1) return false;
  const auto origin = req[http::field::origin];
  return std::find(core.allowed_origins.begin(), core.allowed_origins.end(), origin) != core.allowed_origins.end();
}

// Present Origin headers must be ours; requests without one are not from a
// foreign page's script.
bool origin_acceptable(const Core& core, const Request& req) {
  return req.count(http::field::origin) == 0 || origin_is_own(core, req);
}

struct Target {
  std::vector<std::string> segments;  // decoded
  std::string encoded_path;
  std::optional<std::string> encoded_query;
};

// Segments that could step out of a prefix or smuggle a separator make the
// target unroutable.
std::optional<Target> parse_target(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  Target parsed;
  for (auto segment : url->segments()) {
    if (segment == "." || segment == ".." || segment.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    parsed.segments.push_back(std::move(segment));
  }
  parsed.encoded_path = std::string(url->encoded_path());
  if (url->has_query()) parsed.encoded_query = std::string(url->encoded_query());
  return parsed;
}

std::string join_path(const std::vector<std::string>& segments, std::size_t from) {
  std::string path;
  for (std::size_t i = from; i < segments.size(); ++i) path += "/" + segments[i];
  return path.empty() ? "/" : path;
}

Response serve_page(Core& core, const Request& req, const Target& target) {
  const auto method = req.method();
  if (method != http::verb::get && method != http::verb::head) return method_not_allowed(req, "GET, HEAD");
  if (!origin_acceptable(core, req)) return forbidden(req);
  const auto label = core.delegate->window_for_token(target.segments[1]);
  if (!label) return not_found(req);
  if (target.segments.size() == 2) {
    // Relative links in the page resolve against the folder, so it needs its slash.
    auto res = plain_response(req, http::status::permanent_redirect, "moved");
    res.set(http::field::location, target.encoded_path + "/");
    return res;
  }
  if (target.segments.size() == 3 && target.segments[2] == kBridgeSegment) return not_found(req);

  const auto page = core.delegate->page_request({*label, join_path(target.segments, 2)});
  if (page.status < 100 || page.status > 599) {
    log::error(kLogTarget, "web host: page handler returned an invalid status", {{"status", page.status}});
    return plain_response(req, http::status::internal_server_error, "internal error");
  }
  Response res{http::status::ok, req.version()};
  res.result(page.status);
  for (const auto& [name, value] : page.headers) {
    if (!valid_header(name, value) || reserved_header(name)) {
      log::warn(kLogTarget, "web host: page handler header dropped", {{"header", name}});
      continue;
    }
    res.insert(name, value);
  }
  if (!page.content_type.empty() && valid_header("Content-Type", page.content_type)) {
    res.set(http::field::content_type, page.content_type);
  }
  add_security_headers(res);
  res.keep_alive(req.keep_alive());
  res.body() = page.body;
  res.prepare_payload();
  // HEAD keeps the length of the body it does not carry.
  if (method == http::verb::head) res.body().clear();
  return res;
}

Response serve_test_control(Core& core, const Request& req, const Target& target) {
  if (!core.control_token || !same_secret(target.segments[1], *core.control_token)) return not_found(req);
  const auto method = req.method();
  if (method != http::verb::get && method != http::verb::post) return method_not_allowed(req, "GET, POST");
  if (!origin_acceptable(core, req)) return forbidden(req);
  std::string path = join_path(target.segments, 2);
  if (target.encoded_query) path += "?" + *target.encoded_query;
  auto result = core.delegate->test_control({std::string(req.method_string()), std::move(path), req.body()});
  if (!result) return json_response(req, http::status::bad_request, Json{{"error", result.error()}});
  return json_response(req, http::status::ok, result.value());
}

Response route(Core& core, const Request& req) {
  if (!host_allowed(core, req)) return forbidden(req);
  const auto target = parse_target(req.target());
  if (!target) return not_found(req);
  const auto& segments = target->segments;
  if (segments.size() >= 2 && segments[0] == "w") return serve_page(core, req, *target);
  if (segments.size() >= 2 && segments[0] == "__test") return serve_test_control(core, req, *target);
  return not_found(req);
}

Response route_guarded(Core& core, const Request& req) {
  try {
    return route(core, req);
  } catch (...) {
    log_exception("request", std::current_exception());
    return plain_response(req, http::status::internal_server_error, "internal error");
  }
}

// The label of the window whose bridge this upgrade opens, or the refusal.
std::variant<std::string, Response> check_upgrade(Core& core, const Request& req) {
  if (!host_allowed(core, req)) return forbidden(req);
  const auto target = parse_target(req.target());
  if (!target || req.method() != http::verb::get || target->segments.size() != 3 || target->segments[0] != "w" ||
      target->segments[2] != kBridgeSegment) {
    return not_found(req);
  }
  if (!origin_is_own(core, req)) return forbidden(req);
  try {
    if (auto label = core.delegate->window_for_token(target->segments[1])) return std::move(*label);
  } catch (...) {
    log_exception("window_for_token", std::current_exception());
    return plain_response(req, http::status::internal_server_error, "internal error");
  }
  return not_found(req);
}

void close_stream(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

void log_request(const Request& req, unsigned status) {
  log::trace(kLogTarget, "web host: request",
             {{"method", std::string(req.method_string())}, {"path", redact_request_target(req.target())},
              {"status", status}});
}

// After refusing a request mid-body, reads a little of what the client is
// still sending before closing: closing with unread data resets the
// connection, and the client would lose the answer.
asio::awaitable<void> drain(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainTimeout);
  std::vector<char> sink(64u * 1024u);
  for (std::size_t drained = 0; drained < kDrainLimit;) {
    auto [ec, size] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    drained += size;
  }
}

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// `unfinished` counts this connection as one still sending its request; it
// was taken when the connection was accepted.
asio::awaitable<void> serve_connection(std::shared_ptr<Core> core, tcp::socket socket, [[maybe_unused]] CountedSlot open,
                                       CountedSlot unfinished) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(core->limits.max_request_body_bytes);
    stream.expires_after(core->limits.request_timeout);
    if (!unfinished.held()) unfinished = CountedSlot(&core->unfinished_requests);
    auto [read_ec, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
    unfinished.release();
    if (read_ec == http::error::end_of_stream) break;
    if (read_ec) {
      if (is_http_error(read_ec)) {
        const bool too_large = read_ec == http::error::body_limit;
        auto res = plain_response(too_large ? http::status::payload_too_large : http::status::bad_request, 11, false,
                                  too_large ? "request body too large" : "bad request");
        log::debug(kLogTarget, "web host: malformed request", {{"error", log::ErrorText{read_ec.message()}}});
        auto [write_ec, write_size] = co_await http::async_write(stream, res, use_tuple);
        if (!write_ec) co_await drain(stream);
      }
      break;
    }
    Request req = parser.release();

    if (websocket::is_upgrade(req)) {
      auto checked = check_upgrade(*core, req);
      if (auto* refusal = std::get_if<Response>(&checked)) {
        refusal->keep_alive(false);
        log_request(req, refusal->result_int());
        co_await http::async_write(stream, *refusal, use_tuple);
        break;
      }
      stream.expires_never();
      auto session = std::make_shared<BridgeSession>(core, std::get<std::string>(std::move(checked)), std::move(stream));
      co_await session->run(std::move(req));
      co_return;
    }

    auto res = route_guarded(*core, req);
    log_request(req, res.result_int());
    const bool keep_alive = res.keep_alive();
    auto [write_ec, write_size] = co_await http::async_write(stream, res, use_tuple);
    if (write_ec || !keep_alive) break;
  }
  close_stream(stream);
}

// Whether the connection comes from the user running the program. Decided
// before a byte is read; an owner that cannot be established is refused.
template <class Socket>
bool peer_allowed(const Core& core, const Socket& socket) {
  beast::error_code local_ec, peer_ec;
  const auto local = socket.local_endpoint(local_ec);
  const auto peer = socket.remote_endpoint(peer_ec);
  if (local_ec || peer_ec || !local.address().is_v4() || !peer.address().is_v4()) return false;
  const ConnectionEnds ends{htonl(local.address().to_v4().to_uint()), local.port(), htonl(peer.address().to_v4().to_uint()),
                            peer.port()};
  return core.limits.peer_is_own_user ? core.limits.peer_is_own_user(ends) : peer_is_current_user(ends);
}

// Answers 503 without waiting: the answer fits the socket's empty send
// buffer, and what the client already sent is read away first so closing
// does not reset the connection before the answer is read.
template <class Socket>
void refuse_busy(Socket& socket) {
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  std::array<char, 16u * 1024u> sink{};
  socket.read_some(asio::buffer(sink), ignored);
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
      "Retry-After: 1\r\nConnection: close\r\nCache-Control: no-store\r\n\r\nbusy\n";
  socket.write_some(asio::buffer(kBusy), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// The accept failure (descriptors used up) repeats every retry delay: one
// warning per interval, with the count of those left out.
class AcceptFailureLog {
 public:
  void failed(const beast::error_code& ec) {
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < kAcceptWarningInterval) {
      ++suppressed_;
      return;
    }
    log::warn(kLogTarget, "web host: accept failed", {{"error", log::ErrorText{ec.message()}}, {"repeats", suppressed_}});
    last_ = now;
    suppressed_ = 0;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::size_t suppressed_ = 0;
};

asio::awaitable<void> accept_loop(std::shared_ptr<Core> core, tcp::acceptor acceptor) {
  AcceptFailureLog failures;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      failures.failed(ec);
      asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryDelay);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    beast::error_code ignored;
    if (!peer_allowed(*core, socket)) {
      log::debug(kLogTarget, "web host: connection of another user refused");
      socket.close(ignored);
      continue;
    }
    if (core->open_connections.load() >= core->limits.max_connections ||
        core->unfinished_requests.load() >= core->limits.max_unfinished_requests) {
      log::debug(kLogTarget, "web host: too many connections; answered busy",
                 {{"open", core->open_connections.load()}, {"unfinished", core->unfinished_requests.load()}});
      refuse_busy(socket);
      continue;
    }
    CountedSlot open(&core->open_connections);
    CountedSlot unfinished(&core->unfinished_requests);
    // Bridge frames are small and a page waits on each reply.
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(core, std::move(socket), std::move(open), std::move(unfinished)),
                   log_on_failure("connection"));
  }
}

}  // namespace

// ---------------------------------------------------------------- host

// The host whose io thread this is; lets stop() notice it was called from a
// handler (the program quitting from a bridge command).
static thread_local const void* current_thread_host = nullptr;

struct LoopbackWebHost::Impl {
  explicit Impl(LoopbackWebHostLimits l) : limits(l) {}

  const LoopbackWebHostLimits limits;
  std::mutex lifecycle_mutex;  // start and stop
  std::unique_ptr<asio::io_context> io;
  std::vector<std::thread> threads;
  std::atomic<std::uint16_t> port{0};

  mutable std::mutex core_mutex;  // the pointer, read by send() from any thread
  std::shared_ptr<Core> core;

  std::shared_ptr<Core> current_core() const {
    std::lock_guard lock(core_mutex);
    return core;
  }

  bool on_own_thread() const { return current_thread_host == this; }

  // Runs `job` on the strand of every page socket of the window.
  void post_to_pages(const std::string& label, const std::function<void(BridgeSession&)>& job) const {
    const auto taken = current_core();
    if (!taken) return;
    std::lock_guard lock(taken->mutex);
    if (!taken->alive) return;
    const auto entry = taken->pages.find(label);
    if (entry == taken->pages.end()) return;
    for (const auto& session : entry->second) asio::post(session->executor(), [session, job] { job(*session); });
  }

  // Nothing is posted after this; sessions let go of the registry while
  // their io_context still exists.
  void close_core() {
    std::shared_ptr<Core> taken;
    {
      std::lock_guard lock(core_mutex);
      taken = std::move(core);
    }
    if (!taken) return;
    std::map<std::string, std::vector<std::shared_ptr<BridgeSession>>> pages;
    std::lock_guard lock(taken->mutex);
    taken->alive = false;
    pages.swap(taken->pages);
  }

  // After io->stop(); not from one of the threads joined.
  void join_and_destroy() {
    for (auto& thread : threads) thread.join();
    threads.clear();
    // Destroys the abandoned connections with their sockets.
    io.reset();
    log::info(kLogTarget, "web host: stopped");
  }
};

LoopbackWebHost::LoopbackWebHost(LoopbackWebHostLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

LoopbackWebHost::~LoopbackWebHost() {
  stop();
  if (!impl_->io) return;
  // Destroyed from inside one of its own handlers: a thread cannot join
  // itself, so the threads go on alone and the io_context is left to them.
  for (auto& thread : impl_->threads) thread.detach();
  static_cast<void>(impl_->io.release());
}

Result<std::uint16_t> LoopbackWebHost::start(shell::WebHostDelegate& delegate, const shell::WebHostOptions& options) {
  std::lock_guard lifecycle(impl_->lifecycle_mutex);
  if (impl_->io) {
    if (impl_->current_core()) return err("web host: already started");
    if (impl_->on_own_thread()) return err("web host: cannot restart from its own thread");
    impl_->join_and_destroy();  // a stop() from a handler left this for later
  }

  auto io = std::make_unique<asio::io_context>(kIoThreads);
  tcp::acceptor acceptor(*io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("web host: cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());
  const std::uint16_t port = acceptor.local_endpoint(ec).port();
  if (ec) return err("web host: cannot read the bound port: " + ec.message());

  auto core = std::make_shared<Core>();
  core->delegate = &delegate;
  core->limits = impl_->limits;
  core->control_token = options.test_control_token;
  const std::string port_text = std::to_string(port);
  core->allowed_hosts = {"127.0.0.1:" + port_text, "localhost:" + port_text};
  core->allowed_origins = {"http://127.0.0.1:" + port_text, "http://localhost:" + port_text};

  asio::co_spawn(*io, accept_loop(core, std::move(acceptor)), log_on_failure("accept loop"));

  impl_->port = port;
  {
    std::lock_guard lock(impl_->core_mutex);
    impl_->core = core;
  }
  for (int i = 0; i < kIoThreads; ++i) {
    impl_->threads.emplace_back([io = io.get(), host = impl_.get()] {
      set_current_thread_name("web-host");
      current_thread_host = host;
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          log_exception("handler", std::current_exception());
        }
      }
    });
  }
  impl_->io = std::move(io);
  log::info(kLogTarget, "web host: listening", {{"port", port}, {"test_control", options.test_control_token.has_value()}});
  return port;
}

void LoopbackWebHost::stop() {
  const bool own_thread = impl_->on_own_thread();
  std::unique_lock lifecycle(impl_->lifecycle_mutex, std::defer_lock);
  if (own_thread) {
    // Held elsewhere only by a start or stop that waits for this very thread.
    if (!lifecycle.try_lock()) return;
  } else {
    lifecycle.lock();
  }
  if (!impl_->io) return;
  impl_->close_core();
  impl_->io->stop();
  if (own_thread) {
    log::info(kLogTarget, "web host: stopped from its own thread; threads are joined later");
    return;
  }
  impl_->join_and_destroy();
}

std::string LoopbackWebHost::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port.load()); }

void LoopbackWebHost::send(const std::string& label, shell::Json message) {
  send_shared(label, whole_text(dump_json(message)));
}

void LoopbackWebHost::send_shared(const std::string& label, shell::SharedText text) {
  impl_->post_to_pages(label, [text](BridgeSession& session) { session.enqueue(text); });
}

void LoopbackWebHost::disconnect(const std::string& label) {
  impl_->post_to_pages(label, [](BridgeSession& session) { session.abort(); });
}

bool LoopbackWebHost::connected(const std::string& label) const {
  const auto core = impl_->current_core();
  if (!core) return false;
  std::lock_guard lock(core->mutex);
  return core->pages.contains(label);
}

std::string redact_request_target(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return "<unparsable target>";
  std::vector<std::string> decoded;
  for (auto segment : url->segments()) decoded.push_back(std::move(segment));
  if (decoded.empty() || (decoded[0] != "w" && decoded[0] != "__test")) return std::string(url->encoded_path());

  std::string redacted = "/" + decoded[0] + "/<redacted>";
  // An empty token segment shifts the token itself into the rest: drop it all.
  if (decoded.size() < 2 || decoded[1].empty()) return redacted;
  std::size_t index = 0;
  for (auto segment : url->encoded_segments()) {
    if (index++ >= 2) redacted += "/" + std::string(segment.data(), segment.size());
  }
  return redacted;
}

}  // namespace briva::platform
