#pragma once
// Ships every event that passes the log filter to the backend: a layer
// turns events into records and queues them without waiting; a dedicated
// thread batches them and posts each batch once, whatever the outcome.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "logging/log.hpp"

namespace briva::log_sink {

struct LogRecord {
  std::string level;  // upper case: "TRACE" … "ERROR"
  std::string target;
  std::string message;
  std::uint64_t ts_ms = 0;  // wall clock, ms since 1970
  bool operator==(const LogRecord&) const = default;
};

inline constexpr std::size_t kQueueCapacity = 8192;
inline constexpr std::size_t kBatchSize = 32;
inline constexpr std::chrono::milliseconds kIdleFlush{1000};
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};
inline constexpr std::string_view kAppVersion = "0.1.620";
inline constexpr std::string_view kUploadPath = "/api/logs";

// Wall clock in ms since 1970; 0 when the clock is set before that.
std::uint64_t wall_clock_ms();

// The event flattened: the message, then " [name=value …]" for the other
// fields (only the fields when there is no message).
LogRecord make_log_record(const log::Event& event, std::uint64_t now_ms);

// The bounded queue between the layer and the sink thread.
std::pair<Sender<LogRecord>, Receiver<LogRecord>> make_log_channel(std::size_t capacity = kQueueCapacity);

// Queues a record per event; a full or closed queue drops it silently.
class LogSinkLayer : public log::Layer {
 public:
  explicit LogSinkLayer(Sender<LogRecord> sender) : sender_(std::move(sender)) {}
  void on_event(const log::Event& event) override;

 private:
  Sender<LogRecord> sender_;
};

// Collects records into batches; knows nothing about time. The caller
// reports the idle timer and the end of the queue.
class LogBatcher {
 public:
  using Batch = std::vector<LogRecord>;
  explicit LogBatcher(std::size_t batch_size = kBatchSize) : batch_size_(batch_size) {}

  std::optional<Batch> on_record(LogRecord record);  // the full batch, once it holds batch_size
  std::optional<Batch> on_idle();                    // whatever is pending, if anything
  std::optional<Batch> on_end();                     // whatever is pending, if anything
  std::size_t pending() const { return pending_.size(); }

 private:
  std::optional<Batch> take();
  std::size_t batch_size_;
  Batch pending_;
};

// Waits at most `timeout` for the next record (the channel's recv_for).
using WaitForRecord = std::function<RecvStatus(std::chrono::milliseconds timeout, std::optional<LogRecord>& out)>;
using SendBatch = std::function<void(LogBatcher::Batch batch)>;

// The sink's loop: every wait is given the full idle time again, so the
// idle flush fires only after `idle` without records. Sending happens inline:
// nothing is taken from the queue meanwhile. Returns at the end of the queue
// after sending what is left.
void run_batch_loop(const WaitForRecord& wait, std::chrono::milliseconds idle, const SendBatch& send);

// Base URL without its trailing slashes, then "/api/logs".
std::string upload_url(std::string_view base_url);

struct LogSinkOptions {
  std::string os;  // platform::system_info().os
  std::string app_version{kAppVersion};
  std::chrono::milliseconds idle = kIdleFlush;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
};

// Options with the OS name taken from the platform.
LogSinkOptions default_log_sink_options();

// Compact JSON, keys sorted:
// {"app_version":…,"events":[{"level","message","target","ts_ms"}…],"os":…,"session_id":…}
std::string encode_batch(const LogBatcher::Batch& batch, const std::string& session_id, const LogSinkOptions& options);

// Runs on the calling thread until every sender is gone. Each batch is posted
// once; failures are dropped without a retry and without a log line. Ends at
// once (dropping the queue) if the HTTP client cannot be built.
void log_sink_task(Receiver<LogRecord> records, std::string base_url, std::optional<std::string> secret,
                   std::string session_id, LogSinkOptions options);

// log_sink_task on its own detached thread named "log-sink".
Status start_log_sink(Receiver<LogRecord> records, std::string base_url, std::optional<std::string> secret,
                      std::string session_id, LogSinkOptions options);

}  // namespace briva::log_sink
