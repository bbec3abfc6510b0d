#pragma once
// A channel pipeline on the bench: scripted packets on a manual clock, the
// capture thread's notifiers, a scripted model loader, a scripted session
// that records every frame-queue item, and the capture-status events the
// stops send.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "base/async_wait_list.hpp"
#include "meeting/capture_pipeline.hpp"
#include "stt_item_log.hpp"
#include "support/test_shell.hpp"

namespace briva::meeting::testing {

using Instant = meeting::Instant;
inline const Instant kT0 = Instant(std::chrono::seconds(10'000));

// Time moves only when the test advances it; sleepers wake as it passes
// them. Unlike ManualTaskClock it knows how many sleeps wait right now, which
// tells an idle pipeline (it always waits on its stats tick) from a busy one.
class ManualPipelineClock : public std::enable_shared_from_this<ManualPipelineClock> {
 public:
  Instant now() const { return Instant(std::chrono::nanoseconds(now_ns_.load())); }
  shell::Task<void> sleep_until(Instant at);
  TaskClock task_clock();
  void advance(std::chrono::nanoseconds by);
  // Sleeps waiting now (the pipeline waits on its stats tick whenever it is idle).
  int sleepers() const { return sleepers_.load(); }
  // Sleeps begun so far.
  int sleeps_begun() const { return sleeps_begun_.load(); }

 private:
  std::atomic<std::int64_t> now_ns_{kT0.time_since_epoch().count()};
  std::atomic<int> sleepers_{0};
  std::atomic<int> sleeps_begun_{0};
  std::mutex mutex_;
  AsyncWaitList waits_{mutex_};
};

// How the scripted session behaves.
struct SessionScript {
  enum class Kind {
    Record,           // records every item until its input ends
    EndWhenReleased,  // reads nothing, ends once released
    HoldThenRecord,   // reads nothing until released, then records
    IgnoreEnd,        // records, then waits for a release that never comes
  };
  Kind kind = Kind::Record;
  SttSessionResult result;  // what it returns at its end
  std::string throw_text;   // non-empty: it throws this instead
  std::shared_ptr<SttItemLog> log = std::make_shared<SttItemLog>();
  Notifier release;
  std::atomic<bool> started{false};
  std::string hints;  // the language hints it was started with
};

// A model load the test lets finish; its answer is made when released.
struct LoaderScript {
  std::function<Result<std::optional<audio::Vad>>()> answer;  // may throw
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  bool asked = false;
  void release();
};

struct RecordedFrame {
  std::size_t bytes = 0;
  std::chrono::nanoseconds at{};  // from kT0
  std::optional<bool> voiced;
};

class PipelineRig {
 public:
  PipelineRig();
  ~PipelineRig();

  // Starts the pipeline of `channel`; a model path makes the scripted loader run.
  // The session is the scripted one unless `start_session` is set first.
  void start(audio::SttChannel channel = audio::SttChannel::M, std::uint32_t rate = 16'000, std::uint16_t channels = 1,
             bool with_model_path = false);

  // Queues a packet of `samples` captured `at` after kT0.
  void push(std::chrono::nanoseconds at, std::vector<float> samples, bool discontinuity = false);
  // What the thread's send of a packet now meets (nothing when queued).
  std::optional<SendError> push_refused(std::chrono::nanoseconds at, std::vector<float> samples) {
    return packets_tx_.try_send(audio::CapturedPacket{std::move(samples), kT0 + at, false});
  }
  // Waits until every queued packet was handled and the pipeline waits again.
  void settle();
  // Moves the clock past the stats tick the idle pipeline waits for, and
  // waits until it has handled the tick and waits again.
  void pass_tick(std::chrono::nanoseconds by);
  // The capture's meeting bound and its relay transport published, as the
  // capture transport task does after the bind.
  void publish_relay(const std::string& meeting_id);
  // Fires the shutdown signal, as a stop's fan-out does.
  void shut_down() { shutdown_tx_.reset(); }
  // Drops the pipeline's command sender, as mark_capture_stopped does.
  void close_commands() { state->lock()->pipeline_commands[audio::channel_index(channel_)].reset(); }
  // Ends the capture thread: its packet sender goes.
  void end_thread() { packets_tx_ = {}; }
  void mute(bool muted) { mute_switch()->set(muted); }
  // Keeps the pipeline's strand busy until resume(), so packets and signals
  // queue up unseen.
  void hold();
  void resume();
  std::shared_ptr<records::MuteSwitch> mute_switch() {
    auto inner = state->lock();
    return channel_ == audio::SttChannel::M ? inner->mic_mute : inner->loopback_mute;
  }

  // Fires the shutdown, waits for the pipeline's result and for the
  // session to have read its input to the end.
  records::CaptureOutcome stop_and_drain();
  // The pipeline's result, once it has ended.
  records::CaptureOutcome outcome();
  bool ended();

  std::vector<RecordedSttItem> items() const { return session->log->items(); }
  std::vector<RecordedFrame> frames() const;
  std::size_t finalizes() const;
  std::vector<shell::Json> statuses() const;
  records::CaptureStatus status() { return state->lock()->capture_status; }

  ::briva::testing::TempDir dir;
  ::briva::testing::TestApp test;
  std::shared_ptr<records::AppState> state = std::make_shared<records::AppState>();
  std::shared_ptr<ManualPipelineClock> clock = std::make_shared<ManualPipelineClock>();
  std::shared_ptr<SessionScript> session = std::make_shared<SessionScript>();
  std::shared_ptr<LoaderScript> loader = std::make_shared<LoaderScript>();
  std::map<std::string, std::string> env{{"BRIVA_ASSISTANT_AGC", "off"}};
  StartSttSession start_session;
  bool agc_requested = false;
  audio::CaptureSignal overflow = std::make_shared<Notifier>();
  audio::CaptureSignal lost = std::make_shared<Notifier>();

 private:
  audio::SttChannel channel_ = audio::SttChannel::M;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  struct Hold;
  std::shared_ptr<Hold> hold_;
  audio::PacketSender packets_tx_;
  std::optional<OneShotSender<bool>> shutdown_tx_;
  std::optional<audio::SttTransportSender> transport_tx_;
  audio::MeetingIdCell meeting_id_cell_ = std::make_shared<WriteOnceCell<std::string>>();
  struct Ending;
  std::shared_ptr<Ending> ending_;
  mutable std::mutex statuses_mutex_;
  std::vector<shell::Json> statuses_;
};

}  // namespace briva::meeting::testing
