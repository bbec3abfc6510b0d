/*
 * Runs a real web host on the loopback interface and checks what it answers to page requests,
 * bridge upgrades, bridge frames and test-control requests. A fixture starts the host with a
 * recording delegate behind it, while small blocking HTTP helpers and a WebSocket client play the
 * browser's part. A frame goes from the client through the host into the delegate's invoke, and
 * the reply callback sends the answer back to the page. The delegate's records fill up while the
 * test thread runs on, so they sit behind a mutex, and tests wait on a condition variable or poll
 * with a deadline. Two tests need no running host: the kernel's lookup of a connection's owner and
 * the redaction of request targets.
 */
#include "platform/linux/loopback_web_host.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace briva::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using shell::Json;
using namespace std::chrono_literals;

// The ceiling for eventually(), the delegate's waits and the bridge reads. They return as soon as
// their condition holds, so a generous value costs time mainly when a test fails. The blocking
// HTTP helpers do not use it.
constexpr auto kWait = 5s;
// The delegate maps the first two to the labels main and overlay. The third names no window; it is
// only handed to the host as the test-control token.
const std::string kMainToken = "tok-main-5f1c9a0e77";
const std::string kOverlayToken = "tok-overlay-88d2e4b1c3";
const std::string kControlToken = "ctl-secret-31c7";

// Plays the program behind the host: it answers from fixed rules and records what it was asked.
// The host calls it while the test thread reads the records, so the accessors return copies made
// under the lock.
class FakeDelegate : public shell::WebHostDelegate {
 public:
  // Returned for each page request, whatever its path. Its Cache-Control deliberately conflicts
  // with the no-store that the host must send. Tests assign this member without taking the mutex,
  // so do that only while no page request is running.
  shell::PageResponse page{200,
                           "text/html; charset=utf-8",
                           "<html>main</html>",
                           {{"X-Frame-Options", "DENY"}, {"Cache-Control", "max-age=3600"}}};

  // Needs no lock, since it compares with constants only. An empty result means that no window
  // owns the token, which the tests expect the host to turn into a 404.
  std::optional<std::string> window_for_token(std::string_view token) override {
    if (token == kMainToken) return "main";
    if (token == kOverlayToken) return "overlay";
    return std::nullopt;
  }

  // The returned copy is made before the lock guard is destroyed, so the recorded request and the
  // answer belong to one locked step.
  shell::PageResponse page_request(const shell::PageRequest& request) override {
    std::lock_guard lock(mutex_);
    page_requests_.push_back(request);
    return page;
  }

  // Stopped by the "quit" command, as the program does when asked to quit.
  std::atomic<shell::WebHost*> host_to_quit{nullptr};
  // Set only once stop() has come back inside the handler. If stop() waited there for its own
  // thread, this would stay false and the test would fail at its deadline.
  std::atomic<bool> quit_returned{false};

  // "echo" answers with the payload, "fail" with an error, "later" keeps the
  // reply for the test to call.
  void invoke(shell::InvokeRequest request, shell::InvokeReply reply) override {
    {
      // The lock covers the recording only. Replies and stop() run after it is released, because
      // host code that called back into this delegate from there would block on the same
      // non-recursive mutex.
      std::lock_guard lock(mutex_);
      invokes_.push_back(request);
      if (request.command == "later") held_replies_.push_back(reply);
    }
    // The held reply is stored before this wake-up, so a thread in wait_for_held_replies finds it
    // when it checks its condition again.
    changed_.notify_all();
    if (request.command == "echo") reply(request.payload);
    if (request.command == "fail") reply(err("it failed"));
    // Neither "quit" nor an unknown command gets a reply. The pointer is null until a test sets
    // it, so "quit" is merely recorded by default.
    if (request.command == "quit") {
      if (auto* host = host_to_quit.load()) {
        host->stop();
        quit_returned = true;
      }
    }
  }

  // The sign gives the direction: a page of window main adds "+main" when it connects and "-main"
  // when the window is gone. One list therefore keeps the order of both kinds of event.
  void page_connected(const std::string& label) override { record("+" + label); }
  void page_disconnected(const std::string& label) override { record("-" + label); }

  // Sends back what it received, so a test can see which part of the target the host passed on.
  // The path "/fail" selects the error branch.
  Result<Json> test_control(const shell::TestControlRequest& request) override {
    if (request.path == "/fail") return err("no such control");
    return Json{{"method", request.method}, {"path", request.path}, {"body", request.body}};
  }

