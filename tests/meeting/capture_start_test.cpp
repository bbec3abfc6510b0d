// Starting capture with fake capture threads, a driven clock and a pipeline
// that counts itself: the refusals in their order, each device's failure
// path, a stop recorded while starting, the chime that may fail, and a
// start then stop that leaves nothing running.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "capture_status_desk.hpp"
#include "manual_task_clock.hpp"
#include "meeting/capture_pipeline_seam.hpp"
#include "meeting/capture_start.hpp"
#include "meeting/capture_start_services.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/capture_stop_command.hpp"
#include "settings/log_capture.hpp"
#include "update/update_gate.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::count_logged;
using ::briva::testing::wait_until;
using records::CaptureOutcome;
using records::CaptureStatus;

const std::string kCaptureStartMeeting = "7d1e9c3a-2b4f-4a6e-8c0d-9e8f7a6b5c4d";

// The capture thread's side of a fake capture: its packet end and its stop end.
struct FakeThread {
  // No test sends a packet through this; it is held in FakeAudio::threads as a real capture thread
  // would hold its end.
  Sender<audio::CapturedPacket> packets;
  audio::StopReceiver stop;
};

// What one pipeline was handed.
struct PipelineSeen {
  // Copied out by counted_pipeline before the inputs are moved on, so a test can read it while the
  // pipeline still runs.
  audio::SttChannel channel;
  bool agc_requested;
  std::string language_hints;
  std::uint32_t sample_rate;
};

// The settings and counters shared by the fixture, the fake services and the pipeline tasks, which
// each hold it by shared_ptr. Tests fill in the failures and rates before calling start; the mutex
// guards the three vectors, which tasks append to, and the atomics are polled without it.
struct FakeAudio {
  std::mutex mutex;
  std::optional<std::string> mic_failure;
  std::optional<std::string> loopback_failure;
  std::optional<std::string> chime_failure;
  std::uint32_t mic_rate = 48'000;
  std::optional<bool> native_agc;
  std::vector<FakeThread> threads;  // in start order
  std::vector<PipelineSeen> pipelines;
  std::vector<std::optional<audio::SttTransport>> transports_seen;  // by pipelines that ended
  std::atomic<int> live_pipelines{0};
  std::atomic<int> chimes{0};
  // The M pipeline records this stop as soon as it runs (a device lost while starting).
  std::optional<std::pair<std::string, std::string>> stop_from_m;
  std::atomic<bool> m_stop_recorded{false};

  // Makes both channels and splits them: the capture code gets the packet receiver and the stop
  // sender, while `threads` keeps the opposite ends. Tests can then see whether a stop arrived
  // without any real thread. The two notifiers are never signalled here.
  audio::CaptureHandle handle(const std::string& name, std::uint32_t rate) {
    auto [packet_tx, packet_rx] = make_channel<audio::CapturedPacket>(audio::kPacketChannelCapacity);
    auto [stop_tx, stop_rx] = make_channel<audio::StopMessage>(1);
    audio::CaptureHandle handle;
    handle.stop = audio::CaptureStop(std::move(stop_tx));
    handle.device_name = name;
    handle.packets = std::move(packet_rx);
    handle.overflow = std::make_shared<Notifier>();
    handle.lost = std::make_shared<Notifier>();
    handle.sample_rate = rate;
    handle.channels = 2;
    std::lock_guard lock(mutex);
    threads.push_back(FakeThread{std::move(packet_tx), std::move(stop_rx)});
    return handle;
  }
  // Every capture thread started was told to stop (or lost its stop end).
  bool all_threads_stopped() {
    std::lock_guard lock(mutex);
    // With no thread started the loop finds nothing and the answer is true, so this alone does not
    // prove that a capture was opened.
    for (auto& thread : threads)
      if (!audio::stop_requested(thread.stop)) return false;
    return true;
  }
  std::size_t threads_started() {
    std::lock_guard lock(mutex);
    return threads.size();
  }
};

