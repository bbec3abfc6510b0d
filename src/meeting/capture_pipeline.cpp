/*
 * Runs one channel's event loop: it polls its sources in a fixed order, handles one event, and
 * sleeps on the sources together when none is ready. A packet passes the mute check, then the
 * audio chain, which puts frames into the queue that the speech-to-text session reads. However the
 * loop ends, the same finish follows: it flushes the chain, closes the frame queue, waits for a
 * session still running and works out the outcome. Handlers tell the finish what went wrong
 * through feed_broken_ and session_failure_. Nothing here locks the loop's own state, so the loop
 * and its waits must share one strand.
 */
#include "meeting/capture_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/env.hpp"
#include "logging/log.hpp"
#include "meeting/capture_state.hpp"
#include "meeting/capture_stop.hpp"
#include "meeting/channel_audio_chain.hpp"
#include "meeting/mute_boundary.hpp"
#include "meeting/pipeline_endings.hpp"
#include "platform/shell/join_handle.hpp"

namespace briva::meeting {
namespace {

using records::CaptureOutcome;

// The fields are, in order, transcript persisted, service unavailable and audio unconfirmed. The
// second constant therefore reports doubt about the audio without blaming the service.
constexpr CaptureOutcome kPersisted{true, false, false};
constexpr CaptureOutcome kUnconfirmed{false, false, true};

// What the model loader job ends with: the load's result, or the job's own failure.
struct LoaderEnd {
  // Empty when the job itself threw, with the text then in job_error. Inside it, an error is the
  // load's own failure, and an empty inner optional is a load that worked but found no model.
  std::optional<Result<std::optional<audio::Vad>>> loaded;
  std::string job_error;
};

// One pass of the event loop handles exactly one of these.
enum class Source { None, Mute, Loader, Session, DeviceLost, Overflow, Shutdown, Packet, PacketsClosed, Barrier, CommandsClosed, Stats };

// Wake-ups for the wait on every source. Each takes nothing from its source,
// except a notifier's kept wake-up, which is latched for the next look.
shell::Task<void> notifier_woke(Notifier* notifier, bool* latch) {
  co_await notifier->async_wait();
  if (latch) *latch = true;
}
shell::Task<void> packets_ready(audio::PacketReceiver* packets) { co_await packets->async_ready(); }
shell::Task<void> commands_ready(Receiver<records::HelpBarrier>* commands) { co_await commands->async_ready(); }
shell::Task<void> oneshot_ready(const OneShotReceiver<bool>* receiver) { co_await receiver->async_ready(); }
shell::Task<void> loader_ready(const OneShotReceiver<LoaderEnd>* receiver) { co_await receiver->async_ready(); }
shell::Task<void> session_ready(const SttSessionHandle* session) { co_await session->async_finished(); }
shell::Task<void> clock_reaches(const TaskClock* clock, Instant at) { co_await clock->sleep_for(at - clock->now()); }

// Good for a single run: start-up moves the session's transport out of the inputs and the finish
// closes the packet queue. Its coroutines hold pointers to members, so the object must neither
// move nor die while run is going.
class ChannelPipeline {
 public:
  ChannelPipeline(CapturePipelineInputs inputs, CapturePipelineServices services)
      : in_(std::move(inputs)),
        services_(std::move(services)),
        speaker_(audio::channel_letter(in_.channel)),
        chain_(std::max<std::uint32_t>(in_.sample_rate, 1), std::max<std::uint16_t>(in_.channels, 1), make_agc()) {}

  // Polls before it waits, so work already queued is handled without suspending. After a wake-up
  // it polls again instead of asking which source woke it, so the order in poll settles what goes
  // first when several are ready.
  shell::Task<CaptureOutcome> run() {
    start_up();
    for (;;) {
      Source source = poll();
      if (source == Source::None) {
        co_await wait_for_any_source();
        continue;
      }
      // Even a lost device or a dead session goes on to the finish, because the session may still
      // need its end of input and the caller needs an outcome.
      if (!handle(source)) break;
    }
    co_return co_await finish_pipeline();
  }

 private:
  // A lookup passed in replaces the process environment altogether: a name it leaves unset is not
  // looked up there.
  std::optional<std::string> env(std::string_view name) const {
    return services_.env ? services_.env(name) : env::get(name);
  }
  audio::AgcState make_agc() const {
    audio::AgcState agc;
    agc.enabled = audio::agc_enabled(in_.agc_requested, env(audio::kAgcSwitch));
    return agc;
  }

