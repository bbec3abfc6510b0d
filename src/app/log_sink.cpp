/*
 * Carries log events from the threads that log them to an HTTP endpoint. LogSinkLayer turns an
 * event into a LogRecord and offers it to a bounded channel; the sink thread takes records out
 * through run_batch_loop, LogBatcher groups them, and UploadClient posts each group as JSON. The
 * channel is the one thing the two sides share, so the batcher and the client need no lock. Make
 * the channel first, then give its sender to the layer and its receiver to start_log_sink. Once
 * all senders are gone, the loop sends the remainder and the thread ends.
 */
#include "app/log_sink.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "base/env.hpp"
#include "platform/services.hpp"

namespace briva::log_sink {

std::uint64_t wall_clock_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count cast to unsigned would become a huge time stamp, so it is clamped to 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

LogRecord make_log_record(const log::Event& event, std::uint64_t now_ms) {
  log::FlatEvent flat = log::flatten(event);
  // Trimmed before the test, so fields made of blanks count as none. Message "saved" with fields "
  // n=3" becomes "saved [n=3]"; with blank fields it stays "saved".
  std::string fields = env::trim(flat.fields);
  std::string message;
  if (fields.empty()) {
    message = std::move(flat.message);
  } else if (flat.message.empty()) {
    message = std::move(fields);
  } else {
    message = fmt::format("{} [{}]", flat.message, fields);
  }
  return LogRecord{std::string(log::level_name(event.level)), event.target, std::move(message), now_ms};
}

std::pair<Sender<LogRecord>, Receiver<LogRecord>> make_log_channel(std::size_t capacity) {
  return make_channel<LogRecord>(capacity);
}

void LogSinkLayer::on_event(const log::Event& event) {
  // Full or closed: the record is dropped; logging must never wait on the sink.
  (void)sender_.try_send(make_log_record(event, wall_clock_ms()));
}

// With the default size of 32, the first 31 records return nothing and the 32nd returns all 32,
// leaving pending() at 0.
std::optional<LogBatcher::Batch> LogBatcher::on_record(LogRecord record) {
  pending_.push_back(std::move(record));
  if (pending_.size() >= batch_size_) return take();
  return std::nullopt;
}

std::optional<LogBatcher::Batch> LogBatcher::on_idle() { return take(); }

std::optional<LogBatcher::Batch> LogBatcher::on_end() { return take(); }

// The empty case gives no batch, so an idle timeout or the end of the queue never causes a post
// without events. The swap leaves pending_ empty for the next record.
std::optional<LogBatcher::Batch> LogBatcher::take() {
  if (pending_.empty()) return std::nullopt;
  Batch batch;
  batch.swap(pending_);
  return batch;
}

// With an idle time of 1000 ms, records at 0 and 900 ms go out together at about 1900 ms. If one
// arrives every 900 ms the idle flush never fires, and the first batch leaves with its 32nd
// record, after about 28 seconds. A wait that returns Item must have filled the record, since it
// is dereferenced unchecked.
void run_batch_loop(const WaitForRecord& wait, std::chrono::milliseconds idle, const SendBatch& send) {
  LogBatcher batcher;
  for (;;) {
    std::optional<LogRecord> record;
    switch (wait(idle, record)) {
      case RecvStatus::Item:
        if (auto batch = batcher.on_record(std::move(*record))) send(std::move(*batch));
        break;
      case RecvStatus::Timeout:
        if (auto batch = batcher.on_idle()) send(std::move(*batch));
        break;
      case RecvStatus::Ended:
        if (auto batch = batcher.on_end()) send(std::move(*batch));
        return;
    }
  }
}

// "base//" and "base" both give "base/api/logs".
std::string upload_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}{}", base_url, kUploadPath);
}

LogSinkOptions default_log_sink_options() {
  LogSinkOptions options;
  options.os = platform::system_info().os;
  return options;
}