// Wraps drain_capture_pipeline with bookkeeping. The live count goes up first and comes down last,
// after the transport is recorded, so a test that sees zero live pipelines can read
// transports_seen in full. Parameters are taken by value because the coroutine outlives the call
// that makes it.
shell::Task<CaptureOutcome> counted_pipeline(std::shared_ptr<FakeAudio> fake, CapturePipelineInputs inputs) {
  ++fake->live_pipelines;
  {
    std::lock_guard lock(fake->mutex);
    fake->pipelines.push_back(PipelineSeen{inputs.channel, inputs.agc_requested, inputs.language_hints, inputs.sample_rate});
  }
  if (inputs.channel == audio::SttChannel::M && fake->stop_from_m) {
    mark_capture_stopped(*inputs.state, *inputs.app, fake->stop_from_m->first, fake->stop_from_m->second);
    // Set after the stop is recorded: start_loopback waits for this flag and must find the stop
    // already in the state when it goes on.
    fake->m_stop_recorded = true;
  }
  // Taken aside before `inputs` is moved away. The value is read once draining has ended: a
  // transport if the start chose one, nullopt if it was withdrawn.
  auto transport = inputs.stt_transport;
  auto outcome = co_await drain_capture_pipeline(std::move(inputs));
  auto seen = co_await transport.async_recv();
  {
    std::lock_guard lock(fake->mutex);
    fake->transports_seen.push_back(seen);
  }
  --fake->live_pipelines;
  co_return outcome;
}

// The answer of a start or a stop, once given.
struct CommandReply {
  // Set after `reply` is filled in. The test thread looks at `reply` only once this is true, so it
  // never reads a half-written answer.
  std::atomic<bool> done{false};
  std::optional<Result<CaptureStatus>> reply;
};
shell::Task<void> run_start(std::shared_ptr<CommandReply> out, std::shared_ptr<shell::App> app,
                            std::shared_ptr<records::AppState> state, CaptureStartRequest request) {
  out->reply.emplace(co_await capture_meeting(std::move(app), std::move(state), std::move(request)));
  out->done.store(true);
}
shell::Task<void> run_stop(std::shared_ptr<CommandReply> out, std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state) {
  out->reply.emplace(co_await stop_meeting_capture(std::move(app), std::move(state), false));
  out->done.store(true);
}

const CaptureStatus kRunning{true, true, true, std::nullopt, std::nullopt};