  std::uint8_t channel_index() const { return static_cast<std::uint8_t>(audio::channel_index(in_.channel)); }

  // ---- Start-up --------------------------------------------------------------

  void start_up() {
    started_at_ = services_.clock.now();
    // The load runs beside the loop, so packets are taken meanwhile with the passthrough gate
    // until take_model swaps in the real one.
    if (in_.vad_model_path) start_loader(*in_.vad_model_path);
    // Must be read before the first poll, which reports a mute event when the switch's generation
    // differs from this one.
    mute_seen_ = read_mute(*in_.mute);
    log::info(kPipelineTarget, "pipeline started",
              {{"speaker", std::string(speaker_)},
               {"vad_loading", loader_.has_value()},
               {"agc_enabled", chain_.agc.enabled},
               {"agc_target_rms", static_cast<double>(chain_.agc.target_rms)}});
    // With the switch off, or without a session starter, session_ and frames_ stay empty. The loop
    // still consumes packets and answers signals, and the finish then has no session to wait for.
    if (env::switch_value_on(env(kToneShadowSwitch))) {
      auto [sender, receiver] = audio::make_speech_queue();
      records::SharedChannelMask sessions_mask;
      {
        // The lock covers just the copy of the mask. It is released before start_session, which is
        // handed the same state.
        auto inner = in_.state->lock();
        sessions_mask = inner->channel_activity.stt_ready;
      }
      if (services_.start_session) {
        session_.emplace(services_.start_session(SttSessionInputs{in_.app, in_.language_hints, std::move(receiver),
                                                                  in_.meeting_id_cell, std::move(in_.stt_transport),
                                                                  std::move(sessions_mask), in_.state, in_.channel}));
        frames_ = std::move(sender);
      }
      log::info(kPipelineTarget, "tone-shadow enabled", {{"speaker", std::string(speaker_)}});
    } else {
      log::warn(kPipelineTarget, "BRIVA_ASSISTANT_TONE_SHADOW disabled → Soniox STT OFF for this channel (нет транскрипта)",
                {{"speaker", std::string(speaker_)}});
    }
    // The interval's first tick is taken at once, so stats come every 5 s after the start.
    next_stats_ = started_at_ + kPipelineStatsInterval;
    feed_broken_ = false;
    session_failure_.reset();
    draining_ = false;
  }

  // The job and its completion handler hold copies and never the pipeline itself: they run on the
  // blocking pool, off the strand, and may outlast the pipeline, since the finish drops loader_
  // without waiting for the load.
  void start_loader(const std::filesystem::path& path) {
    auto [tx, rx] = make_oneshot<LoaderEnd>();
    loader_.emplace(std::move(rx));
    auto sender = std::make_shared<OneShotSender<LoaderEnd>>(std::move(tx));
    // Wrapped in an optional because co_spawn passes a default-made value alongside an exception,
    // and an empty optional can serve as that value.
    auto job = [load = services_.load_vad, path]() { return std::optional<Result<std::optional<audio::Vad>>>(load(path)); };
    auto on_end = [sender](std::exception_ptr error, std::optional<Result<std::optional<audio::Vad>>> loaded) {
      LoaderEnd end;
      // An exception from the load becomes text here, so the loop meets it as an ordinary loader
      // end.
      if (error) {
        end.job_error = shell::detail::exception_text(error);
      } else {
        end.loaded = std::move(loaded);
      }
      sender->send(std::move(end));
    };
    boost::asio::co_spawn(in_.app->blocking_executor(), shell::detail::call_in_coroutine(std::move(job)), std::move(on_end));
  }

  // ---- Polling in the fixed order ------------------------------------------------

