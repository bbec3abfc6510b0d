/*
 * Takes one capture from request to running: it refuses or settles first, then opens the
 * microphone, then the system audio. Each capture's packets go to its own pipeline task, and both
 * pipelines share one transport broadcast, one meeting-id cell and one activity mask. Control
 * comes back through a single shutdown fanned out to both. At the end the AppState record holds
 * the stop handles and senders, and the transport task holds the pipeline tasks. The AppState lock
 * is held only in short blocks without a co_await.
 */
#include "meeting/capture_start.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "audio/audio_test_slots.hpp"
#include "audio/stt_channel.hpp"
#include "audio/stt_transport.hpp"
#include "logging/log.hpp"
#include "meeting/capture_cap.hpp"
#include "meeting/capture_settle.hpp"
#include "meeting/capture_start_services.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/capture_stop_command.hpp"
#include "meeting/capture_transport.hpp"
#include "settings/quick_settings_file.hpp"
#include "update/update_gate.hpp"

namespace briva::meeting {
namespace {

constexpr std::string_view kCaptureStartCommandsTarget = "briva_assistant_lib::commands";
constexpr std::size_t kPipelineCommandCapacity = 4;
constexpr auto kPipelineStopWait = std::chrono::seconds(5);

using Services = std::shared_ptr<CaptureStartServices>;

log::Field optional_field(std::string name, const std::optional<std::string>& value) {
  if (value) return log::Field(std::move(name), *value);
  return log::Field(std::move(name), log::Debug{"None"});
}

// What the pipelines take from the quick settings and the voice model.
struct PipelineSettings {
  bool agc = true;
  // The hints joined by commas: ru and en become "ru,en".
  std::string language_hints;
  std::optional<std::filesystem::path> vad_model_path;
};

// Settings that cannot be loaded fall back to the defaults, so they never fail a start.
PipelineSettings read_pipeline_settings(const shell::App& app, const Services& services) {
  const auto quick = settings::load_quick_settings(app).value_or(settings::default_quick_settings());
  PipelineSettings read;
  read.agc = quick.agc;
  read.language_hints = fmt::format("{}", fmt::join(quick.stt_language_hints, ","));
  read.vad_model_path = services->find_vad_model();
  return read;
}

// A capture whose rate or channel count is 0 cannot feed a pipeline: that
// device's start failed. It is stopped here, so nothing is left running.
template <class Capture>
Result<Capture> usable(Result<Capture> started) {
  if (!started) return started;
  if (started->sample_rate != 0 && started->channels != 0) return started;
  // The error replaces the capture in the result, so the caller gets no stop handle and the stop
  // must happen first. 48000 Hz with 0 channels ends here just as 0 Hz does.
  started->stop.stop();
  return err(fmt::format("{}: unusable capture format ({} Hz, {} channels)", started->device_name, started->sample_rate,
                         started->channels));
}

// Blocking starts run on the blocking pool; its values must be default-constructible.
shell::Task<Result<audio::MicCapture>> start_microphone(shell::App& app, Services services, CaptureStartRequest request) {
  // Two layers come back: the outer optional is empty when the job did not run, the inner Result
  // carries the device's own success or error. The job works on its own copies of services and
  // request.
  auto job = [services, request] { return std::optional(usable(services->start_mic(request.mic_name, request.loopback_name))); };
  auto started = co_await shell::run_blocking(app, std::move(job));
  if (!started) co_return err("microphone start did not run");
  co_return std::move(*started);
}
shell::Task<Result<audio::LoopbackCapture>> start_system_audio(shell::App& app, Services services,
                                                               std::optional<std::string> loopback_name) {
  auto job = [services, loopback_name] { return std::optional(usable(services->start_loopback(loopback_name))); };
  auto started = co_await shell::run_blocking(app, std::move(job));
  if (!started) co_return err("system audio start did not run");
  co_return std::move(*started);
}

// One channel's running pipeline as the start holds it until step 18.
struct CaptureStartChannelPipeline {
  shell::JoinHandle<records::CaptureOutcome> task;
  Sender<records::HelpBarrier> commands;
  OneShotSender<bool> shutdown;
};

struct SharedCaptureParts {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<records::AppState> state;
  Services services;
  PipelineSettings settings;
  audio::MeetingIdCell meeting_id_cell;
  records::SharedChannelMask activity;
};

// Moves the packets out of the capture but leaves its stop handle with the caller, which still
// needs it. Commands and shutdown are separate for each channel; the meeting-id cell, the
// transport and the activity mask are common to both.
CaptureStartChannelPipeline spawn_channel_pipeline(const SharedCaptureParts& parts, audio::SttChannel channel, audio::CaptureHandle& capture,
                                       bool agc_requested, std::shared_ptr<records::MuteSwitch> mute,
                                       const audio::SttTransportReceiver& transport) {
  auto [command_tx, command_rx] = make_channel<records::HelpBarrier>(kPipelineCommandCapacity);
  auto [shutdown_tx, shutdown_rx] = make_oneshot<bool>();
  // Filled by position, so the list must follow the order in which CapturePipelineInputs declares
  // its fields.
  CapturePipelineInputs inputs{parts.app,
                               parts.state,
                               channel,
                               std::move(capture.packets),
                               capture.overflow,
                               capture.lost,
                               capture.sample_rate,
                               capture.channels,
                               parts.settings.vad_model_path,
                               parts.settings.language_hints,
                               agc_requested,
                               std::move(mute),
                               parts.meeting_id_cell,
                               transport,
                               std::move(command_rx),
                               std::move(shutdown_rx),
                               parts.activity};
  auto task = shell::spawn_joinable(*parts.app, parts.services->run_pipeline(std::move(inputs)));
  return CaptureStartChannelPipeline{std::move(task), std::move(command_tx), std::move(shutdown_tx)};
}

shell::Task<void> pipeline_ended(shell::JoinHandle<records::CaptureOutcome>& task) { (void)co_await task.join(); }

// Waits for the pipeline's end at most `limit`; after that it ends by itself.
shell::Task<void> await_pipeline_end(shell::JoinHandle<records::CaptureOutcome>& task, const TaskClock& clock, Duration limit) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Asio's || finishes with the first of the two waits and cancels the other: with a limit of 5 s,
  // a pipeline that ends after 1 s costs 1 s.
  auto ended = pipeline_ended(task);
  auto timer = clock.sleep_for(limit);
  (void)co_await (std::move(ended) || std::move(timer));
}

// Writes a failed start's status, clears capture_busy and tells the windows.
records::CaptureStatus fail_start(records::AppState& state, shell::App& app, const std::string& message, std::string_view code) {
  records::CaptureStatus status{false, false, false, message, std::string(code)};
  {
    auto inner = state.lock();
    // Lets the next start through, so callers stop what they have made before they come here.
    inner->capture_busy = false;
    inner->started_channels = 0;
    inner->capture_status = status;
  }
  emit_capture_status(app, status);
  return status;
}

}  // namespace