// Runs the real capture_meeting and stop_meeting_capture with their devices, chime, pipeline and
// clock replaced through CaptureStartServices. The commands run as tasks of the app, while the
// test thread waits for their replies.
class CaptureStart : public testing::CaptureStatusDesk {
 protected:
  void SetUp() override {
    // The base comes first, since app() and state() are used below.
    CaptureStatusDesk::SetUp();
    CaptureStartServices services;
    services.start_mic = [fake = fake_](const std::optional<std::string>& mic_name,
                                        const std::optional<std::string>&) -> Result<audio::MicCapture> {
      // A failure returns before handle() is called, so a refused device adds no entry to
      // `threads`.
      if (fake->mic_failure) return err(*fake->mic_failure);
      return audio::MicCapture{fake->handle(mic_name.value_or("Default mic"), fake->mic_rate), fake->native_agc};
    };
    services.start_loopback = [fake = fake_](const std::optional<std::string>& name) -> Result<audio::LoopbackCapture> {
      if (fake->loopback_failure) return err(*fake->loopback_failure);
      // The M pipeline's stop comes in while the start is still under way.
      if (fake->stop_from_m && !wait_until([&] { return fake->m_stop_recorded.load(); }, 30s)) return err("M never stopped");
      // The rate differs from the microphone's 48,000, so a test can tell which device's rate
      // reached which pipeline.
      return audio::LoopbackCapture{fake->handle(name.value_or("Default output"), 44'100)};
    };
    services.play_preflight_chime = [fake = fake_](const std::optional<std::string>&) -> Status {
      ++fake->chimes;
      if (fake->chime_failure) return err(*fake->chime_failure);
      return {};
    };
    services.find_vad_model = [] { return std::optional<std::filesystem::path>(); };
    // A plain lambda that hands its own copy of `fake` to the coroutine. Were the lambda itself
    // the coroutine, its captures would live in the closure and not in the coroutine's frame.
    services.run_pipeline = [fake = fake_](CapturePipelineInputs inputs) { return counted_pipeline(fake, std::move(inputs)); };
    // Time moves only when a test advances the clock, so a cap cannot run out by itself.
    services.clock = clock_->clock();
    app().manage(std::make_shared<CaptureStartServices>(std::move(services)));
    app().manage(gate_);
    // A bound meeting lets each test get past the "not created" refusal; the test of refusals
    // clears it again.
    state().lock()->current_meeting_id = kCaptureStartMeeting;
  }

  std::shared_ptr<records::AppState> shared_state() { return app().try_state<records::AppState>(); }

  // Blocks the test thread until the task has answered. The reply is shared with the task, so when
  // the wait gives up, a late answer still has somewhere to be written.
  Result<CaptureStatus> start(CaptureStartRequest request = {}) {
    auto out = std::make_shared<CommandReply>();
    shell::spawn(app(), run_start(out, test_.app, shared_state(), std::move(request)));
    if (!wait_until([&] { return out->done.load(); })) return err("start did not answer");
    return std::move(*out->reply);
  }
  Result<CaptureStatus> stop() {
    auto out = std::make_shared<CommandReply>();
    shell::spawn(app(), run_stop(out, test_.app, shared_state()));
    if (!wait_until([&] { return out->done.load(); })) return err("stop did not answer");
    return std::move(*out->reply);
  }

  std::shared_ptr<FakeAudio> fake_ = std::make_shared<FakeAudio>();
  std::shared_ptr<testing::ManualTaskClock> clock_ = testing::ManualTaskClock::make();
  std::shared_ptr<update::UpdateGate> gate_ = std::make_shared<update::UpdateGate>();
};

// Each stage removes the cause of the refusal before it and leaves the later causes in place, so a
// change in the order of the checks shows up as the wrong text.
TEST_F(CaptureStart, RefusalsComeInTheirOrder) {
  // The update install is looked at first, even while capture is busy.
  gate_->installing = true;
  state().lock()->capture_busy = true;
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Установка обновления уже выполняется");
  gate_->installing = false;
  // Refused for the update, the start must not leave a guard counted on the gate.
  EXPECT_EQ(gate_->capture_guards, 0u);

  // Busy comes before running: a stop still settling refuses even while
  // the status says the capture runs.
  const CaptureStatus running{true, true, false, std::string("x"), std::string("stt_reconnecting")};
  // capture_busy is still set from the first stage, so busy and running hold together and the
  // reply shows which is checked first.
  state().lock()->capture_status = running;
  refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Завершение записи ещё не закончено");
  EXPECT_EQ(gate_->capture_guards, 0u) << "the guard is given back";

  // Running: the current status, nothing else changes.
  {
    // The block lets go of the lock before start(), whose task needs the same state. Holding it
    // while waiting for the reply would leave both stuck.
    auto inner = state().lock();
    inner->capture_busy = false;
    // A known number to compare with: it must stay 5 when the running status is returned, and
    // become 6 on the start that gets as far as looking for a meeting.
    inner->capture_generation = 5;
    inner->capture_status = running;
  }
  auto replied = start();
  ASSERT_TRUE(replied.ok()) << replied.error();
  EXPECT_EQ(*replied, running);
  EXPECT_EQ(state().lock()->capture_generation, 5u);
  EXPECT_EQ(fake_->threads_started(), 0u);

  // Nothing pending and nothing bound: the generation is raised and the status reset.
  {
    auto inner = state().lock();
    // (An overflow would first ask the backend about its meeting.)
    inner->capture_status = CaptureStatus{false, false, false, std::string("old"), std::string("mic_disconnected")};
    inner->current_meeting_id.reset();
    inner->pending_start = false;
  }
  refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Встреча ещё не создана");
  {
    auto inner = state().lock();
    EXPECT_EQ(inner->capture_generation, 6u);
    EXPECT_EQ(inner->capture_status, CaptureStatus{});
    EXPECT_FALSE(inner->capture_busy);
  }
  EXPECT_EQ(fake_->threads_started(), 0u);
  // Covers all four starts above: neither the refusals nor the reply with the running status sent
  // an event.
  EXPECT_TRUE(statuses().empty());
}

TEST_F(CaptureStart, UnconfirmedEarlierTranscriptRefusesTheStart) {
  {
    auto inner = state().lock();
    auto [tx, rx] = make_oneshot<CaptureOutcome>();
    // Sent before start() is called, so the outcome is ready when the start collects what earlier
    // captures left behind.
    tx.send(CaptureOutcome{false, false, true});
    inner->outcome_receivers.push_back(std::move(rx));
  }
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "transcript persistence was not acknowledged");
  auto inner = state().lock();
  EXPECT_TRUE(inner->persistence_failed);
  EXPECT_FALSE(inner->capture_busy);
  EXPECT_EQ(inner->capture_status.issue_code, "stt_persistence_failed");
  // The receiver is used up by the refusal, while persistence_failed keeps the result in the
  // state.
  EXPECT_TRUE(inner->outcome_receivers.empty());
  EXPECT_EQ(fake_->threads_started(), 0u);
}

TEST_F(CaptureStart, MicrophoneFailureRefusesWithItsTextAndOneEvent) {
  fake_->mic_failure = "no input devices on system (проверьте настройки ввода звука в системе)";
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  // The device's own text is kept behind a prefix, and the same string must appear in the reply,
  // the stored status and the event.
  const std::string text = "микрофон не запустился: no input devices on system (проверьте настройки ввода звука в системе)";
  EXPECT_EQ(refused.error(), text);
  const CaptureStatus failed{false, false, false, text, std::string("mic_disconnected")};
  EXPECT_EQ(state().lock()->capture_status, failed);
  EXPECT_FALSE(state().lock()->capture_busy);
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0], shell::Json(failed));
  EXPECT_EQ(count_logged("start_capture: MicCapture::start FAILED"), 1u);
  EXPECT_EQ(fake_->live_pipelines.load(), 0);
}