  Source poll() {
    // The order below is the priority. A mute change comes first so that it is applied before
    // packets still queued, and a finished session or lost device comes before audio so that no
    // further packet is processed for it.
    if (read_mute(*in_.mute).generation != mute_seen_.generation) return Source::Mute;
    if (loader_ && loader_->ready()) return Source::Loader;
    if (session_ && session_->finished()) return Source::Session;
    // The latch stands for a wake-up that the wait has already consumed. Without it a loss noticed
    // while sleeping would be forgotten by the time of this look.
    if (lost_latched_ || (in_.lost && in_.lost->try_take())) return Source::DeviceLost;
    if (const Source audio = poll_audio(); audio != Source::None) return audio;
    // Commands and stats get their turn when no audio event is ready, so a barrier is taken after
    // the packets already waiting.
    if (in_.commands && in_.commands.ready()) {
      barrier_ = in_.commands.try_recv();
      // Ready with nothing to receive is taken as the command channel having closed.
      return barrier_ ? Source::Barrier : Source::CommandsClosed;
    }
    if (services_.clock.now() >= next_stats_) return Source::Stats;
    return Source::None;
  }

  Source poll_audio() {
    if (!draining_) {
      // Comes ahead of the packets, so an overflow ends the loop without working through the
      // queue. Once draining has begun it is no longer looked at.
      if (overflow_latched_ || (in_.overflow && in_.overflow->try_take())) return Source::Overflow;
      if (in_.shutdown.ready()) {
        // Later sends are refused; what is queued is still delivered.
        draining_ = true;
        in_.packets.stop_accepting();
      }
    }
    if (!in_.packets.ready()) return Source::None;
    packet_ = in_.packets.try_recv();
    // Ready without a packet means the queue has ended, which is the normal end while draining and
    // a vanished capture thread otherwise. With three packets queued at shutdown, three polls
    // return Packet and the fourth returns Shutdown.
    if (packet_) return Source::Packet;
    return draining_ ? Source::Shutdown : Source::PacketsClosed;
  }

  shell::Task<void> wait_for_any_source() {
    // The arms are spawned on this coroutine's own executor, the strand, so they never touch the
    // latches or the inputs at the same time.
    auto executor = co_await boost::asio::this_coro::executor;
    using Op = decltype(boost::asio::co_spawn(executor, std::declval<shell::Task<void>>(), boost::asio::deferred));
    std::vector<Op> ops;
    // Needs no latch: poll compares generations, so a mute change is still seen after its wake-up
    // has been consumed.
    ops.push_back(boost::asio::co_spawn(executor, notifier_woke(&in_.mute->notifier(), nullptr), boost::asio::deferred));
    if (loader_) ops.push_back(boost::asio::co_spawn(executor, loader_ready(&*loader_), boost::asio::deferred));
    if (session_) ops.push_back(boost::asio::co_spawn(executor, session_ready(&*session_), boost::asio::deferred));
    if (in_.lost) ops.push_back(boost::asio::co_spawn(executor, notifier_woke(in_.lost.get(), &lost_latched_), boost::asio::deferred));
    // A shutdown that has fired stays ready. Waiting on it again while draining would end every
    // wait at once and turn the loop into a spin, since poll no longer acts on it.
    if (!draining_) {
      if (in_.overflow) {
        ops.push_back(boost::asio::co_spawn(executor, notifier_woke(in_.overflow.get(), &overflow_latched_), boost::asio::deferred));
      }
      ops.push_back(boost::asio::co_spawn(executor, oneshot_ready(&in_.shutdown), boost::asio::deferred));
    }
    ops.push_back(boost::asio::co_spawn(executor, packets_ready(&in_.packets), boost::asio::deferred));
    if (in_.commands) ops.push_back(boost::asio::co_spawn(executor, commands_ready(&in_.commands), boost::asio::deferred));
    // Bounds the sleep, so a silent channel still wakes for its next stats line.
    ops.push_back(boost::asio::co_spawn(executor, clock_reaches(&services_.clock, next_stats_), boost::asio::deferred));
    // The first arm to finish cancels the others, and the group completes after they have all
    // ended, so no arm still holds a pointer to a member afterwards. More than one arm may have
    // completed by then, which is why the notifier wake-ups are latched.
    auto group = boost::asio::experimental::make_parallel_group(std::move(ops));
    (void)co_await group.async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  }

  // ---- Handling one event ------------------------------------------------------

