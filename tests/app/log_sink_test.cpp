/*
 * Follows a log event from the logging layer to the HTTP upload. An event is flattened into a
 * record, put on a bounded queue, gathered into batches by size, idle time or end of queue,
 * encoded as JSON and posted. Batching is tested on a simulated clock, so its times are exact; the
 * upload task runs against a real server on the loopback address. The task ends when the senders
 * of its queue are gone, so tests drop theirs before they run or join it. Tests that look at
 * console output share one logging stack, since it is installed once for the process.
 */
#include "app/log_sink.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace briva::log_sink {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// ---- Records ---------------------------------------------------------------------

log::Event event_of(log::Level level, std::vector<log::Field> fields) {
  // The target is fixed so that the flattening test can check that it is passed on unchanged.
  return log::Event{level, "briva_assistant_lib::audio", std::move(fields)};
}

TEST(LogRecord, Flattening) {
  struct Case {
    const char* name;
    log::Event event;
    std::string message;
  };
  using log::Debug;
  using log::ErrorText;
  using log::Level;
  // A message given as text or in debug form leads the line, and the other fields follow in
  // brackets. Without such a message the fields stand bare, joined by spaces. A message that is a
  // number, a bool or an error counts as an ordinary field, so it neither takes the lead nor
  // replaces a real message. Doubles use the shortest form that reads back as the same value.
  std::vector<Case> cases = {
      {"message only", event_of(Level::Info, {{"message", Debug{"briva-assistant starting"}}}), "briva-assistant starting"},
      {"fields only", event_of(Level::Info, {{"phase", "bind"}, {"outcome", "ok"}}), "phase=bind outcome=ok"},
      {"message and error", event_of(Level::Warn, {{"message", Debug{"mic stream err"}}, {"error", ErrorText{"device removed"}}}),
       "mic stream err [error=device removed]"},
      {"text keeps no quotes", event_of(Level::Info, {{"message", Debug{"m"}}, {"path", "a b"}}), "m [path=a b]"},
      {"debug form keeps its quotes", event_of(Level::Info, {{"message", Debug{"m"}}, {"path", Debug{"\"a b\""}}}),
       "m [path=\"a b\"]"},
      {"message as text", event_of(Level::Info, {{"message", std::string("plain")}}), "plain"},
      {"numbers and bools", event_of(Level::Info, {{"n", -3}, {"u", 7u}, {"on", true}, {"off", false}}), "n=-3 u=7 on=true off=false"},
      {"doubles round-trip", event_of(Level::Info, {{"third", 1.0 / 3.0}, {"tenth", 0.1}, {"big", 1.5e300}}),
       "third=0.3333333333333333 tenth=0.1 big=1.5e+300"},
      {"numeric message is a field", event_of(Level::Info, {{"message", 5}}), "message=5"},
      {"bool message is a field", event_of(Level::Info, {{"message", Debug{"m"}}, {"message", true}}), "m [message=true]"},
      {"error message is a field", event_of(Level::Info, {{"message", ErrorText{"boom"}}}), "message=boom"},
      {"later message wins", event_of(Level::Info, {{"message", Debug{"first"}}, {"x", 1}, {"message", Debug{"second"}}}),
       "second [x=1]"},
      {"empty message and no fields", event_of(Level::Info, {{"message", Debug{""}}}), ""},
      {"nothing at all", event_of(Level::Info, {}), ""},
  };
  for (const Case& c : cases) {
    LogRecord record = make_log_record(c.event, 1234);
    EXPECT_EQ(record.message, c.message) << c.name;
    EXPECT_EQ(record.target, "briva_assistant_lib::audio") << c.name;
    EXPECT_EQ(record.ts_ms, 1234u) << c.name;
  }
}

TEST(LogRecord, LevelIsUpperCase) {
  EXPECT_EQ(make_log_record(event_of(log::Level::Trace, {}), 0).level, "TRACE");
  EXPECT_EQ(make_log_record(event_of(log::Level::Warn, {}), 0).level, "WARN");
  EXPECT_EQ(make_log_record(event_of(log::Level::Error, {}), 0).level, "ERROR");
}

// ---- Layer -----------------------------------------------------------------------

std::vector<LogRecord> drain(Receiver<LogRecord>& rx) {
  // try_recv does not wait, so this takes what is queued now and works while a sender is still
  // alive.
  std::vector<LogRecord> out;
  while (auto record = rx.try_recv()) out.push_back(std::move(*record));
  return out;
}