TEST_F(CaptureStart, DeviceReportingNoRateIsThatDevicesFailure) {
  // The fake still hands out a handle here, unlike with mic_failure, so there is an opened capture
  // that the start has to stop before it refuses.
  fake_->mic_rate = 0;
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("микрофон не запустился: "), std::string::npos);
  EXPECT_NE(refused.error().find("unusable capture format"), std::string::npos);
  EXPECT_TRUE(fake_->all_threads_stopped()) << "the unusable capture is stopped";
  EXPECT_EQ(fake_->live_pipelines.load(), 0);
}

TEST_F(CaptureStart, SystemAudioFailureStopsTheMicrophoneAndItsPipeline) {
  // By now the microphone is open and its pipeline started, so this failure has to undo work
  // already done. The device's text is not passed on: the reply is a fixed sentence.
  fake_->loopback_failure = "loopback start failed: no such output";
  auto refused = start({std::nullopt, std::string("Gone output"), std::nullopt, std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Системный звук недоступен. Выберите устройство и повторите проверку.");
  const CaptureStatus failed{false, false, false, std::string("Системный звук недоступен. Выберите устройство и повторите проверку."),
                             std::string("loopback_unavailable")};
  {
    auto inner = state().lock();
    EXPECT_EQ(inner->capture_status, failed);
    EXPECT_FALSE(inner->capture_busy);
    EXPECT_EQ(inner->started_channels, 0);
  }
  // Only the microphone got a thread, as the loopback failed before handle().
  EXPECT_EQ(fake_->threads_started(), 1u);
  EXPECT_TRUE(fake_->all_threads_stopped());
  // Read directly, without wait_until: the start has to wait for the pipeline's end before it
  // answers.
  EXPECT_EQ(fake_->live_pipelines.load(), 0) << "the M pipeline ended before the reply";
  {
    std::lock_guard lock(fake_->mutex);
    ASSERT_EQ(fake_->transports_seen.size(), 1u);
    // The M pipeline was waiting to learn its transport; nullopt shows it was released without
    // one, where a completed start gives it a value.
    EXPECT_EQ(fake_->transports_seen[0], std::nullopt) << "the transport was withdrawn";
  }
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0], shell::Json(failed));
  EXPECT_EQ(count_logged("capture_event loopback_unavailable"), 1u);
}

TEST_F(CaptureStart, StopRecordedWhileStartingFailsTheStartAndLeavesNothingRunning) {
  // Makes the order certain: the M pipeline records the stop, only then does start_loopback return
  // a good handle, and the start must notice the stop although both devices opened.
  fake_->stop_from_m = std::make_pair(std::string(issue_text::kMicLost), std::string(issue_code::kMicDisconnected));
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(issue_text::kMicLost));
  {
    auto inner = state().lock();
    EXPECT_EQ(inner->capture_status.issue_code, "mic_disconnected");
    EXPECT_FALSE(inner->capture_status.running);
    EXPECT_FALSE(inner->capture_busy);
    // Each of these would keep part of the capture alive or let a later stop act on it, so a
    // failed start must clear all four.
    EXPECT_FALSE(inner->capture_shutdown || inner->cap_cancel || inner->mic_capture || inner->loopback_capture);
  }
  EXPECT_TRUE(fake_->all_threads_stopped());
  // Polled, unlike after a loopback failure, because the pipelines may end after the reply here.
  EXPECT_TRUE(wait_until([&] { return fake_->live_pipelines.load() == 0; }));
  EXPECT_EQ(clock_->sleeps_begun(), 0u) << "no cap task";
  // The capture's outcome still reaches the next collector.
  std::vector<OneShotReceiver<CaptureOutcome>> outcomes = state().lock()->outcome_receivers;
  // The receivers were copied under the lock, so the wait below polls them without holding the
  // state that the finishing tasks may need.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return outcomes[0].ready(); }));
}

TEST_F(CaptureStart, FailingChimeStillGivesARunningCapture) {
  fake_->chime_failure = "output did not open";
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, kRunning);
  EXPECT_EQ(fake_->chimes.load(), 1);
  EXPECT_EQ(count_logged("capture preflight signal failed"), 1u);
  EXPECT_TRUE(statuses().empty()) << "a good start emits nothing";
  // Ends the two pipelines that still run, so that none is left when the fixture goes away.
  ASSERT_TRUE(stop().ok());
}

