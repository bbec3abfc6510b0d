/*
 * Runs a capture pipeline under test control: time moves only by hand, and the speech-to-text
 * session and model loader follow scripts. start() wires the channels, keeps the sending ends a
 * test needs and spawns the pipeline on a strand, so it has to come before pushing, holding or
 * publishing. Packets then go in through push(), while the scripted session logs what comes out
 * and the app observer collects status events. When the pipeline finishes, its completion handler
 * stores the outcome, and that is what the waiting helpers and the destructor look for.
 */
#include "pipeline_rig.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace briva::meeting::testing {

using ::briva::testing::wait_until;

namespace {
// Counts by scope, so a sleep that is cancelled or throws is also taken off when its coroutine
// frame is destroyed. settle() relies on this number.
struct SleeperCount {
  explicit SleeperCount(std::atomic<int>& count) : count_(count) { ++count_; }
  ~SleeperCount() { --count_; }
  std::atomic<int>& count_;
};

// EndWhenReleased waits for the release and returns without reading an item. HoldThenRecord waits
// first and then records, while IgnoreEnd records until the queue ends and then lingers until
// released. Other kinds just record until the end.
shell::Task<SttSessionResult> scripted_session(audio::SttAudioReceiver items, std::shared_ptr<SessionScript> script) {
  using Kind = SessionScript::Kind;
  script->started = true;
  if (script->kind == Kind::EndWhenReleased || script->kind == Kind::HoldThenRecord) co_await script->release.async_wait();
  if (script->kind != Kind::EndWhenReleased) {
    while (auto item = co_await items.async_recv()) script->log->record(recorded_item(std::move(*item)));
    script->log->mark_ended();
  }
  if (script->kind == Kind::IgnoreEnd) co_await script->release.async_wait();
  // Leaves the session as a failed task, in contrast to an error carried in `result`.
  if (!script->throw_text.empty()) throw std::runtime_error(script->throw_text);
  co_return script->result;
}
}  // namespace

shell::Task<void> ManualPipelineClock::sleep_until(Instant at) {
  SleeperCount counted(sleepers_);
  // Counted once per sleep, before the loop. A sleeper that wakes too early and waits again does
  // not raise it, so pass_tick() can take a rise as a new sleep.
  ++sleeps_begun_;
  // advance() wakes every sleeper, whatever its deadline. One sleeping for 5 s wakes after an
  // advance of 2 s, finds the time not reached and waits again.
  while (now() < at) {
    co_await waits_.async_wait([this, at] { return now() >= at; }, boost::asio::use_awaitable);
  }
}

TaskClock ManualPipelineClock::task_clock() {
  // The closures share ownership, so the clock lives as long as the pipeline holds them.
  auto self = shared_from_this();
  return TaskClock{[self] { return self->now(); }, [self](Duration duration) { return self->sleep_until(self->now() + duration); }};
}

void ManualPipelineClock::advance(std::chrono::nanoseconds by) {
  std::vector<AsyncResume> resumes;
  {
    std::lock_guard lock(mutex_);
    now_ns_ += by.count();
    resumes = waits_.take_all();
  }
  // Resumed outside the lock, because a woken sleeper may come straight back to the clock.
  resume_all(std::move(resumes));
}

// The flag is set under the mutex so a loader about to wait cannot miss it. It stays set, so later
// loads do not block.
void LoaderScript::release() {
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
}

// Shared between the rig and the completion handler. An empty outcome means the pipeline is still
// running.
struct PipelineRig::Ending {
  std::mutex mutex;
  std::optional<records::CaptureOutcome> outcome;
};

PipelineRig::PipelineRig() : test(::briva::testing::make_test_app(dir.path(), {})), ending_(std::make_shared<Ending>()) {
  test.app->observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
    std::lock_guard lock(statuses_mutex_);
    if (event == "capture-status") statuses_.push_back(payload);
  });
  state->lock()->capture_status = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
}