TEST(LogSinkLayer, QueuesRecordsStampedWithTheWallClock) {
  auto [tx, rx] = make_log_channel();
  LogSinkLayer layer(std::move(tx));
  // The clock is read on both sides of the call, so the stamp can be checked against a range
  // without a fake clock.
  std::uint64_t before = wall_clock_ms();
  layer.on_event(event_of(log::Level::Info, {{"message", log::Debug{"hello"}}, {"n", 1}}));
  std::uint64_t after = wall_clock_ms();
  auto records = drain(rx);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "hello [n=1]");
  EXPECT_GE(records[0].ts_ms, before);
  EXPECT_LE(records[0].ts_ms, after);
}

TEST(LogSinkLayer, FullQueueDropsTheNewest) {
  auto [tx, rx] = make_log_channel();
  LogSinkLayer layer(std::move(tx));
  // Nothing reads the queue here, so the last five events find it full. on_event must return
  // without waiting: the records 0 to kQueueCapacity - 1 stay, and the five newest are lost.
  for (std::size_t i = 0; i < kQueueCapacity + 5; ++i) {
    layer.on_event(event_of(log::Level::Info, {{"message", log::Debug{std::to_string(i)}}}));
  }
  auto records = drain(rx);
  ASSERT_EQ(records.size(), kQueueCapacity);
  EXPECT_EQ(records.front().message, "0");
  EXPECT_EQ(records.back().message, std::to_string(kQueueCapacity - 1));
  // Room again: the next event is queued.
  layer.on_event(event_of(log::Level::Info, {{"message", log::Debug{"later"}}}));
  EXPECT_EQ(drain(rx).size(), 1u);
}

TEST(LogSinkLayer, ClosedQueueIsIgnored) {
  auto [tx, rx] = make_log_channel();
  // The layer takes over tx, so this copy is kept to ask afterwards whether the queue is closed.
  // The main point is that on_event comes back quietly.
  Sender<LogRecord> probe = tx;
  LogSinkLayer layer(std::move(tx));
  rx.close();
  layer.on_event(event_of(log::Level::Error, {{"message", log::Debug{"nobody listens"}}}));
  EXPECT_TRUE(probe.is_closed());
}

// ---- Batching ----------------------------------------------------------------------

LogRecord numbered(std::size_t i) { return LogRecord{"INFO", "t", std::to_string(i), i}; }

TEST(LogBatcher, BatchesAtThirtyTwoAndFlushesTheRestOnIdle) {
  struct Case {
    std::size_t records;
    std::vector<std::size_t> full_batches;  // sizes returned by on_record
    std::optional<std::size_t> idle_batch;  // size returned by the idle flush that follows
  };
  // The 32nd record returns the batch at once, so exactly 32 leave nothing for the idle flush. 65
  // records give full batches at the 32nd and the 64th and leave one.
  const Case cases[] = {{0, {}, std::nullopt}, {1, {}, 1}, {31, {}, 31}, {32, {32}, std::nullopt}, {33, {32}, 1}, {65, {32, 32}, 1}};
  for (const Case& c : cases) {
    LogBatcher batcher;
    std::vector<std::size_t> full;
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.records; ++i) {
      if (auto batch = batcher.on_record(numbered(i))) {
        full.push_back(batch->size());
        for (const LogRecord& record : *batch) EXPECT_EQ(record.ts_ms, next++) << "order, case " << c.records;
      }
    }
    EXPECT_EQ(full, c.full_batches) << c.records;
    auto idle = batcher.on_idle();
    EXPECT_EQ(idle ? std::optional<std::size_t>(idle->size()) : std::nullopt, c.idle_batch) << c.records;
    // By now next equals the number of records already handed out, so the leftover batch must
    // begin there. With 65 records that is number 64: nothing was skipped or sent twice.
    if (idle) {
      EXPECT_EQ(idle->front().ts_ms, next) << c.records;
    }
    // A second flush gives no batch at all instead of an empty one, so callers need not test for
    // zero records.
    EXPECT_FALSE(batcher.on_idle()) << c.records;
    EXPECT_EQ(batcher.pending(), 0u);
  }
}

TEST(LogBatcher, EndFlushesWhatIsPending) {
  LogBatcher batcher;
  EXPECT_FALSE(batcher.on_end());
  (void)batcher.on_record(numbered(0));
  (void)batcher.on_record(numbered(1));
  auto rest = batcher.on_end();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 2u);
}