TEST_F(CaptureStart, StartThenStopLeavesNothingRunning) {
  fake_->native_agc = true;
  // Both numbers lie outside the accepted range on purpose: a cap of 0 and an offset of 90,000,000
  // ms, which is 25 hours.
  auto started = start({std::string("Desk mic"), std::string("Speakers"), std::uint64_t{0}, std::uint64_t{90'000'000}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, kRunning);
  {
    auto inner = state().lock();
    EXPECT_FALSE(inner->capture_busy);
    EXPECT_EQ(inner->capture_generation, 1u);
    // The offset is cut to 24 hours: 24 * 3600 * 1000 = 86,400,000 ms.
    EXPECT_EQ(inner->recording_offset_ms, 86'400'000u);
    EXPECT_EQ(inner->started_channels, records::kChannelM | records::kChannelK);
    EXPECT_TRUE(inner->pipeline_commands[0] && inner->pipeline_commands[1]);
    // One receiver stands for the whole capture, not one for each pipeline.
    EXPECT_EQ(inner->outcome_receivers.size(), 1u);
  }
  // The start may answer before its pipeline tasks have run, so their records are read only after
  // both have counted themselves.
  ASSERT_TRUE(wait_until([&] { return fake_->live_pipelines.load() == 2; }));
  {
    std::lock_guard lock(fake_->mutex);
    ASSERT_EQ(fake_->pipelines.size(), 2u);
    EXPECT_EQ(fake_->pipelines[0].channel, audio::SttChannel::M);
    EXPECT_FALSE(fake_->pipelines[0].agc_requested) << "the microphone's own gain control is in use";
    EXPECT_EQ(fake_->pipelines[0].sample_rate, 48'000u);
    EXPECT_EQ(fake_->pipelines[1].channel, audio::SttChannel::K);
    // Native gain control was reported for the microphone alone, so K still asks for it.
    EXPECT_TRUE(fake_->pipelines[1].agc_requested);
    EXPECT_EQ(fake_->pipelines[1].sample_rate, 44'100u);
    EXPECT_EQ(fake_->pipelines[0].language_hints, "en");
  }
  // The cap task waits on the clock: 0 asks for one second.
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() == 1; }));

  auto stopped = stop();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, CaptureStatus{});
  EXPECT_TRUE(fake_->all_threads_stopped());
  // No waiting here: stop answers only after both pipelines have ended.
  EXPECT_EQ(fake_->live_pipelines.load(), 0);
  {
    std::lock_guard lock(fake_->mutex);
    ASSERT_EQ(fake_->transports_seen.size(), 2u);
    EXPECT_EQ(fake_->transports_seen[0], audio::SttTransport::Relay);
  }
  // The start sent nothing, so both events come from the stop; the last one carries the cleared
  // status.
  ASSERT_EQ(statuses().size(), 2u);
  EXPECT_EQ(statuses().back(), shell::Json(CaptureStatus{}));
  EXPECT_EQ(gate_->capture_guards, 0u);

  // The cap was cancelled: moving past it stops nothing more.
  clock_->advance(2s);
  // The cap was one second and the clock moved two, so a cap task still alive would have logged
  // its limit.
  EXPECT_EQ(count_logged("capture_event duration_limit"), 0u);
}

TEST_F(CaptureStart, PassedCapStopsARunningCapture) {
  auto started = start({std::nullopt, std::nullopt, std::uint64_t{59}, std::nullopt});
  ASSERT_TRUE(started.ok()) << started.error();
  // The cap task must be asleep before the clock moves. If it began its sleep after the advance,
  // its 59 seconds would count from the new time and never pass.
  ASSERT_TRUE(wait_until([&] { return clock_->sleeps_begun() == 1; }));
  clock_->advance(59s);
  ASSERT_TRUE(wait_until([&] { return fake_->live_pipelines.load() == 0; }));
  EXPECT_TRUE(fake_->all_threads_stopped());
  // The text gives whole minutes, and 59 / 60 is 0.
  EXPECT_EQ(state().lock()->capture_status.error, "Достигнут лимит длительности (0 мин). Запись остановлена.");
  // The cap has already ended the pipelines, yet a stop must still succeed, and it replaces the
  // cap's error with the idle status.
  ASSERT_TRUE(stop().ok());
  EXPECT_EQ(statuses().back(), shell::Json(CaptureStatus{})) << "a persisted stop clears the cap's cause";
}

}  // namespace
}  // namespace briva::meeting