  // False when the pipeline ends.
  bool handle(Source source) {
    switch (source) {
      // The kept wake-up is cleared first, so the next wait does not return at once for a change
      // that is applied here.
      case Source::Mute: {
        (void)in_.mute->notifier().try_take();
        return mute_boundary_or_stop();
      }
      case Source::Loader:
        take_model();
        return true;
      case Source::Session:
        end_with_session();
        return false;
      case Source::DeviceLost:
        lost_latched_ = false;
        stop_for_device_loss(*in_.state, *in_.app, channel_index());
        return false;
      case Source::Overflow:
        overflow_latched_ = false;
        stop_for_capture_overflow(*in_.state, *in_.app, speaker_);
        return false;
      case Source::Shutdown:
        log::info(kPipelineTarget, "pipeline shutdown signal", {{"speaker", std::string(speaker_)}});
        return false;
      case Source::PacketsClosed:
        // The capture thread closed its queue though no shutdown was asked for, which is handled
        // as a lost device.
        stop_for_device_loss(*in_.state, *in_.app, channel_index());
        return false;
      case Source::Packet: {
        auto packet = std::move(*packet_);
        // Moving from an optional's value leaves the optional engaged, so it is emptied
        // explicitly.
        packet_.reset();
        return handle_packet(std::move(packet));
      }
      case Source::Barrier:
        // The watermark before a coach request is not served yet: dropping
        // the barrier tells its waiter nothing was acknowledged.
        barrier_.reset();
        return true;
      case Source::CommandsClosed:
        // Ends the loop without marking the capture stopped.
        return false;
      case Source::Stats:
        log_stats();
        return true;
      case Source::None:
        break;
    }
    return true;
  }

  bool mute_boundary_or_stop() {
    auto muted = apply_mute_boundary(*in_.mute, mute_seen_, chain_, frames_);
    // Whether the channel is now muted does not matter here; just a failed send ends the pipeline.
    if (muted) return true;
    lost_audio("mute", muted.error());
    return false;
  }

  // A send into the frame queue failed: that audio is gone.
  void lost_audio(std::optional<std::string_view> stage, const std::string& error) {
    // Makes the finish send nothing more and, unless a session failure is recorded, report the
    // audio as unconfirmed.
    feed_broken_ = true;
    stop_for_lost_audio(*in_.state, *in_.app, speaker_, stage, error);
  }

  bool handle_packet(audio::CapturedPacket packet) {
    // A muted channel still counts as active.
    if (in_.activity) in_.activity->fetch_or(in_.channel == audio::SttChannel::M ? records::kChannelM : records::kChannelK);
    // Needed for each packet, not just on a change: the generation stays the same for as long as a
    // mute lasts, and it is this answer that says to drop the packet. It also catches a switch
    // turned since the last poll.
    auto muted = apply_mute_boundary(*in_.mute, mute_seen_, chain_, frames_);
    if (!muted) {
      lost_audio("mute", muted.error());
      return false;
    }
    // A muted packet is dropped before the chain sees any of it.
    if (*muted) return true;

    auto framed = chain_.frame_packet(packet, frames_);
    switch (framed.step) {
      case PacketStep::Framed:
        return true;
      case PacketStep::GapNotClosed:
        // The audio before the hole is gone; no event beyond the stop.
        feed_broken_ = true;
        mark_capture_stopped(*in_.state, *in_.app, std::string(issue_text::kAudioOverflow), std::string(issue_code::kAudioOverflow));
        return false;
      case PacketStep::FrameRefused:
        lost_audio(std::nullopt, framed.error);
        return false;
    }
    return false;
  }

  // Called once poll has seen the loader ready. A failure at any of the three levels leaves the
  // chain as it is, so the channel carries on with passthrough and never stops for want of a
  // model.
  void take_model() {
    auto end = loader_->wait();
    // Emptied at once, or poll would report the same loader end again.
    loader_.reset();
    if (!end || !end->loaded) {
      log::warn(kPipelineTarget, "VAD loader task failed; passthrough",
                {{"speaker", std::string(speaker_)}, {"error", log::ErrorText{end ? end->job_error : "loader vanished"}}});
      return;
    }
    auto& loaded = *end->loaded;
    if (!loaded) {
      log::warn(kPipelineTarget, "Vad::try_load failed; passthrough",
                {{"speaker", std::string(speaker_)}, {"error", log::ErrorText{loaded.error()}}});
      return;
    }
    if (!loaded->has_value()) {
      log::warn(kPipelineTarget, "VAD model unavailable; passthrough", {{"speaker", std::string(speaker_)}});
      return;
    }
    // The new gate starts empty: what the passthrough gate held is dropped.
    chain_.gate = audio::VadGate(std::move(**loaded));
    chain_.vad_ready = true;
    log::info(kPipelineTarget, "VAD ready",
              {{"speaker", std::string(speaker_)}, {"elapsed_ms", elapsed_ms(started_at_, services_.clock.now())}});
  }