// A queue on a simulated clock: records arrive at scripted times, the end
// comes at `end_at`; each wait advances the clock as a real wait would.
class ScriptedQueue {
 public:
  ScriptedQueue(std::vector<std::chrono::milliseconds> arrivals, std::chrono::milliseconds end_at)
      : arrivals_(arrivals.begin(), arrivals.end()), end_at_(end_at) {}

  // Plays one wait without sleeping. A record due within the timeout is delivered, even exactly at
  // its end; otherwise the clock moves on by the whole timeout. The end is considered after the
  // scripted records have run out, so none of them can be lost to an early end.
  RecvStatus wait(std::chrono::milliseconds timeout, std::optional<LogRecord>& out) {
    timeouts.push_back(timeout);
    if (!arrivals_.empty() && arrivals_.front() <= now + timeout) {
      // Records that were due earlier are handed over at the current time; without max the clock
      // would run backwards when several are waiting.
      now = std::max(now, arrivals_.front());
      arrivals_.pop_front();
      out = numbered(taken++);
      return RecvStatus::Item;
    }
    if (arrivals_.empty() && end_at_ <= now + timeout) {
      now = std::max(now, end_at_);
      return RecvStatus::Ended;
    }
    now += timeout;
    return RecvStatus::Timeout;
  }

  std::chrono::milliseconds now{0};
  std::size_t taken = 0;
  std::vector<std::chrono::milliseconds> timeouts;

 private:
  std::deque<std::chrono::milliseconds> arrivals_;
  std::chrono::milliseconds end_at_;
};

struct SentBatch {
  std::chrono::milliseconds at;
  std::size_t size;
  // How many records had left the queue when this batch was sent, which shows whether the loop
  // reads ahead.
  std::size_t taken_when_sent;
};

std::vector<SentBatch> run_scripted(ScriptedQueue& queue) {
  std::vector<SentBatch> sent;
  // The send callback stamps the batch with the simulated time, which works because the loop calls
  // it directly, between two waits. The loop returns when the queue reports its end.
  run_batch_loop([&](std::chrono::milliseconds timeout, std::optional<LogRecord>& out) { return queue.wait(timeout, out); },
                 kIdleFlush, [&](LogBatcher::Batch batch) { sent.push_back({queue.now, batch.size(), queue.taken}); });
  return sent;
}

TEST(BatchLoop, SteadyTrickleNeverFlushesOnIdle) {
  // One record every half idle period: the idle timer never runs out.
  std::vector<std::chrono::milliseconds> arrivals;
  for (int i = 0; i < 70; ++i) arrivals.push_back(i * (kIdleFlush / 2));
  // The end lies an hour away, so the last six records have to be flushed by the timer. The many
  // idle waits after that must not send anything.
  ScriptedQueue queue(arrivals, 1h);
  auto sent = run_scripted(queue);

  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size, 32u);
  // The arrivals count from zero, so the 32nd record comes at 31 half periods and the 64th at 63.
  EXPECT_EQ(sent[0].at, 31 * (kIdleFlush / 2));
  EXPECT_EQ(sent[1].size, 32u);
  EXPECT_EQ(sent[1].at, 63 * (kIdleFlush / 2));
  // The last six go out one idle period after the last record.
  EXPECT_EQ(sent[2].size, 6u);
  EXPECT_EQ(sent[2].at, 69 * (kIdleFlush / 2) + kIdleFlush);
  // The timer is re-armed in full on every pass.
  for (auto timeout : queue.timeouts) EXPECT_EQ(timeout, kIdleFlush);
}

TEST(BatchLoop, FullBatchIsSentBeforeTakingMore) {
  ScriptedQueue queue(std::vector<std::chrono::milliseconds>(33, 0ms), 1h);
  auto sent = run_scripted(queue);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size, 32u);
  // All 33 records are ready at time zero, yet the batch goes out when 32 are taken. The 33rd
  // waits in the queue and is sent one idle period later.
  EXPECT_EQ(sent[0].taken_when_sent, 32u);
  EXPECT_EQ(sent[0].at, 0ms);
  EXPECT_EQ(sent[1].size, 1u);
  EXPECT_EQ(sent[1].at, kIdleFlush);
}

TEST(BatchLoop, QuietQueueSendsNothingAndEndFlushesTheRest) {
  // Five idle periods pass with no record, so both the idle flush and the end meet an empty
  // batcher and must send nothing.
  ScriptedQueue idle_only({}, 5 * kIdleFlush);
  EXPECT_TRUE(run_scripted(idle_only).empty());

  // The end comes before the idle timer would fire: the rest still goes out.
  ScriptedQueue ends_early({0ms, 10ms, 20ms}, 30ms);
  auto sent = run_scripted(ends_early);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, 3u);
  // The last record comes at 20 ms and the batch leaves at 30 ms, which is the time of the end and
  // not one idle period after that record.
  EXPECT_EQ(sent[0].at, 30ms);
}