  // The copy is a snapshot: requests that arrive later do not change it, and the caller may walk
  // it without the lock.
  std::vector<shell::PageRequest> page_requests() {
    std::lock_guard lock(mutex_);
    return page_requests_;
  }
  std::vector<shell::InvokeRequest> invokes() {
    std::lock_guard lock(mutex_);
    return invokes_;
  }
  std::vector<std::string> connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Waits until `count` replies are held, then hands them out.
  std::vector<shell::InvokeReply> wait_for_held_replies(std::size_t count) {
    // A timeout is not reported: whatever is held by then is returned, so the caller must check
    // the size. The replies also stay held, and a second call would hand out the same ones again.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return held_replies_.size() >= count; });
    return held_replies_;
  }
  // Searches the whole history, so an event recorded before the call counts and cannot be missed.
  // Nothing is consumed either: waiting again for an event that has already been seen returns true
  // at once.
  bool wait_for_connection_event(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      return std::find(connections_.begin(), connections_.end(), event) != connections_.end();
    });
  }

 private:
  void record(std::string event) {
    {
      // The inner scope releases the mutex before the notify, so a woken waiter does not run
      // straight into a lock that is still held.
      std::lock_guard lock(mutex_);
      connections_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  // Guards the four lists below and the condition variable's predicates.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<shell::PageRequest> page_requests_;
  std::vector<shell::InvokeRequest> invokes_;
  std::vector<shell::InvokeReply> held_replies_;
  std::vector<std::string> connections_;
};

// Polls for state that has no notification, such as the host's connected(). The predicate runs on
// the calling thread and is tried before the deadline is checked, so it runs at least once.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// The form the host accepts in a Host header. The port belongs to it: the bare address is refused
// with 403.
std::string loopback_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The number 11 is Beast's notation for HTTP/1.1. Host is filled in because a request without it
// is refused; tests about that header overwrite or erase it afterwards.
HttpRequest make_request(http::verb verb, const std::string& target, std::uint16_t port) {
  HttpRequest req{verb, target, 11};
  req.set(http::field::host, loopback_host(port));
  return req;
}

// Opens a fresh connection for each request and closes it on return, so no state carries over
// between exchanges. A failed connect, write or read throws and fails the test unless the caller
// catches it.
HttpResponse exchange(std::uint16_t port, HttpRequest req) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Sets Content-Length from the body, which tells the host where a POST body ends. It changes the
  // request, which is why the parameter is taken by value.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for response bodies, so that this helper is not what fails on a
  // large answer.
  parser.body_limit(64u * 1024u * 1024u);
  // An answer to HEAD announces a length but carries no body. Without the skip, the parser would
  // go on waiting for the announced bytes.
  if (req.method() == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  return parser.release();
}

HttpResponse get(std::uint16_t port, const std::string& target) {
  return exchange(port, make_request(http::verb::get, target, port));
}

// The status of a GET, or 0 when the connection failed before an answer.
unsigned status_or_zero(std::uint16_t port, const std::string& target) {
  // get() throws when the connection is refused or cut. Since 0 is no HTTP status, a caller inside
  // eventually() sees a mismatch and tries again instead of aborting the test.
  try {
    return get(port, target).result_int();
  } catch (const std::exception&) {
    return 0;
  }
}

// Sends raw bytes and reads whatever HTTP response comes back.
HttpResponse exchange_raw(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // The bytes go out exactly as given, which a Beast request object would not allow for malformed
  // input. If the host closed without answering, the read would throw, so using this helper also
  // checks that an answer comes.
  asio::write(socket, asio::buffer(bytes));
  beast::flat_buffer buffer;
  HttpResponse res;
  http::read(socket, buffer, res);
  return res;
}

// A page's end of the bridge.
class PageSocket {
 public:
  // Holds the handshake's error together with the HTTP status of the host's answer; the tests
  // compare the status with 403 or 404.
  struct Refusal {
    beast::error_code error;
    unsigned status = 0;
  };

  // Empty on success; otherwise why the handshake failed.
  std::optional<Refusal> open(std::uint16_t port, const std::string& token, std::optional<std::string> origin,
                              std::optional<std::string> host = std::nullopt) {
    // A failed TCP connect throws here. Only a handshake that the host turned down is reported as
    // a Refusal.
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    // Sends small frames at once instead of letting the kernel hold them back to merge them.
    ws_.next_layer().set_option(tcp::no_delay(true));
    // Beast adds no Origin by itself, so the decorator is the place to put one on the upgrade
    // request. It captures by value because the stream keeps the decorator after the caller's
    // argument is gone.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type response;
    beast::error_code ec;
    // The token in the path selects the window. The Host value follows the real port unless a test
    // passes its own.
    ws_.handshake(response, host.value_or(loopback_host(port)), "/w/" + token + "/__bridge", ec);
    if (!ec) return std::nullopt;
    return Refusal{ec, response.result_int()};
  }

  // Uses the page's own origin, which the bridge requires. A failed ASSERT leaves only this helper
  // and not the calling test, and it needs the void return type.
  void open_ok(std::uint16_t port, const std::string& token) {
    const auto refusal = open(port, token, "http://127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(refusal.has_value()) << refusal->error.message() << " status " << refusal->status;
  }

  void send_text(const std::string& text) {
    // The mode stays set on the stream, so each sender sets it again. Otherwise text sent after
    // send_binary would go out as a binary message.
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  // A fragment of a text message that goes on.
  void send_fragment(const std::string& text, bool last) {
    // The message stays open until a call passes last as true. Until then, send only further
    // fragments on this socket, because WebSocket does not allow another data message in between.
    ws_.text(true);
    ws_.write_some(last, asio::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  // The id comes back in the reply and ties it to the call. It is an int here; tests that need a
  // string id or a broken frame write the text themselves and use send_text.
  void invoke(int id, const std::string& cmd, const Json& payload) {
    send_text(Json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"payload", payload}}.dump());
  }

  // The next text frame, or nullopt when none came in time or the socket failed.
  std::optional<std::string> read_text() {
    beast::flat_buffer buffer;
    beast::error_code result = asio::error::timed_out;
    bool done = false;
    // The read is asynchronous because a blocking one has no time limit. The handler refers to
    // locals of this function, so it must have run before the function returns.
    ws_.async_read(buffer, [&](const beast::error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
    // After a run that ended for lack of work, an io_context counts as stopped, and the next run
    // would return at once without reading. The restart clears that.
    io_.restart();
    // The read is the only work here, so this returns as soon as it completes, or after the
    // ceiling.
    io_.run_for(kWait);
    if (!done) {
      beast::error_code ignored;
      // Closing the socket cancels the pending read, and the second run lets its handler finish
      // while the buffer and flags still exist. After a timeout this PageSocket cannot be used
      // again.
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (result) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  std::optional<Json> read_json() {
    auto text = read_text();
    if (!text) return std::nullopt;
    return Json::parse(*text);
  }

  // True when the server closed the socket (a read ends with an error).
  bool read_fails() {
    // Frames that were on their way before the close are read and dropped until a read fails. The
    // wait limit therefore applies to each frame and not to the whole loop.
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code result;
      bool done = false;
      ws_.async_read(buffer, [&](const beast::error_code& ec, std::size_t) {
        result = ec;
        done = true;
      });
      io_.restart();
      io_.run_for(kWait);
      if (!done) return false;
      if (result) return true;
    }
  }

  // Goes through the WebSocket closing handshake. The error is ignored because the host may
  // already have ended the connection.
  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

 private:
  // Must be declared before the stream, which is built on it and has to be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
};

// These two build the frames a page should receive: a success carries "value", a failure carries
// "error", and both repeat the id of the invoke they answer.
Json reply_ok(int id, Json value) { return Json{{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", std::move(value)}}; }
Json reply_error(int id, const std::string& text) {
  return Json{{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", text}};
}

// The host is not started in a SetUp, so each test can choose its options and limits first.
class LoopbackWebHostTest : public ::testing::Test {
 protected:
  void start(shell::WebHostOptions options = {}, LoopbackWebHostLimits limits = {}) {
    // The new host is built before the assignment destroys the previous one. Tests that start more
    // than once stop the old host beforehand.
    host_ = std::make_unique<LoopbackWebHost>(limits);
    auto started = host_->start(delegate_, options);
    ASSERT_TRUE(started.ok()) << started.error();
    // Taken from the result and not from the options, since a requested port of 0 leaves the
    // choice to the system.
    port_ = started.value();
  }
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string page_target(const std::string& token, const std::string& path) const { return "/w/" + token + path; }

  FakeDelegate delegate_;
  std::unique_ptr<LoopbackWebHost> host_;  // stopped before the delegate goes
  std::uint16_t port_ = 0;
};

TEST_F(LoopbackWebHostTest, StartsOnLoopbackRefusesABusyPortAndRestarts) {
  start();
  ASSERT_NE(port_, 0);
  EXPECT_EQ(host_->origin(), own_origin());
  // The second start must fail without disturbing the first; the later stop and restart use the
  // same object.
  EXPECT_FALSE(host_->start(delegate_, {}).ok()) << "a running host must not start twice";

  LoopbackWebHost rival;
  // Asks for the port that the running host holds, so the bind has to fail. The error must also
  // name the address, so that the user can see what was busy.
  auto busy = rival.start(delegate_, {.port = port_, .test_control_token = std::nullopt});
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.error().find("127.0.0.1"), std::string::npos);

  host_->stop();
  host_->stop();  // idempotent
  // The new run may get a different port, so the request below uses the returned one; port_ still
  // holds the old value.
  auto again = host_->start(delegate_, {});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(get(again.value(), page_target(kMainToken, "/")).result_int(), 200u);
}

TEST_F(LoopbackWebHostTest, StopFromABridgeCommandStopsServingAndCompletesLater) {
  start();
  delegate_.host_to_quit = host_.get();
  PageSocket page;
  page.open_ok(port_, kMainToken);
  ASSERT_TRUE(delegate_.wait_for_connection_event("+main"));
  page.invoke(1, "quit", Json::object());
  // Polled, because the command is handled while the test thread is already past the invoke.
  EXPECT_TRUE(eventually([&] { return delegate_.quit_returned.load(); })) << "stop() inside a handler must return";
  EXPECT_FALSE(host_->connected("main"));
  // Sending through a stopped host must be a quiet drop. Nothing is asserted, since a crash or a
  // hang would be the failure.
  host_->send("main", Json{{"kind", "event"}, {"event", "after-stop"}, {"payload", nullptr}});

  host_->stop();  // joins the threads the handler could not
  auto again = host_->start(delegate_, {});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(get(again.value(), page_target(kMainToken, "/")).result_int(), 200u);
}

TEST_F(LoopbackWebHostTest, ServesThePageWithTheDelegatesAnswerAndSafetyHeaders) {
  start();
  // The expected path is what remains once the token prefix and the query are removed:
  // "/w/<token>/index.html?v=3" has to reach the delegate as "/index.html".
  struct Case {
    std::string target;
    std::string host;
    std::string expected_path;
  };
  const std::vector<Case> cases = {
      {page_target(kMainToken, "/"), loopback_host(port_), "/"},
      {page_target(kMainToken, "/index.html?v=3"), loopback_host(port_), "/index.html"},
      {page_target(kMainToken, "/assets/app.js"), "localhost:" + std::to_string(port_), "/assets/app.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto req = make_request(http::verb::get, c.target, port_);
    req.set(http::field::host, c.host);
    const auto res = exchange(port_, req);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "<html>main</html>");
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res["X-Frame-Options"], "DENY");
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    // Indexing by name shows only the first field of that name. The count proves that the
    // delegate's max-age was not sent as a second Cache-Control.
    EXPECT_EQ(res.count(http::field::cache_control), 1u);
    EXPECT_EQ(res[http::field::cache_control], "no-store") << "the delegate must not loosen caching";
    const auto seen = delegate_.page_requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().window_label, "main");
    EXPECT_EQ(seen.back().path, c.expected_path);
  }

  // The delegate's status, type and body must pass through for errors too, and the overlay token
  // must lead to the overlay label.
  delegate_.page = {404, "text/plain", "no such page", {}};
  const auto missing = get(port_, page_target(kOverlayToken, "/nope.html"));
  EXPECT_EQ(missing.result_int(), 404u);
  EXPECT_EQ(missing.body(), "no such page");
  EXPECT_EQ(delegate_.page_requests().back().window_label, "overlay");
}

TEST_F(LoopbackWebHostTest, HeadAnswersTheLengthWithoutTheBody) {
  start();
  const auto res = exchange(port_, make_request(http::verb::head, page_target(kMainToken, "/"), port_));
  EXPECT_EQ(res.result_int(), 200u);
  // The length is that of the body a GET would carry: 17 bytes for the default page.
  EXPECT_EQ(res[http::field::content_length], std::to_string(delegate_.page.body.size()));
  EXPECT_TRUE(res.body().empty());
}

TEST_F(LoopbackWebHostTest, UnknownTokensAndPathsAre404WithoutEchoingTheToken) {
  start();
  const std::string unknown = "tok-unknown-d41d8cd98f";
  // Mixes unknown tokens, targets outside the window prefix, a path with "..", and a plain GET on
  // a valid token's bridge path. Each must give the same status and must not reach the delegate.
  for (const std::string& target : {"/w/" + unknown + "/index.html", "/w/" + unknown + "/__bridge", std::string("/"),
                                   std::string("/favicon.ico"), std::string("/w/"), "/w/" + kMainToken + "/../x",
                                   "/w/" + kMainToken + "/__bridge", "/x/" + kMainToken + "/"}) {
    SCOPED_TRACE(target);
    const auto res = get(port_, target);
    EXPECT_EQ(res.result_int(), 404u);
    EXPECT_EQ(res.body().find(unknown), std::string::npos);
    EXPECT_EQ(res.body().find(kMainToken), std::string::npos);
  }
  EXPECT_TRUE(delegate_.page_requests().empty());
}

TEST_F(LoopbackWebHostTest, RequestsMustNameTheLoopbackHostExactly) {
  start();
  const std::string port = std::to_string(port_);
  // Each value misses the accepted form in a different way: foreign name, missing or wrong port,
  // upper case, trailing dot, empty. The last entry holds no value and stands for a request with
  // no Host header at all.
  for (const std::optional<std::string>& host :
       {std::optional<std::string>("evil.example"), std::optional<std::string>("evil.example:" + port),
        std::optional<std::string>("127.0.0.1"), std::optional<std::string>("127.0.0.1:1"),
        std::optional<std::string>("LOCALHOST:" + port), std::optional<std::string>("127.0.0.1:" + port + "."),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(host.value_or("<none>"));
    auto req = make_request(http::verb::get, page_target(kMainToken, "/"), port_);
    if (host) {
      req.set(http::field::host, *host);
    } else {
      req.erase(http::field::host);
    }
    EXPECT_EQ(exchange(port_, req).result_int(), 403u);
  }
  // The refusal has to come before the delegate is asked for a page, not after.
  EXPECT_TRUE(delegate_.page_requests().empty());
}

TEST_F(LoopbackWebHostTest, PageRequestsWithAForeignOriginOrMethodAreRefused) {
  start();
  auto foreign = make_request(http::verb::get, page_target(kMainToken, "/"), port_);
  foreign.set(http::field::origin, "http://evil.example");
  EXPECT_EQ(exchange(port_, foreign).result_int(), 403u);

  // The localhost spelling counts as the page's own origin too. Other tests show that a page
  // request with no Origin is also served, which does not hold for the bridge.
  auto own = make_request(http::verb::get, page_target(kMainToken, "/"), port_);
  own.set(http::field::origin, "http://localhost:" + std::to_string(port_));
  EXPECT_EQ(exchange(port_, own).result_int(), 200u);

  for (auto verb : {http::verb::post, http::verb::put, http::verb::delete_}) {
    SCOPED_TRACE(std::string(http::to_string(verb)));
    const auto res = exchange(port_, make_request(verb, page_target(kMainToken, "/"), port_));
    EXPECT_EQ(res.result_int(), 405u);
    EXPECT_EQ(res[http::field::allow], "GET, HEAD");
  }
}

TEST_F(LoopbackWebHostTest, MalformedOrOversizedRequestsAreAnsweredAndClosed) {
  start();
  // Three different defects: no proper request line, a header line without its colon, and a space
  // inside the target. Each needs its own 400, because a silent close would make exchange_raw
  // throw.
  EXPECT_EQ(exchange_raw(port_, "GARBAGE\r\n\r\n").result_int(), 400u);
  EXPECT_EQ(exchange_raw(port_, "GET /w/x/ HTTP/1.1\r\nHost " + loopback_host(port_) + "\r\n\r\n").result_int(), 400u);
  EXPECT_EQ(exchange_raw(port_, "GET /w/ x/ HTTP/1.1\r\nHost: " + loopback_host(port_) + "\r\n\r\n").result_int(), 400u);
  // The server still serves after them.
  EXPECT_EQ(get(port_, page_target(kMainToken, "/")).result_int(), 200u);
}

TEST_F(LoopbackWebHostTest, BridgeUpgradeIsRefusedUnlessItComesFromThePagesOrigin) {
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    unsigned status;
  };
  // The cases before the last one name a valid token and must fail on the origin or host alone.
  // The last has both right and an unknown token, so it gives 404. The text "null" is what
  // browsers send for an opaque origin.
  const std::vector<Case> cases = {
      {"no origin", kMainToken, std::nullopt, std::nullopt, 403},
      {"foreign origin", kMainToken, "http://evil.example", std::nullopt, 403},
      {"other port", kMainToken, "http://127.0.0.1:1", std::nullopt, 403},
      {"opaque origin", kMainToken, "null", std::nullopt, 403},
      {"https scheme", kMainToken, "https://127.0.0.1:" + port, std::nullopt, 403},
      {"rebound host", kMainToken, "http://127.0.0.1:" + port, "evil.example:" + port, 403},
      {"unknown token", "tok-unknown-d41d8cd98f", "http://127.0.0.1:" + port, std::nullopt, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageSocket page;
    const auto refusal = page.open(port_, c.token, c.origin, c.host);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, c.status);
  }
  // A refused upgrade must leave no trace: the delegate hears of no page and the window does not
  // count as connected.
  EXPECT_TRUE(delegate_.connections().empty());
  EXPECT_FALSE(host_->connected("main"));

  for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    SCOPED_TRACE(origin);
    PageSocket page;
    const auto refusal = page.open(port_, kMainToken, origin);
    EXPECT_FALSE(refusal.has_value());
  }
}

TEST_F(LoopbackWebHostTest, InvokeRepliesWithTheValueOrTheErrorInOrder) {
  start();
  PageSocket page;
  page.open_ok(port_, kMainToken);

  page.invoke(1, "echo", Json{{"z", 1}, {"a", {1, 2}}});
  const auto ok = page.read_text();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(Json::parse(*ok), reply_ok(1, Json{{"z", 1}, {"a", {1, 2}}}));
  // Searches the raw text, since that shows the order in which the host wrote the keys: z before
  // a, as sent and not sorted.
  EXPECT_NE(ok->find(R"("value":{"z":1,"a":[1,2]})"), std::string::npos) << "key order is kept: " << *ok;

  page.invoke(2, "fail", Json::object());
  EXPECT_EQ(page.read_json(), reply_error(2, "it failed"));

  // A frame without a payload still reaches the delegate, with an empty one.
  page.send_text(R"({"kind":"invoke","id":3,"cmd":"echo"})");
  EXPECT_EQ(page.read_json(), reply_ok(3, Json::object()));
}

TEST_F(LoopbackWebHostTest, TheLabelComesFromTheTokenNeverFromThePayload) {
  start();
  PageSocket overlay;
  overlay.open_ok(port_, kOverlayToken);
  // The payload claims to be the main window while the token belongs to overlay. The label must
  // follow the token, and the payload must still arrive unchanged.
  const Json payload = {{"window_label", "main"}, {"label", "main"}};
  overlay.invoke(1, "echo", payload);
  EXPECT_EQ(overlay.read_json(), reply_ok(1, payload));

  const auto invokes = delegate_.invokes();
  ASSERT_EQ(invokes.size(), 1u);
  EXPECT_EQ(invokes[0].window_label, "overlay");
  EXPECT_EQ(invokes[0].command, "echo");
  EXPECT_EQ(invokes[0].payload, payload);
}

TEST_F(LoopbackWebHostTest, ARepliesCalledLaterFromAnotherThreadArrivesOnce) {
  start();
  PageSocket page;
  page.open_ok(port_, kMainToken);
  page.invoke(7, "later", Json::object());
  // Sent while the reply to 7 is still held back, so an answer to 8 shows that the host does not
  // work through invokes one full reply at a time.
  page.invoke(8, "echo", "quick");
  EXPECT_EQ(page.read_json(), reply_ok(8, "quick")) << "a pending invoke must not hold up the next";

  auto held = delegate_.wait_for_held_replies(1);
  ASSERT_EQ(held.size(), 1u);
  // The callback has to work from a thread the host knows nothing about. It is captured by copy,
  // so the worker does not depend on the vector.
  std::thread worker([reply = held[0]] {
    reply(Json{{"done", true}});
    reply(Json{{"done", "twice"}});  // a second call is ignored
  });
  worker.join();
  EXPECT_EQ(page.read_json(), reply_ok(7, Json{{"done", true}}));

  // Shows that the second reply was dropped and not merely late: both calls were made before the
  // join, so an extra frame would be read here ahead of the answer to 9.
  page.invoke(9, "echo", 9);
  EXPECT_EQ(page.read_json(), reply_ok(9, 9));
}

TEST_F(LoopbackWebHostTest, MalformedFramesGetAnErrorWhenTheyHaveAnIdAndNeverKillTheSocket) {
  start();
  PageSocket page;
  page.open_ok(port_, kMainToken);

  // Everything is sent before anything is read, so the order of the answers shows which frames
  // were passed over in silence.
  page.send_text("not json");
  page.send_text("[1,2]");
  page.send_text(R"({"kind":"invoke","cmd":"echo"})");                // no id
  page.send_text(R"({"kind":"invoke","id":{"x":1},"cmd":"echo"})");  // id of no usable kind
  page.send_text(R"({"kind":"bogus","id":5})");
  page.send_text(R"({"kind":"invoke","id":6})");
  page.send_text(R"({"kind":"invoke","id":"s-7","cmd":42})");
  page.send_binary(R"({"kind":"invoke","id":99,"cmd":"echo"})");
  page.invoke(8, "echo", "alive");

  // That the first answer is for id 5 shows that the four frames before it got none. In the same
  // way, the binary frame with id 99 is silent, or its answer would come before the one for 8.
  EXPECT_EQ(page.read_json(), reply_error(5, "unknown message kind"));
  EXPECT_EQ(page.read_json(), reply_error(6, "missing command"));
  EXPECT_EQ(page.read_json(), (Json{{"kind", "reply"}, {"id", "s-7"}, {"ok", false}, {"error", "missing command"}}));
  EXPECT_EQ(page.read_json(), reply_ok(8, "alive"));
  EXPECT_EQ(delegate_.invokes().size(), 1u) << "only the well-formed invoke reaches the delegate";
}

TEST_F(LoopbackWebHostTest, AFrameOverTheLimitClosesOnlyThatPage) {
  // The first message, 2048 bytes, is twice the limit. The later 900-character payload comes to
  // about 950 bytes with its envelope and must pass.
  start({}, LoopbackWebHostLimits{.max_frame_bytes = 1024});
  PageSocket page;
  page.open_ok(port_, kMainToken);
  page.send_text(std::string(2048, 'x'));
  EXPECT_TRUE(page.read_fails());
  EXPECT_TRUE(delegate_.wait_for_connection_event("-main"));

  PageSocket other;
  other.open_ok(port_, kOverlayToken);
  other.invoke(1, "echo", std::string(900, 'y'));
  EXPECT_EQ(other.read_json(), reply_ok(1, std::string(900, 'y')));
}

TEST_F(LoopbackWebHostTest, SendReachesTheConnectedPageAndIsDroppedOtherwise) {
  start();
  // Nobody is connected: dropped, not kept for later.
  host_->send("main", Json{{"kind", "event"}, {"event", "early"}, {"payload", nullptr}});
  host_->send("nobody", Json{{"kind", "event"}, {"event", "lost"}, {"payload", nullptr}});

  PageSocket page;
  page.open_ok(port_, kMainToken);
  // A finished handshake on the client's side does not prove that the host has registered the page
  // yet. An event sent before that would be dropped, so wait for the host's own notice.
  ASSERT_TRUE(delegate_.wait_for_connection_event("+main"));
  EXPECT_TRUE(host_->connected("main"));
  EXPECT_FALSE(host_->connected("overlay"));

  const Json event = {{"kind", "event"}, {"event", "tick"}, {"payload", {{"n", 1}}}};
  host_->send("main", event);
  EXPECT_EQ(page.read_json(), event);

  // Frames arrive in order, so a queued "early" event would have been read before the tick above
  // or before this reply.
  page.invoke(1, "echo", "after");
  EXPECT_EQ(page.read_json(), reply_ok(1, "after")) << "the early event must not have been queued";

  page.close();
  EXPECT_TRUE(delegate_.wait_for_connection_event("-main"));
  EXPECT_TRUE(eventually([&] { return !host_->connected("main"); }));
  host_->send("main", event);  // gone again: dropped
}

TEST_F(LoopbackWebHostTest, AReloadedPageReceivesEventsAndTheWindowStaysConnected) {
  start();
  auto old_page = std::make_unique<PageSocket>();
  old_page->open_ok(port_, kMainToken);
  ASSERT_TRUE(delegate_.wait_for_connection_event("+main"));
  PageSocket new_page;
  new_page.open_ok(port_, kMainToken);
  // Counts entries instead of waiting for "+main", which the first page has already recorded and
  // which would therefore succeed at once.
  ASSERT_TRUE(eventually([&] { return delegate_.connections().size() == 2; }));

  old_page->close();
  old_page.reset();
  const Json event = {{"kind", "event"}, {"event", "state"}, {"payload", 1}};
  host_->send("main", event);
  EXPECT_EQ(new_page.read_json(), event);
  EXPECT_TRUE(host_->connected("main"));
  // Closing one of two sockets with the same label must not report a disconnect, so the list still
  // holds just the two connects.
  EXPECT_EQ(delegate_.connections(), (std::vector<std::string>{"+main", "+main"}))
      << "the window is still connected through the new page";

  // Now the window's last socket goes, and only this may produce "-main".
  new_page.close();
  EXPECT_TRUE(delegate_.wait_for_connection_event("-main"));
  EXPECT_FALSE(host_->connected("main"));
}

TEST_F(LoopbackWebHostTest, SendDoesNotWaitForAPageThatNeverReads) {
  start();
  PageSocket stalled;
  stalled.open_ok(port_, kMainToken);
  ASSERT_TRUE(delegate_.wait_for_connection_event("+main"));

  const std::string large(1024u * 1024u, 'e');
  // Offers 64 MiB to a page that reads nothing, far more than the socket buffers usually take. If
  // send() waited for the network, the loop would never end.
  for (int i = 0; i < 64; ++i) host_->send("main", Json{{"kind", "event"}, {"event", "big"}, {"payload", large}});

  // Another window is served meanwhile.
  EXPECT_EQ(get(port_, page_target(kOverlayToken, "/")).result_int(), 200u);
  PageSocket overlay;
  overlay.open_ok(port_, kOverlayToken);
  overlay.invoke(1, "echo", "still here");
  EXPECT_EQ(overlay.read_json(), reply_ok(1, "still here"));

  // Stopping ends the stuck write too.
  host_->stop();
  EXPECT_FALSE(host_->connected("main"));
}

TEST_F(LoopbackWebHostTest, APageThatStopsReadingIsDisconnectedPastTheBacklogLimit) {
  start({}, LoopbackWebHostLimits{.max_pending_send_bytes = 1024u * 1024u});
  PageSocket stalled;
  stalled.open_ok(port_, kMainToken);
  ASSERT_TRUE(delegate_.wait_for_connection_event("+main"));

  const std::string chunk(256u * 1024u, 'e');
  // Four chunks already hold 1 MiB of payload, but the kernel's socket buffers take some data
  // before a backlog forms. Hence up to 200 rounds, or 50 MiB, with an early exit once the page is
  // disconnected.
  for (int i = 0; i < 200 && host_->connected("main"); ++i) {
    host_->send("main", Json{{"kind", "event"}, {"event", "big"}, {"payload", chunk}});
  }
  EXPECT_TRUE(delegate_.wait_for_connection_event("-main"));
  EXPECT_FALSE(host_->connected("main"));
}

TEST_F(LoopbackWebHostTest, ConnectionsWhoseOwnerIsNotThisUserAreClosedUnanswered) {
  std::mutex mutex;
  std::vector<ConnectionEnds> asked;
  LoopbackWebHostLimits limits;
  // Replaces the ownership check with one that says no and notes what it was asked. The host calls
  // it outside the test thread, hence the mutex.
  limits.peer_is_own_user = [&](const ConnectionEnds& ends) {
    std::lock_guard lock(mutex);
    asked.push_back(ends);
    return false;
  };
  start({}, limits);
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port_});
  auto req = make_request(http::verb::get, page_target(kMainToken, "/"), port_);
  req.prepare_payload();
  beast::error_code ec;
  // Uses the error-code form because the host may close before the request is written. Only the
  // read below decides the result: it must fail, since any answer would let it succeed.
  http::write(socket, req, ec);
  beast::flat_buffer buffer;
  HttpResponse res;
  http::read(socket, buffer, res, ec);
  EXPECT_TRUE(ec) << "answered with " << res.result_int();
  std::lock_guard lock(mutex);
  // One connection means one question. The ends are named from the host's side, so the peer port
  // is the client's own local port, and the address is in network byte order.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].local_port, port_);
  EXPECT_EQ(asked[0].peer_port, socket.local_endpoint().port());
  EXPECT_EQ(asked[0].peer_address, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(delegate_.page_requests().empty());
}

TEST(LoopbackPeerUid, TheKernelNamesThisProcessAsTheOwnerOfItsOwnConnection) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(io), server(io);
  // Connecting before accepting works on a single thread, because the kernel completes the
  // connection from the listening socket's backlog.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  // Written from the accepting side: the local port is the acceptor's and the peer port is the
  // client's. The lookup must therefore find the client's socket, which this process also owns.
  const ConnectionEnds ends{htonl(INADDR_LOOPBACK), server.local_endpoint().port(), htonl(INADDR_LOOPBACK),
                            server.remote_endpoint().port()};
  EXPECT_EQ(loopback_peer_uid(ends), std::optional<std::uint32_t>(::geteuid()));
  EXPECT_TRUE(peer_is_current_user(ends));
  // A peer that does not exist has no owner, and is refused.
  client.close();
  server.close();
  // Polled, because the kernel may need a moment to take the closed pair out of its tables.
  EXPECT_TRUE(eventually([&] { return !peer_is_current_user(ends); }));
}

TEST_F(LoopbackWebHostTest, DeepOrOverfullFramesAreRefusedByIdAndThePageGoesOn) {
  start({}, LoopbackWebHostLimits{.max_frame_values = 1000});
  PageSocket page;
  page.open_ok(port_, kMainToken);
  // Nests 100,000 arrays. The answer must still carry the frame's id, so the page can settle the
  // call that failed.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  page.send_text(R"({"kind":"invoke","id":1,"cmd":"echo","payload":)" + deep + "}");
  EXPECT_EQ(page.read_json(), reply_error(1, "message nested too deeply"));
  // Builds an array of 2001 zeros, about twice the 1000 values allowed, but without the nesting of
  // the first case.
  std::string many = "[0";
  for (int i = 0; i < 2000; ++i) many += ",0";
  page.send_text(R"({"kind":"invoke","id":2,"cmd":"echo","payload":)" + many + "]}");
  EXPECT_EQ(page.read_json(), reply_error(2, "message holds too many values"));
  // At the limits a frame passes whole.
  const std::string at_depth = std::string(250, '[') + std::string(250, ']');
  page.send_text(R"({"kind":"invoke","id":3,"cmd":"echo","payload":)" + at_depth + "}");
  auto echoed = page.read_json();
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["ok"], true);
  EXPECT_EQ(delegate_.invokes().size(), 1u) << "the refused frames never reach the program";
}

TEST_F(LoopbackWebHostTest, FramesBeingReceivedShareOneMemoryBudget) {
  // Each frame of about 700 KiB stays under the 1 MiB frame limit by itself, so a page closed here
  // is not closed for the size of its own frame.
  start({}, LoopbackWebHostLimits{.max_frame_bytes = 1u << 20, .max_receiving_bytes = (3u << 20) / 2});
  PageSocket main_page, overlay_page;
  main_page.open_ok(port_, kMainToken);
  overlay_page.open_ok(port_, kOverlayToken);
  // Two frames half received at once pass the budget: one page is closed,
  // whichever came second; the other's frame completes.
  const std::string half(700u * 1024u, 'a');
  main_page.send_fragment(R"({"kind":"invoke","id":1,"cmd":"echo","payload":")" + half, false);
  overlay_page.send_fragment(R"({"kind":"invoke","id":1,"cmd":"echo","payload":")" + half, false);
  // Which page loses depends on how the two sockets are read, so the test accepts either and works
  // out the survivor afterwards.
  ASSERT_TRUE(eventually([&] { return !host_->connected("main") || !host_->connected("overlay"); }));
  const bool main_survived = host_->connected("main");
  PageSocket& survivor = main_survived ? main_page : overlay_page;
  PageSocket& closed = main_survived ? overlay_page : main_page;
  EXPECT_TRUE(closed.read_fails());
  // Closes the JSON string and object that the first fragment left open, and ends the message.
  survivor.send_fragment("\"}", true);
  const auto reply = survivor.read_json();
  ASSERT_TRUE(reply.has_value());
  // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both 700 KiB values on a failure.
  EXPECT_TRUE(*reply == reply_ok(1, half)) << "the surviving page's frame did not come back whole";
}

TEST_F(LoopbackWebHostTest, ConnectionsBeyondTheCapsAreAnsweredBusy) {
  struct Case {
    const char* what;
    LoopbackWebHostLimits limits;
  };
  const Case cases[] = {{"unfinished requests", LoopbackWebHostLimits{.max_unfinished_requests = 2}},
                        {"open sockets", LoopbackWebHostLimits{.max_connections = 2}}};
  for (const auto& c : cases) {
    start({}, c.limits);
    asio::io_context io;
    std::vector<tcp::socket> held;
    // Two connections that send nothing fill either cap: each is an open socket and also an
    // unfinished request.
    for (int i = 0; i < 2; ++i) {
      held.emplace_back(io);
      held.back().connect({asio::ip::address_v4::loopback(), port_});
    }
    // Polled, since the host may not have counted both held sockets when the first probe arrives.
    // A probe that is cut off gives 0 and is repeated.
    EXPECT_TRUE(eventually([&] { return status_or_zero(port_, page_target(kMainToken, "/")) == 503u; })) << c.what;
    for (auto& socket : held) socket.close();
    // Closing the held sockets must free their places, but the host learns of the close with some
    // delay.
    EXPECT_TRUE(eventually([&] { return status_or_zero(port_, page_target(kMainToken, "/")) == 200u; })) << c.what;
    host_->stop();
  }
}

TEST_F(LoopbackWebHostTest, AConnectionThatSendsNoRequestIsDroppedAfterTheTimeout) {
  start({}, LoopbackWebHostLimits{.request_timeout = std::chrono::milliseconds(200)});
  asio::io_context io;
  tcp::socket idle(io);
  idle.connect({asio::ip::address_v4::loopback(), port_});
  char byte = 0;
  beast::error_code ec;
  idle.read_some(asio::buffer(&byte, 1), ec);  // returns once the server closes
  // An orderly close reads as end of file and an abrupt one as a reset. Either shows that the host
  // ended the connection.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST_F(LoopbackWebHostTest, SharedFramesAndDisconnectingAWindow) {
  start();
  PageSocket main_page, overlay_page;
  main_page.open_ok(port_, kMainToken);
  overlay_page.open_ok(port_, kOverlayToken);
  ASSERT_TRUE(eventually([&] { return host_->connected("main") && host_->connected("overlay"); }));
  // The frame is the three pieces joined: an opened object, this body and the closing brace. The
  // body starts with a comma because it continues the object after the id. Being shared, one body
  // can serve several frames with different heads.
  auto body = std::make_shared<const std::string>(R"(,"payload":{"n":1})");
  host_->send_shared("main", shell::SharedText{R"({"kind":"event","id":7)", body, "}"});
  EXPECT_EQ(main_page.read_json(), (Json{{"kind", "event"}, {"id", 7}, {"payload", {{"n", 1}}}}));

  // Ends the connection from the host's side. The page must see its socket fail, the delegate must
  // get "-main", and the overlay page must go on working.
  host_->disconnect("main");
  EXPECT_TRUE(main_page.read_fails());
  EXPECT_TRUE(delegate_.wait_for_connection_event("-main"));
  overlay_page.invoke(1, "echo", "still here");
  EXPECT_EQ(overlay_page.read_json(), reply_ok(1, "still here"));
}

TEST_F(LoopbackWebHostTest, TestControlSurfaceIsHiddenUnlessEnabledAndAddressedRight) {
  const auto control = [&](const std::string& rest) { return "/__test/" + kControlToken + rest; };

  start();
  // The answer for an unknown path is the yardstick. A disabled surface or a wrong token must give
  // the same body, so that a reply does not reveal that the surface exists.
  const auto unknown_body = get(port_, "/no-such-path").body();
  const auto disabled = get(port_, control("/state"));
  EXPECT_EQ(disabled.result_int(), 404u);
  EXPECT_EQ(disabled.body(), unknown_body);
  host_->stop();

  start({.port = 0, .test_control_token = kControlToken});
  // Two near misses: a token that differs only in its last character, and below it one that is a
  // mere beginning of the right token.
  const auto wrong = get(port_, "/__test/ctl-secret-31c8/state");
  EXPECT_EQ(wrong.result_int(), 404u);
  EXPECT_EQ(wrong.body(), unknown_body);
  EXPECT_EQ(get(port_, "/__test/ctl-secret/state").result_int(), 404u);

  // Unlike page paths, the control path keeps its query: the delegate receives "/state?since=3"
  // with only the token prefix removed.
  const auto state = get(port_, control("/state?since=3"));
  EXPECT_EQ(state.result_int(), 200u);
  EXPECT_EQ(state[http::field::content_type], "application/json");
  EXPECT_EQ(Json::parse(state.body()), (Json{{"method", "GET"}, {"path", "/state?since=3"}, {"body", ""}}));

  auto post = make_request(http::verb::post, control("/click"), port_);
  post.body() = R"({"x":1})";
  const auto posted = exchange(port_, post);
  EXPECT_EQ(posted.result_int(), 200u);
  EXPECT_EQ(Json::parse(posted.body()), (Json{{"method", "POST"}, {"path", "/click"}, {"body", R"({"x":1})"}}));

  // An error from the delegate becomes a 400 with its text in JSON, which sets it apart from the
  // 404 of a hidden surface.
  const auto failed = get(port_, control("/fail"));
  EXPECT_EQ(failed.result_int(), 400u);
  EXPECT_EQ(Json::parse(failed.body()), (Json{{"error", "no such control"}}));

  // The right token does not replace the Host check, which applies to control requests too.
  auto rebound = make_request(http::verb::get, control("/state"), port_);
  rebound.set(http::field::host, "evil.example");
  EXPECT_EQ(exchange(port_, rebound).result_int(), 403u);

  EXPECT_EQ(exchange(port_, make_request(http::verb::put, control("/state"), port_)).result_int(), 405u);

  auto oversized = make_request(http::verb::post, control("/click"), port_);
  // One byte over 1 MiB, that is 1,048,577 bytes, which must give 413.
  oversized.body() = std::string(1024u * 1024u + 1u, 'b');
  EXPECT_EQ(exchange(port_, oversized).result_int(), 413u);
}

TEST(RedactRequestTarget, HidesWindowAndControlTokens) {
  // The segment after the prefix is replaced and the query dropped, since a token may be repeated
  // there. "%77" is an encoded w, so the prefix has to be matched after decoding. With an empty
  // token segment, the whole rest is hidden, because the token may come later. A target that
  // cannot be parsed is not shown at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w/tok-abc/index.html?x=tok-abc", "/w/<redacted>/index.html"},
      {"/w/tok-abc/", "/w/<redacted>/"},
      {"/w/tok-abc", "/w/<redacted>"},
      {"/w//tok-abc/index.html", "/w/<redacted>"},
      {"/%77/tok-abc/a.js", "/w/<redacted>/a.js"},
      {"/__test/ctl-xyz/state", "/__test/<redacted>/state"},
      {"/favicon.ico?x=1", "/favicon.ico"},
      {"not a target", "<unparsable target>"},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(redact_request_target(target), expected) << target;
  }
}

}  // namespace
}  // namespace briva::platform