  // Handles a session that ended while the loop was still running. Even a clean end counts as a
  // broken feed, because nobody reads the frame queue any more.
  void end_with_session() {
    auto end = session_->take_end();
    // Keeps the finish from waiting for a session whose end has already been taken.
    session_.reset();
    feed_broken_ = true;
    auto stop = classify_session_end(end, speaker_);
    session_failure_ = stop.session_failure;
    mark_capture_stopped(*in_.state, *in_.app, std::move(stop.message), std::move(stop.issue_code));
  }

  void log_stats() {
    const Instant now = services_.clock.now();
    // Missed ticks are skipped, never made up in a burst.
    while (next_stats_ <= now) next_stats_ += kPipelineStatsInterval;
    if (chain_.vad_ready) {
      // Taken (and so reset) whether or not the line passes the log filter.
      const auto stats = audio::take_vad_stats(chain_.gate);
      log::info(kPipelineTarget, "vad stats",
                {{"speaker", std::string(speaker_)},
                 {"frames", stats.frames},
                 {"speech_frames", stats.speech_frames},
                 {"max_prob", static_cast<double>(stats.max_prob)},
                 {"avg_prob", static_cast<double>(stats.avg_prob)},
                 {"max_abs_amp", static_cast<double>(stats.max_abs_amp)},
                 {"predict_errors", stats.predict_errors}});
    }
    if (chain_.agc.enabled) {
      const auto stats = audio::agc_stats(chain_.agc);
      log::info(kPipelineTarget, "agc stats",
                {{"speaker", std::string(speaker_)},
                 {"vad_active", chain_.vad_ready},
                 {"speech", chain_.gate.speaking},
                 {"agc_gain", static_cast<double>(stats.agc_gain)},
                 {"in_rms", static_cast<double>(stats.in_rms)},
                 {"in_dbfs", static_cast<double>(stats.in_dbfs)}});
    }
  }

  // ---- The end -------------------------------------------------------------------

  void final_flush_failed(std::string_view stage, const std::string& error) {
    log::error(kPipelineTarget, "STT audio queue overflowed",
               {{"speaker", std::string(speaker_)}, {"error", log::ErrorText{error}}, {"stage", std::string(stage)}});
    feed_broken_ = true;
  }

  shell::Task<CaptureOutcome> finish_pipeline() {
    // The capture is ending already: a failure here only marks the loss.
    if (!feed_broken_) {
      if (auto muted = apply_mute_boundary(*in_.mute, mute_seen_, chain_, frames_); !muted) final_flush_failed("final_mute", muted.error());
    }
    // The resampler's tail goes through the chain before the partial frame is flushed, because it
    // may add samples to that frame. The feed is checked again before each send, as the one before
    // may have broken it.
    auto tail = chain_.resampler.flush_tail();
    if (!feed_broken_) {
      if (auto sent = chain_.process(tail, frames_); !sent) final_flush_failed("final_resampler_tail", sent.error());
    }
    if (!feed_broken_) {
      if (auto sent = audio::flush_pcm_frame(chain_.chunk, frames_, chain_.voiced()); !sent) {
        final_flush_failed("final_chunk_tail", sent.error());
      }
    }
    // The session sees the end of its input only after the last frame.
    frames_.reset();

    // A recorded session failure wins over a broken feed. With neither, and no session ever
    // started, the outcome is persisted, since no transcript was expected.
    CaptureOutcome outcome = session_failure_ ? *session_failure_ : feed_broken_ ? kUnconfirmed : kPersisted;
    if (session_) outcome = co_await wait_for_session();

    log::info(kPipelineTarget, "pipeline exited",
              {{"speaker", std::string(speaker_)},
               {"text_persisted", outcome.transcript_persisted},
               {"audio_unconfirmed", outcome.audio_unconfirmed}});
    // A session can end well and still have missed audio: if it returned persisted but the last
    // flush failed, {true, false, false} becomes {false, false, true}. Flags from a recorded
    // session failure are left alone.
    if (feed_broken_ && !session_failure_) outcome = CaptureOutcome{false, outcome.service_unavailable, true};
    // Whatever the thread still sends is refused from here on.
    in_.packets.close();
    loader_.reset();
    co_return outcome;
  }