// ---- Upload body and URL ------------------------------------------------------------

TEST(Upload, UrlDropsEveryTrailingSlash) {
  EXPECT_EQ(upload_url("http://127.0.0.1:8080"), "http://127.0.0.1:8080/api/logs");
  EXPECT_EQ(upload_url("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/api/logs");
  EXPECT_EQ(upload_url("http://127.0.0.1:8080///"), "http://127.0.0.1:8080/api/logs");
  // A path in the base address is kept; the slashes are cut from its end alone.
  EXPECT_EQ(upload_url("http://localhost/base/"), "http://localhost/base/api/logs");
}

TEST(Upload, BodyIsCompactWithSortedKeys) {
  LogSinkOptions options;
  options.os = "linux";
  // The space after \xff matters: a hex escape takes in as many hex digits as follow, so a "b"
  // directly behind it would become part of the number.
  LogBatcher::Batch batch = {LogRecord{"INFO", "briva_assistant_lib::app", "starting", 1700000000123},
                             LogRecord{"WARN", "t", "quote \" and \xff byte", 0}};
  EXPECT_EQ(encode_batch(batch, "sess-1", options),
            R"({"app_version":"0.1.620","events":[)"
            R"({"level":"INFO","message":"starting","target":"briva_assistant_lib::app","ts_ms":1700000000123},)"
            // The stray byte becomes U+FFFD instead of failing the whole batch.
            "{\"level\":\"WARN\",\"message\":\"quote \\\" and \xEF\xBF\xBD byte\",\"target\":\"t\",\"ts_ms\":0}],"
            R"("os":"linux","session_id":"sess-1"})");
}

// ---- Against a real listener -----------------------------------------------------------

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string content_type;
  // Empty optional means the header was absent, which is different from a header with an empty
  // value.
  std::optional<std::string> secret;
  std::string body;
};

// A small HTTP server on 127.0.0.1 that records what it is sent.
class TestServer {
 public:
  // ServerError reads the request and answers with status 500. DropConnection closes the socket
  // straight after accepting, so connections are counted but no request is recorded.
  enum class Mode { Ok, ServerError, DropConnection };

  // Port 0 lets the system pick a free port. The acceptor is already listening when its
  // constructor returns, so a client may connect before the thread gets going. The accept loop is
  // spawned before run() starts, because run() returns at once when it has no work.
  explicit TestServer(Mode mode = Mode::Ok) : mode_(mode), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping the context makes run() return even though the accept loop is still waiting. The join
  // must come before the members go, since the thread uses them.
  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // Waits (bounded) until the server has seen `count` connections or requests.
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock before the first wait, so a request that came earlier
    // still counts. After ten seconds the result is false and the test fails instead of hanging.
    return changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
  }
  bool wait_for_connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return connections_ >= count; });
  }
  std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  // Errors come back as values through as_tuple, so a failed accept ends the loop without an
  // exception.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      {
        // The lock lives in its own block so that it is not held across a co_await, where it would
        // block the test thread and, on the next lock, this one.
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      changed_.notify_all();
      if (mode_ == Mode::DropConnection) {
        socket.close();
        continue;
      }
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // The buffer outlives the single request: a read may take in bytes of the next request on the
    // same connection, and they must be there for the next pass.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [read_error, read_bytes] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
      if (read_error) co_return;
      ReceivedRequest received{std::string(request.method_string()), std::string(request.target()),
                               std::string(request[http::field::content_type]), std::nullopt, request.body()};
      if (auto it = request.find("X-App-Secret"); it != request.end()) received.secret = std::string(it->value());
      {
        // The request is recorded before the reply is written. A client that has its answer can
        // therefore rely on the entry being there, and tests that ran the task to its end read the
        // list without waiting.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(received));
      }
      changed_.notify_all();
      http::response<http::string_body> response{
          mode_ == Mode::Ok ? http::status::ok : http::status::internal_server_error, request.version()};
      response.keep_alive(request.keep_alive());
      response.body() = "{}";
      // Sets the content length, so the client knows where the body ends while the connection
      // stays open.
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
      if (write_error || !request.keep_alive()) co_return;
    }
  }

  Mode mode_;
  // Must be declared before the acceptor, which is built from it, and so is also destroyed after
  // it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  // Guards requests_ and connections_, which the server thread writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::size_t connections_ = 0;
};