// The strict error handler would throw on bytes that are not UTF-8. Nothing on the sink thread
// catches that, so one bad message would end the process; the replacing handler writes U+FFFD
// instead.
std::string encode_batch(const LogBatcher::Batch& batch, const std::string& session_id, const LogSinkOptions& options) {
  nlohmann::json events = nlohmann::json::array();
  for (const LogRecord& record : batch) {
    events.push_back({{"level", record.level}, {"message", record.message}, {"target", record.target}, {"ts_ms", record.ts_ms}});
  }
  // nlohmann's objects keep their keys sorted.
  nlohmann::json body = {
      {"app_version", options.app_version}, {"events", std::move(events)}, {"os", options.os}, {"session_id", session_id}};
  // Messages may carry bytes that are not UTF-8 (bridged C loggers).
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Claims every byte as handled, because curl treats a smaller count as a write error. Without a
// callback curl would print the response to standard output.
std::size_t discard_body(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) { return size * count; }

// The sink's own HTTP client: no proxy, never verbose (curl's verbose output
// would carry the secret header), one attempt per post: each post on a new
// connection, closed after it, since curl sends a request again by itself
// when a kept connection turns out closed.
class UploadClient {
 public:
  static std::unique_ptr<UploadClient> create(const std::string& url, const std::optional<std::string>& secret,
                                              std::chrono::milliseconds timeout) {
    // Keeps two sinks that start together from both running the global set-up.
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Owned before the null check, so every early return below frees the handle and the headers
    // through the destructor.
    auto client = std::unique_ptr<UploadClient>(new UploadClient(curl_easy_init()));
    if (client->handle_ == nullptr) return nullptr;
    if (!client->append_header("Content-Type: application/json")) return nullptr;
    // Without this curl holds large bodies back waiting for "100 Continue".
    if (!client->append_header("Expect:")) return nullptr;
    // A line break in the secret would smuggle headers in; such a secret is not sent.
    if (secret && secret->find_first_of("\r\n") == std::string::npos) {
      if (!client->append_header("X-App-Secret: " + *secret)) return nullptr;
    }
    CURL* h = client->handle_;
    // The chain stops at the first option curl refuses, and then no client is made rather than one
    // with half its settings. The time limit covers the whole transfer, and NOSIGNAL keeps curl
    // from using signals for time-outs, which suits a program with many threads.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, client->headers_) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_VERBOSE, 0L) == CURLE_OK && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    if (!ok) return nullptr;
    return client;
  }

  UploadClient(const UploadClient&) = delete;
  UploadClient& operator=(const UploadClient&) = delete;
  ~UploadClient() {
    // The handle goes first because it still points at the header list.
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
  }

  // The outcome is of no interest: the batch is gone either way.
  void post(const std::string& body) {
    // The size is given explicitly, so curl does not measure the body as a C string. curl keeps
    // the pointer without copying the data; that is enough here because the body outlives the
    // perform call.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
    (void)curl_easy_perform(handle_);
  }

 private:
  explicit UploadClient(CURL* handle) : handle_(handle) {}

  bool append_header(const std::string& header) {
    // A failed append returns null and leaves the old list intact, so headers_ is replaced only on
    // success and the destructor can still free it.
    curl_slist* appended = curl_slist_append(headers_, header.c_str());
    if (appended == nullptr) return false;
    headers_ = appended;
    return true;
  }

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace

// Blocks for the life of the sink. The lambdas capture locals by reference, which holds because
// run_batch_loop returns before they go out of scope.
void log_sink_task(Receiver<LogRecord> records, std::string base_url, std::optional<std::string> secret,
                   std::string session_id, LogSinkOptions options) {
  auto client = UploadClient::create(upload_url(base_url), secret, options.request_timeout);
  // Returning drops the receiver: later records are refused and discarded.
  if (!client) return;
  run_batch_loop([&](std::chrono::milliseconds timeout, std::optional<LogRecord>& out) { return records.recv_for(timeout, out); },
                 options.idle, [&](LogBatcher::Batch batch) { client->post(encode_batch(batch, session_id, options)); });
}

Status start_log_sink(Receiver<LogRecord> records, std::string base_url, std::optional<std::string> secret,
                      std::string session_id, LogSinkOptions options) {
  try {
    // The lambda is mutable so that it can move its captures on into log_sink_task. The catch
    // covers a thread that cannot be started, not errors inside it; in that case the receiver is
    // destroyed along with the lambda.
    std::thread([records = std::move(records), base_url = std::move(base_url), secret = std::move(secret),
                 session_id = std::move(session_id), options = std::move(options)]() mutable {
      platform::set_current_thread_name("log-sink");
      log_sink_task(std::move(records), std::move(base_url), std::move(secret), std::move(session_id), std::move(options));
    }).detach();
  } catch (const std::system_error& e) {
    return err(fmt::format("log sink: could not start its thread: {}", e.what()));
  }
  return {};
}

}  // namespace briva::log_sink