  shell::Task<CaptureOutcome> wait_for_session() {
    using boost::asio::experimental::awaitable_operators::operator||;
    // The wait starts counting after the final flush, so time spent draining packets does not
    // shorten it.
    const Instant deadline = services_.clock.now() + kSessionShutdownWait;
    auto ended = session_ready(&*session_);
    auto timed_out = clock_reaches(&services_.clock, deadline);
    const auto first = co_await (std::move(ended) || std::move(timed_out));
    // The session may finish just as the timer wins the race; its real result is then used instead
    // of a timeout.
    if (first.index() == 1 && !session_->finished()) {
      log::warn(kPipelineTarget, "tone-shadow shutdown timed out", {{"speaker", std::string(speaker_)}});
      session_->cancel();
      // Cancelling is a request, so the session is awaited once more, without a deadline, before
      // its handle is dropped. Whatever it ends with is not read: the outcome is unconfirmed.
      co_await session_ready(&*session_);
      session_.reset();
      co_return kUnconfirmed;
    }
    auto end = session_->take_end();
    session_.reset();
    if (const auto* failed = std::get_if<SttSessionTaskFailed>(&end)) {
      log::warn(kPipelineTarget, "tone-shadow shutdown task failed",
                {{"speaker", std::string(speaker_)}, {"error", log::ErrorText{failed->text}}});
      co_return kUnconfirmed;
    }
    // The result holds an error or nothing, and nothing means a clean end. An error brings its own
    // outcome flags, unlike a failed task, which is just unconfirmed.
    if (const auto& error = std::get<SttSessionResult>(end)) {
      log::warn(kPipelineTarget, "tone-shadow session exited with error",
                {{"speaker", std::string(speaker_)}, {"error", log::ErrorText{error->full_text()}}});
      co_return session_failure_flags(*error);
    }
    co_return kPersisted;
  }

  // The inputs and services must stay declared ahead of the speaker and the chain: members are
  // initialised in this order, and the chain's arguments read both.
  CapturePipelineInputs in_;
  CapturePipelineServices services_;
  std::string_view speaker_;
  ChannelAudioChain chain_;
  Instant started_at_{};
  // Set from the start of the load until its end is taken, so its presence means a load is
  // pending.
  std::optional<OneShotReceiver<LoaderEnd>> loader_;
  MuteSeen mute_seen_;
  audio::SttAudioSender frames_;
  // Present while the session's end has not been taken; the finish waits for it exactly then.
  std::optional<SttSessionHandle> session_;
  Instant next_stats_{};
  bool feed_broken_ = false;
  std::optional<CaptureOutcome> session_failure_;
  bool draining_ = false;
  bool lost_latched_ = false;
  bool overflow_latched_ = false;
  // Filled by poll and emptied by handle within the same pass, as is the barrier below.
  std::optional<audio::CapturedPacket> packet_;
  std::optional<records::HelpBarrier> barrier_;
};

}  // namespace

shell::Task<records::CaptureOutcome> run_capture_pipeline_here(CapturePipelineInputs inputs, CapturePipelineServices services) {
  auto pipeline = std::make_unique<ChannelPipeline>(std::move(inputs), std::move(services));
  co_return co_await pipeline->run();
}

shell::Task<records::CaptureOutcome> run_capture_pipeline(CapturePipelineInputs inputs, CapturePipelineServices services) {
  // The executor may be served by several threads; the strand keeps the racing waits of one
  // channel from running at once.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, run_capture_pipeline_here(std::move(inputs), std::move(services)),
                                           boost::asio::use_awaitable);
}

CapturePipelineRunner capture_pipeline_runner(CapturePipelineServices services) {
  // The services are copied for each call, so one runner can serve several channels.
  return [services = std::move(services)](CapturePipelineInputs inputs) { return run_capture_pipeline(std::move(inputs), services); };
}

CapturePipelineServices system_capture_pipeline_services(shell::App& app) {
  CapturePipelineServices services;
  // If the app manages no starter, start_session stays empty and the pipelines run without a
  // session.
  if (auto starter = app.try_state<SttSessionStarter>()) services.start_session = starter->start;
  return services;
}

}  // namespace briva::meeting