// Everything that could block is let go first, then the inputs are closed, and only then does it
// wait. start() must have run, since nothing else leads to an outcome.
PipelineRig::~PipelineRig() {
  // Nothing may stay blocked on the pools when the app goes.
  if (hold_) resume();
  loader->release();
  session->release.notify_waiters();
  shutdown_tx_.reset();
  packets_tx_ = {};
  close_commands();
  if (!wait_until([&] { return ended(); }, std::chrono::seconds(10))) {
    // A session ignoring its end is cancelled after 150 s of pipeline time.
    clock->advance(kSessionShutdownWait);
    EXPECT_TRUE(wait_until([&] { return ended(); }, std::chrono::seconds(10)));
  }
}

void PipelineRig::start(audio::SttChannel channel, std::uint32_t rate, std::uint16_t channels, bool with_model_path) {
  channel_ = channel;
  auto [packets_tx, packets_rx] = make_channel<audio::CapturedPacket>(audio::kPacketChannelCapacity);
  packets_tx_ = std::move(packets_tx);
  auto [commands_tx, commands_rx] = make_channel<records::HelpBarrier>(4);
  auto [shutdown_tx, shutdown_rx] = make_oneshot<bool>();
  shutdown_tx_.emplace(std::move(shutdown_tx));

  records::SharedChannelMask activity;
  {
    auto inner = state->lock();
    inner->pipeline_commands[audio::channel_index(channel)] = std::move(commands_tx);
    activity = inner->channel_activity.capture_ready;
  }
  // The transport stays undecided for the whole test: the sender is kept.
  auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
  transport_tx_.emplace(std::move(transport_tx));
  std::optional<std::filesystem::path> model_path;
  // Nothing here creates this file; the scripted loader ignores the path it is given.
  if (with_model_path) model_path = dir.path() / "silero_vad.onnx";
  CapturePipelineInputs in{.app = test.app,
                           .state = state,
                           .channel = channel,
                           .packets = std::move(packets_rx),
                           .overflow = overflow,
                           .lost = lost,
                           .sample_rate = rate,
                           .channels = channels,
                           .vad_model_path = model_path,
                           .language_hints = "ru,en",
                           .agc_requested = agc_requested,
                           .mute = mute_switch(),
                           .meeting_id_cell = meeting_id_cell_,
                           .stt_transport = std::move(transport_rx),
                           .commands = std::move(commands_rx),
                           .shutdown = std::move(shutdown_rx),
                           .activity = activity};

  CapturePipelineServices services;
  services.clock = clock->task_clock();
  // Captures a copy, so changes to the rig's env after start() do not reach the pipeline.
  services.env = [env = env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  services.load_vad = [script = loader](const std::filesystem::path&) {
    std::unique_lock lock(script->mutex);
    // Set before blocking, so a test can see that the load has begun while it is still held up.
    script->asked = true;
    script->cv.wait(lock, [&] { return script->released; });
    return script->answer();
  };
  services.start_session = start_session;
  if (!services.start_session)
    services.start_session = [executor = test.app->executor(), script = session](SttSessionInputs inputs) {
      script->hints = inputs.language_hints;
      return spawn_stt_session(executor, scripted_session(std::move(inputs.items), script));
    };
  auto on_end = [ending = ending_](std::exception_ptr error, records::CaptureOutcome outcome) {
    EXPECT_FALSE(error) << "the pipeline task threw";
    std::lock_guard lock(ending->mutex);
    // Stored even after an exception, so that waiters see the end and do not run into their
    // timeout.
    ending->outcome = outcome;
  };
  // On a strand the rig knows, so hold() can stop it.
  strand_.emplace(boost::asio::make_strand(test.app->executor()));
  boost::asio::co_spawn(*strand_, run_capture_pipeline_here(std::move(in), std::move(services)), std::move(on_end));
  settle();
}

void PipelineRig::publish_relay(const std::string& meeting_id) {
  // The id is set before the transport is published, so whoever reacts to the transport already
  // finds it.
  ASSERT_TRUE(meeting_id_cell_->set(meeting_id));
  ASSERT_TRUE(transport_tx_->publish(audio::SttTransport::Relay));
}

struct PipelineRig::Hold {
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false;
  bool released = false;
};

// Blocks the strand and returns only once it is really blocked. Packets pushed from then on pile
// up until resume().
void PipelineRig::hold() {
  hold_ = std::make_shared<Hold>();
  boost::asio::post(*strand_, [hold = hold_] {
    std::unique_lock lock(hold->mutex);
    hold->holding = true;
    hold->cv.notify_all();
    hold->cv.wait(lock, [&] { return hold->released; });
  });
  std::unique_lock lock(hold_->mutex);
  hold_->cv.wait(lock, [&] { return hold_->holding; });
}

// Needs an earlier hold(). hold_ stays set, so the destructor calls this again, which merely sets
// the flag a second time.
void PipelineRig::resume() {
  {
    std::lock_guard lock(hold_->mutex);
    hold_->released = true;
  }
  hold_->cv.notify_all();
}

void PipelineRig::push(std::chrono::nanoseconds at, std::vector<float> samples, bool discontinuity) {
  // Waits for room so a full queue does not refuse the packet. While the strand is held nothing
  // drains, so at most kPacketChannelCapacity packets fit.
  ASSERT_TRUE(wait_until([&] { return packets_tx_.queued() < audio::kPacketChannelCapacity; }));
  ASSERT_FALSE(packets_tx_.try_send(audio::CapturedPacket{std::move(samples), kT0 + at, discontinuity}).has_value());
}

void PipelineRig::settle() {
  // Idle: nothing queued, and the pipeline waits on its stats tick again.
  ASSERT_TRUE(wait_until([&] { return ended() || (packets_tx_.queued() == 0 && clock->sleepers() > 0); }));
}

void PipelineRig::pass_tick(std::chrono::nanoseconds by) {
  settle();
  // Read before the advance: sleepers() alone could still be counting the old sleep, which has not
  // woken yet.
  const int begun = clock->sleeps_begun();
  clock->advance(by);
  ASSERT_TRUE(wait_until([&] { return clock->sleeps_begun() > begun && clock->sleepers() > 0; }));
}

// The pipeline's outcome comes first, then the session log's end mark. A session of kind
// EndWhenReleased never sets that mark, so this suits only sessions that read their queue to the
// end.
records::CaptureOutcome PipelineRig::stop_and_drain() {
  shut_down();
  const auto result = outcome();
  EXPECT_TRUE(wait_until([&] { return session->log->ended(); }));
  return result;
}

records::CaptureOutcome PipelineRig::outcome() {
  EXPECT_TRUE(wait_until([&] { return ended(); }));
  std::lock_guard lock(ending_->mutex);
  // After a timeout the test is already marked as failed, and a default outcome is returned
  // instead of reading an empty optional.
  return ending_->outcome.value_or(records::CaptureOutcome{});
}

bool PipelineRig::ended() {
  std::lock_guard lock(ending_->mutex);
  return ending_->outcome.has_value();
}

std::vector<RecordedFrame> PipelineRig::frames() const {
  std::vector<RecordedFrame> out;
  for (const auto& item : items()) {
    if (item.kind != RecordedSttItem::Kind::Frame) continue;
    // Times are given relative to kT0, like the offsets passed to push(), so tests can compare the
    // two directly.
    out.push_back(RecordedFrame{item.pcm.size(), item.captured_at - kT0, item.voiced});
  }
  return out;
}

std::size_t PipelineRig::finalizes() const { return session->log->total(RecordedSttItem::Kind::Finalize); }

std::vector<shell::Json> PipelineRig::statuses() const {
  // Copied under the lock, as the observer may append another status meanwhile.
  std::lock_guard lock(statuses_mutex_);
  return statuses_;
}

}  // namespace briva::meeting::testing