// The process-wide logging stack for this executable: everything at TRACE,
// console lines captured, events forwarded to whichever sink a test plugs in.
class ForwardingLayer : public log::Layer {
 public:
  void on_event(const log::Event& event) override {
    // The lock is held during the inner call, so once plug() returns, no event is still on its way
    // into the old layer. The inner layer must not log through this stack from on_event, as it
    // would come back here and wait for the same mutex.
    std::lock_guard lock(mutex_);
    if (inner_) inner_->on_event(event);
  }
  void plug(std::shared_ptr<log::Layer> inner) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(inner);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<log::Layer> inner_;
};

struct TestLog {
  std::mutex mutex;
  std::vector<std::string> console;
  std::shared_ptr<ForwardingLayer> forward = std::make_shared<ForwardingLayer>();

  std::vector<std::string> take_console() {
    std::lock_guard lock(mutex);
    return std::exchange(console, {});
  }
};

TestLog& test_log() {
  // Created on first use and deliberately not deleted, so code that logs while the process shuts
  // down still finds it. The writer captures created because instance has no value yet while this
  // lambda runs.
  static TestLog* instance = [] {
    auto* created = new TestLog;
    log::Stack stack;
    // Trace level lets everything through, so a test that expects silence is not fooled by a
    // filter.
    stack.filter = log::filter_from(std::string_view("trace"));
    stack.colour = false;
    stack.console_writer = [created](std::string_view line) {
      std::lock_guard lock(created->mutex);
      created->console.emplace_back(line);
    };
    stack.layers = {created->forward};
    Status installed = log::install_default(std::move(stack));
    EXPECT_TRUE(installed.ok()) << installed.error();
    return created;
  }();
  return *instance;
}

LogSinkOptions fast_options() {
  LogSinkOptions options;
  options.os = "test-os";
  // A short idle period keeps the tests quick; the request timeout bounds how long one post can
  // hold up the task.
  options.idle = 50ms;
  options.request_timeout = 2s;
  return options;
}

// Queues `count` records, closes the queue and runs the task to its end.
void run_task_over(std::size_t count, const std::string& base_url, std::optional<std::string> secret,
                   LogSinkOptions options = fast_options()) {
  auto [tx, rx] = make_log_channel();
  for (std::size_t i = 0; i < count; ++i) {
    // Nobody reads while the records go in, so count must fit within the queue capacity. A failed
    // assertion leaves this helper but not the test that called it.
    ASSERT_FALSE(tx.try_send(LogRecord{"INFO", "briva_assistant_lib::t", "record " + std::to_string(i), 1000 + i}));
  }
  // The task runs on this same thread and ends when the queue does. With tx still alive it would
  // wait for more records and not return.
  tx.reset();
  log_sink_task(std::move(rx), base_url, std::move(secret), "session-7", std::move(options));
}

TEST(LogSinkTask, PostsBatchesToApiLogs) {
  TestServer server;
  // 40 records make one post of 32 and one of 8. The two extra slashes must not show up in the
  // request path.
  run_task_over(40, server.base_url() + "//", std::string("k3y"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::size_t next = 0;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const ReceivedRequest& request = requests[r];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/logs");
    EXPECT_EQ(request.content_type, "application/json");
    EXPECT_EQ(request.secret, std::optional<std::string>("k3y"));
    auto body = nlohmann::json::parse(request.body);
    // What went over the wire is exactly the compact, sorted encoding.
    EXPECT_EQ(body.dump(), request.body);
    EXPECT_EQ(body["app_version"], "0.1.620");
    EXPECT_EQ(body["os"], "test-os");
    EXPECT_EQ(body["session_id"], "session-7");
    ASSERT_EQ(body["events"].size(), r == 0 ? 32u : 8u);
    for (const auto& event : body["events"]) {
      EXPECT_EQ(event["message"], "record " + std::to_string(next));
      EXPECT_EQ(event["ts_ms"], 1000 + next);
      EXPECT_EQ(event["level"], "INFO");
      EXPECT_EQ(event["target"], "briva_assistant_lib::t");
      ++next;
    }
  }
}

TEST(LogSinkTask, NoSecretNoSecretHeader) {
  TestServer server;
  run_task_over(1, server.base_url(), std::nullopt);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/logs");
  EXPECT_EQ(requests[0].secret, std::nullopt);
}

TEST(LogSinkTask, IdleTimerFlushesWhileTheQueueStaysOpen) {
  TestServer server;
  auto [tx, rx] = make_log_channel();
  std::thread task(
      [rx = std::move(rx), url = server.base_url()]() mutable { log_sink_task(std::move(rx), url, std::nullopt, "s", fast_options()); });
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(tx.try_send(LogRecord{"DEBUG", "t", "m", 1}));
  // With three records and tx still open, neither the size limit nor the end can cause this post,
  // so it must be the idle timer. The result is kept and asserted after the join, because leaving
  // the test with a running std::thread would terminate the process.
  bool flushed = server.wait_for_requests(1);
  tx.reset();
  task.join();
  ASSERT_TRUE(flushed);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["events"].size(), 3u);
}