shell::Task<void> shutdown_fan_out_task(OneShotReceiver<bool> capture_shutdown, OneShotSender<bool> m_shutdown,
                                        OneShotSender<bool> k_shutdown) {
  (void)co_await capture_shutdown.async_wait();
  m_shutdown.send(true);
  k_shutdown.send(true);
}

// What a failure must undo grows with the steps. Before the microphone runs there is no device to
// stop, a system-audio failure unwinds the M channel by hand, and once the record owns the parts
// mark_capture_stopped does it. A new step has to fit into this order.
shell::Task<Result<records::CaptureStatus>> capture_meeting(std::shared_ptr<shell::App> app,
                                                            std::shared_ptr<records::AppState> state,
                                                            CaptureStartRequest request) {
  auto services = capture_start_services(*app);
  const TaskClock clock = services->clock;

  // 1-3: the update gate fences the entry; busy and running captures refuse.
  Instant started_at;
  std::uint64_t previous_generation = 0;
  std::vector<OneShotReceiver<records::CaptureOutcome>> earlier_outcomes;
  {
    // Declared before the lock and therefore released after it: when the guard goes, capture_busy
    // is already set. Without a managed gate the check is left out.
    std::optional<update::UpdateGateGuard> guard;
    if (auto gate = app->try_state<update::UpdateGate>()) {
      guard = update::try_acquire_capture_guard(gate);
      if (!guard) co_return err(std::string(update::kUpdateInstallingRefusal));
    }
    started_at = clock.now();
    log::info(kCaptureStartCommandsTarget, "stt_phase capture_start");
    auto inner = state->lock();
    // Busy is tested first, so a capture in the middle of its stop is refused even if its status
    // still reads running. A capture that simply runs is no error: the second start gets its
    // status back.
    if (inner->capture_busy) co_return err(std::string(kStopBusyText));
    if (inner->capture_status.running) co_return inner->capture_status;
    // Sets capture_busy in the same locked section as the checks, so two starts cannot both pass
    // them. The generation returned is still the earlier capture's.
    previous_generation = begin_capture_stop(*inner);
    // Taken out under the lock, so this start alone waits for these one-shot receivers and the
    // record's list is left empty.
    earlier_outcomes = std::exchange(inner->outcome_receivers, {});
  }

  // 4: what the previous capture left.
  auto settled = co_await settle_previous_capture(app, state, previous_generation, std::move(earlier_outcomes));
  if (!settled) co_return err(settled.error());
  // The settling may have waited on the backend: the start begins now.
  started_at = clock.now();

  // 5-6: the start proper, then what the capture shares with the record.
  SharedCaptureParts parts{app, state, services, {}, std::make_shared<WriteOnceCell<std::string>>(), nullptr};
  std::shared_ptr<records::MuteSwitch> mic_mute;
  std::shared_ptr<records::MuteSwitch> loopback_mute;
  std::shared_ptr<Notifier> bind_notifier;
  std::optional<std::string> meeting_id;
  bool pending_start = false;
  std::uint64_t start_generation = 0;
  {
    auto inner = state->lock();
    inner->capture_started_at = started_at;
    // An absent offset counts as 0 and a large one is cut to 24 hours: 90,000,000 ms becomes
    // 86,400,000 ms.
    inner->recording_offset_ms = std::min(request.recording_offset_ms.value_or(0), kMaxRecordingOffsetMs);
    (void)begin_capture_generation(*inner);
    // begin_capture_generation does not touch this flag, so it is set here; other starts are
    // refused while it stands.
    inner->capture_busy = true;
    mic_mute = inner->mic_mute;
    loopback_mute = inner->loopback_mute;
    // Shared with the record, not copied: what the pipelines mark in this mask is visible there.
    // The call above has already reset it to 0.
    parts.activity = inner->channel_activity.capture_ready;
    bind_notifier = inner->bind_notifier;
    meeting_id = inner->current_meeting_id;
    pending_start = inner->pending_start;
    start_generation = inner->start_generation;
    // A pending start may go on without an id: the meeting-id cell stays empty, and the transport
    // task later gets bind_notifier and start_generation. With neither, the start ends here and
    // must clear busy itself.
    if (!pending_start && !meeting_id) {
      inner->capture_busy = false;
      co_return err(std::string(kMeetingNotCreatedText));
    }
  }

  // 7-8: the meeting-id cell, the settings and the voice model.
  if (meeting_id) (void)parts.meeting_id_cell->set(*meeting_id);
  auto read_settings = [app, services] { return read_pipeline_settings(*app, services); };
  // Has to finish before the first pipeline is spawned, since each one gets its copy of these
  // settings at the spawn.
  parts.settings = co_await shell::run_blocking(*app, std::move(read_settings));

  // 9: the microphone.
  log::info(kCaptureStartCommandsTarget, "start_capture: calling MicCapture::start",
            {optional_field("mic_name", request.mic_name), optional_field("loopback_name", request.loopback_name)});
  auto mic = co_await start_microphone(*app, services, request);
  if (!mic) {
    log::error(kCaptureStartCommandsTarget, "start_capture: MicCapture::start FAILED",
               {{"error", mic.error()}, {"error_debug", log::Debug{fmt::format("{:?}", mic.error())}}});
    const auto message = issue_text::mic_start_failed(mic.error());
    (void)fail_start(*state, *app, message, issue_code::kMicDisconnected);
    co_return err(message);
  }
  log::info(kCaptureStartCommandsTarget, "mic ready",
            {{"device", mic->device_name},
             {"rate", mic->sample_rate},
             {"channels", mic->channels},
             mic->native_agc ? log::Field("native_agc", *mic->native_agc) : log::Field("native_agc", log::Debug{"None"})});
  {
    auto inner = state->lock();
    inner->started_channels = records::kChannelM;
    inner->capture_status = records::CaptureStatus{true, true, false, std::nullopt, std::nullopt};
  }

  // 10: the transport channel and the M pipeline.
  auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
  // Optional, so that the failure path can drop the sender early while a good start moves it into
  // the transport task.
  std::optional<audio::SttTransportSender> transport_sender(std::move(transport_tx));
  // AGC is requested only when the setting is on and the device does not already apply it; an
  // unknown native_agc counts as no. On with native gives false, on with unknown gives true.
  // System audio follows the setting alone.
  const bool mic_agc = parts.settings.agc && !mic->native_agc.value_or(false);
  // Spawned before the system audio opens, so the microphone's packets have a reader while that
  // blocking start runs.
  auto m_pipeline = spawn_channel_pipeline(parts, audio::SttChannel::M, *mic, mic_agc, mic_mute, transport_rx);

  // 11: the system audio; without it the microphone and its pipeline stop.
  auto loopback = co_await start_system_audio(*app, services, request.loopback_name);
  if (!loopback) {
    log::warn(kCaptureStartCommandsTarget, "loopback failed to initialize on Windows host", {{"error", loopback.error()}});
    log_capture_event(log::Level::Warn, issue_code::kLoopbackUnavailable);
    // The transport, the pipeline and the device are all told to end before the wait begins.
    // fail_start comes last because it clears capture_busy: the next start is held back until the
    // pipeline has ended or 5 s have passed.
    transport_sender.reset();
    m_pipeline.shutdown.send(true);
    mic->stop.stop();
    co_await await_pipeline_end(m_pipeline.task, clock, kPipelineStopWait);
    const std::string message(issue_text::kLoopbackUnavailable);
    (void)fail_start(*state, *app, message, issue_code::kLoopbackUnavailable);
    co_return err(message);
  }
  {
    auto inner = state->lock();
    inner->started_channels |= records::kChannelK;
    // A stop recorded meanwhile keeps its stopped flags.
    if (!inner->capture_stopped) {
      inner->capture_status.loopback_ok = true;
      inner->capture_status.running = true;
    }
  }
  log::info(kCaptureStartCommandsTarget, "loopback ready",
            {{"device", loopback->device_name}, {"rate", loopback->sample_rate}, {"channels", loopback->channels}});
  log::info(kCaptureStartCommandsTarget, "local audio capture ready",
            {{"elapsed_ms", elapsed_ms(started_at, clock.now())}, {"loopback_ok", true}});

  // 13: the K pipeline.
  auto k_pipeline = spawn_channel_pipeline(parts, audio::SttChannel::K, *loopback, parts.settings.agc, loopback_mute, transport_rx);

  // 14: the preflight chime; a failure does not fail the start.
  auto chime = [services, output = request.loopback_name] { return std::optional(services->play_preflight_chime(output)); };
  // An empty optional means the job did not run, an error inside means it ran and failed; both
  // lead to the same warning.
  auto chimed = co_await shell::run_blocking(*app, std::move(chime));
  if (!chimed || !*chimed)
    log::warn(kCaptureStartCommandsTarget, "capture preflight signal failed", {{"error", chimed ? chimed->error() : "chime did not run"}});

  // 15: one shutdown for the whole capture.
  auto [shutdown_tx, shutdown_rx] = make_oneshot<bool>();
  shell::spawn(*app, shutdown_fan_out_task(std::move(shutdown_rx), std::move(m_pipeline.shutdown), std::move(k_pipeline.shutdown)));

  // 16: the transport task owns the pipelines from here on.
  auto [outcome_tx, outcome_rx] = make_oneshot<records::CaptureOutcome>();
  CaptureTransportInputs transport;
  // This flag, the start generation and the meeting id were read in one locked section, so they
  // describe the same moment.
  transport.pending_start = pending_start;
  transport.start_generation = start_generation;
  transport.known_meeting_id = meeting_id;
  transport.pipeline_tasks.push_back(std::move(m_pipeline.task));
  transport.pipeline_tasks.push_back(std::move(k_pipeline.task));
  transport.capture_started_at = started_at;
  transport.state = state;
  transport.bind_notifier = bind_notifier;
  if (auto expiry = app->try_state<BindWaitExpiry>()) transport.bind_wait_expiry = expiry->notifier;
  transport.stt_transport = std::move(*transport_sender);
  transport.meeting_id_cell = parts.meeting_id_cell;
  transport.outcome = std::move(outcome_tx);
  transport.clock = clock;
  shell::spawn(*app, capture_transport_task(std::move(transport)));

  // 17: the cap.
  const std::uint64_t cap = capture_cap_seconds(request.cap_seconds);
  auto [cancel_tx, cancel_rx] = make_oneshot<bool>();

  // 18: the record owns the capture; a stop recorded while starting fails the start.
  std::optional<std::string> failure;
  std::optional<std::string> failure_code;
  records::CaptureStatus status;
  {
    auto inner = state->lock();
    // The parts move in before the stop check, even if the start then fails: mark_capture_stopped
    // is given the state and not these locals, so it can reach them only through the record.
    inner->capture_shutdown.emplace(std::move(shutdown_tx));
    inner->outcome_receivers.push_back(std::move(outcome_rx));
    inner->mic_capture = audio::capture_stop_slot(std::move(mic->stop));
    inner->loopback_capture = audio::capture_stop_slot(std::move(loopback->stop));
    inner->pipeline_commands[0].emplace(std::move(m_pipeline.commands));
    inner->pipeline_commands[1].emplace(std::move(k_pipeline.commands));
    inner->cap_cancel.emplace(std::move(cancel_tx));
    auto& current = inner->capture_status;
    // A recorded stop, or a status that is not running and has a code, fails the start with the
    // stored error or the fallback text. No code at all means the full ready status is written. A
    // code on a running status, say kSttReconnecting, matches neither branch: the start succeeds
    // and that status stays.
    if (inner->capture_stopped || (!current.running && current.issue_code)) {
      failure = current.error.value_or(std::string(kStoppedWhileStartingText));
      failure_code = current.issue_code;
    } else if (!current.issue_code) {
      current = records::CaptureStatus{true, true, true, std::nullopt, std::nullopt};
    }
    // Cleared in the section that filled the record, so no other start finds it free with parts
    // missing. The reply is copied here because the status may change once the lock is gone.
    inner->capture_busy = false;
    status = current;
  }

  // 19: a failed start stops everything it made; a good one gets its cap.
  if (failure) {
    // Runs after the locked block, with the cause found there; the code may be absent. No cap task
    // is started on this path.
    mark_capture_stopped(*state, *app, failure, failure_code);
    co_return err(*failure);
  }
  auto cancel = std::make_shared<OneShotReceiver<bool>>(std::move(cancel_rx));
  shell::spawn(*app, capture_duration_cap_task(app, state, cap, std::move(cancel), clock.sleep_for));
  co_return status;
}

}  // namespace briva::meeting