// 64 records make two batches, so a retry would show as a third request or connection. Dropped
// connections carry no recorded request, hence the connection count in the second half.
TEST(LogSinkTask, FailedPostsAreNotRetried) {
  {
    TestServer server(TestServer::Mode::ServerError);
    run_task_over(64, server.base_url(), std::string("k"));
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    TestServer server(TestServer::Mode::DropConnection);
    run_task_over(64, server.base_url(), std::string("k"));
    EXPECT_EQ(server.connections(), 2u);
  }
}

TEST(LogSinkTask, UnreachableBackendIsSilent) {
  TestLog& log = test_log();
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The port was free a moment ago and is closed again at the end of this block, so connections
    // to it are refused.
    closed_port = probe.local_endpoint().port();
  }
  log.take_console();
  // Three batches, each refused; the task still drains the queue and ends.
  run_task_over(70, "http://127.0.0.1:" + std::to_string(closed_port), std::string("k"));
  // A line logged about a failed upload could itself be queued for upload, so failures must leave
  // no trace in the log.
  EXPECT_TRUE(log.take_console().empty());
}

TEST(LogSinkTask, StartedSinkRunsOnItsOwnThread) {
  TestServer server;
  auto [tx, rx] = make_log_channel();
  ASSERT_TRUE(start_log_sink(std::move(rx), server.base_url(), std::nullopt, "s", fast_options()).ok());
  ASSERT_FALSE(tx.try_send(LogRecord{"INFO", "t", "from the app", 5}));
  tx.reset();
  // There is no thread to join here, so the test waits for the request. The assertion also
  // protects the access to the first element below.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["events"][0]["message"], "from the app");
}

TEST(LogSinkTask, SecretNeverReachesConsoleOrBodies) {
  const std::string secret = "s3cr3t-VALUE";
  TestLog& log = test_log();
  TestServer server;
  auto [tx, rx] = make_log_channel();
  // The layer now holds the one remaining sender, so unplugging it later closes the queue.
  log.forward->plug(std::make_shared<LogSinkLayer>(std::move(tx)));
  log.take_console();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::thread task([rx = std::move(rx), url = server.base_url(), secret]() mutable {
    log_sink_task(std::move(rx), url, secret, "session-secret", fast_options());
  });
  for (int i = 0; i < 100; ++i) {
    log::trace("briva_assistant_lib::log_sink", "trace line", {{"i", i}});
    log::debug("briva_assistant_lib::app", "debug line", {{"i", i}});
    if (i % 40 == 0) std::this_thread::sleep_for(20ms);  // lets uploads run while logging goes on
  }
  log.forward->plug(nullptr);  // drops the layer's sender: the task drains and ends
  // The captured output is read after the join, so it includes whatever the task wrote up to its
  // end.
  task.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  auto requests = server.requests();
  // 200 divided by 32 is 6.25, so at least seven posts are needed; idle flushes may split them
  // further.
  ASSERT_GE(requests.size(), 7u);  // 200 events in batches of at most 32
  std::size_t shipped = 0;
  for (const auto& request : requests) {
    EXPECT_EQ(request.secret, std::optional<std::string>(secret));  // the secret was in play
    EXPECT_EQ(request.body.find(secret), std::string::npos);
    shipped += nlohmann::json::parse(request.body)["events"].size();
  }
  // Exactly 200 means that no event was dropped and that the upload added none of its own to the
  // queue.
  EXPECT_EQ(shipped, 200u);
  auto console = log.take_console();
  EXPECT_GE(console.size(), 200u);
  for (const auto& line : console) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_EQ(out.find(secret), std::string::npos);
  EXPECT_EQ(err.find(secret), std::string::npos);
}

}  // namespace
}  // namespace briva::log_sink
