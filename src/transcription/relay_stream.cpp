/*
 * Holds the decisions of one connected relay stream: each incoming frame, sent audio frame and
 * timer tick goes in with the current time, and a step, an action or an end reason comes out. The
 * caller does the sending. It passes audio to take_frame, sends the message and reports to
 * frame_sent; accepted_ms_ grows at the first call and sent_ms_ at the second, while processed_ms_
 * follows the relay's totals. Relay frames update the tail state, from which housekeeping decides
 * on idling and on a failsafe finalize. The startup record, stall flags and backoff live in the
 * shared SessionProgress, not in the stream.
 */
#include "transcription/relay_stream.hpp"

#include <algorithm>
#include <limits>

#include "logging/log.hpp"
#include "transcription/audio_buffer.hpp"
#include "transcription/attempt_receipts.hpp"
#include "transcription/frame_fields.hpp"
#include "transcription/timeline_journal.hpp"

namespace briva::transcription {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 32 bytes make one millisecond and a remainder is dropped: 640 and 650 bytes both give 20.
std::uint64_t pcm_ms(const audio::PcmFrame& frame) { return frame.pcm.size() / 32; }

// Negative spans become 0, since the cast would otherwise turn them into huge numbers.
std::uint64_t whole_ms(std::chrono::nanoseconds span) {
  return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(span).count());
}
std::int64_t whole_seconds(std::chrono::nanoseconds span) { return duration_cast<seconds>(span).count(); }

bool any_nonzero(const std::vector<std::uint8_t>& pcm) {
  return std::any_of(pcm.begin(), pcm.end(), [](std::uint8_t byte) { return byte != 0; });
}

// Skips missed ticks but keeps the rhythm: next 10, period 5 and now 21 give 25, so a late caller
// gets one tick and not a burst. The period must be above zero or the loop would not end.
Instant advance_ticker(Instant next, std::chrono::nanoseconds period, Instant now) {
  while (next <= now) next += period;
  return next;
}

}  // namespace

// The frame's own verdict wins when it has one; the level decides only without it, and a level
// equal to the peak counts as voiced.
bool frame_is_voiced(const audio::PcmFrame& frame, std::int16_t resume_peak) {
  return frame.voiced ? *frame.voiced : frame.level >= resume_peak;
}

RelayStream::RelayStream(StreamSetup setup, SessionProgress& session, StreamDeps deps)
    : setup_(std::move(setup)), session_(session), deps_(std::move(deps)) {
  const Instant at = setup_.connected_at;
  // The silence and token-change clocks start at the connection, so a stream that never hears a
  // voice still gets the full idle limit.
  tail_.tail_changed_at = at;
  last_voice_at_ = at;
  // Backdated beyond the 1.5 s finalize gap and the latency log interval, so neither holds back
  // the first finalize or the first log line.
  last_finalize_at_ = at - seconds(10);
  latency_logged_at_ = at - seconds(5);
  next_keepalive_ = at + kKeepalivePeriod;
  next_housekeeping_ = at + kHousekeepingPeriod;
  next_stall_check_ = at + kStallCheckPeriod;
}

// Counts from the session's start, not this connection's, so time spent on earlier connections is
// included.
std::uint64_t RelayStream::since_start_ms(Instant now) const { return whole_ms(now - session_.started_at); }

RelayStep RelayStream::handle_relay_frame(const net::WsIncoming& incoming, Instant now) {
  using Kind = net::WsIncoming::Kind;
  switch (incoming.kind) {
    case Kind::Failed:
      log::warn(kSessionLogTarget, "tone-shadow recv error", {{"speaker", speaker()}, {"error", incoming.data}});
      return RelayStep::end(end_reason::kRecvErr);
    case Kind::Ended:
      return RelayStep::end(end_reason::kServerClose);
    case Kind::Closed:
      // A 1008 saying "stt channel already active" ends as a server close; any other 1008, a 1002
      // or a 1003 ends as an authorization error.
      if (incoming.close_code == 0 || relay_close_is_retryable(incoming.close_code, incoming.close_reason))
        return RelayStep::end(end_reason::kServerClose);
      return RelayStep::end(end_reason::kAuthorizationError);
    case Kind::Binary:
      return RelayStep::go_on();
    case Kind::Text:
      break;
  }
  nlohmann::json frame = parse_relay_json(incoming.data);
  if (frame.is_discarded()) {
    log::warn(kSessionLogTarget, "tone-shadow relay sent malformed JSON", {{"speaker", speaker()}, {"error", "invalid JSON"}});
    // The unreadable message may have been a result, so the timeline no longer counts as complete.
    // The methods here only clear this flag and never set it again.
    setup_.timeline_frames_intact = false;
    return RelayStep::go_on();
  }
  const bool object = frame.is_object();
  const std::string type = object && frame.contains("type") && frame["type"].is_string() ? frame["type"].get<std::string>() : "";

  if (type == "finished" || type == "soniox") {
    auto total = frame.find("total_audio_proc_ms");
    // The maximum keeps progress from moving backwards when a later frame reports a smaller total.
    if (total != frame.end() && total->is_number_unsigned()) processed_ms_ = std::max(processed_ms_, total->get<std::uint64_t>());
    answer_watermark_waiters();
  }
  if (!session_.tokens_seen && object) {
    auto tokens = frame.find("tokens");
    // An empty token list does not count as a first answer; the startup phase lasts until a frame
    // brings at least one token.
    if (tokens != frame.end() && tokens->is_array() && !tokens->empty()) {
      session_.first_tokens_seen();
      if (deps_.reconnect_notice) deps_.reconnect_notice(false);
      // The relay's total can exceed what was counted as sent, and the unsigned difference would
      // wrap: 500 sent and 620 processed give 0.
      const std::uint64_t backlog = sent_ms_ > processed_ms_ ? sent_ms_ - processed_ms_ : 0;
      log::info(kSessionLogTarget, "stt_phase first_provider_token",
                {{"speaker", speaker()}, {"since_capture_ms", since_start_ms(now)}, {"audio_backlog_ms", backlog}});
    }
  }
  if (!frame_keeps_capture_timeline(frame)) setup_.timeline_frames_intact = false;
  // Comes before the tail update and the emit, so a frame the journal step rejects changes no tail
  // state and reaches no window.
  if (auto journalled = parse_timeline_frame(deps_.journal, setup_.channel, frame); !journalled)
    return RelayStep::fail(journalled.error());
  if (type == "error") {
    const std::optional<std::string> expected =
        setup_.receipts_enabled ? std::optional<std::string>(setup_.attempt_id) : std::nullopt;
    // Recorded before the outcome is handled, because an error frame ends the stream below.
    receipt_verdict_ = parse_attempt_receipt(frame, expected) ? ReceiptVerdict::Persisted : ReceiptVerdict::NotPersisted;
  }
  // Frames of other types give no answer and leave the flag as it was.
  if (auto open = frame_tail_open(frame)) tail_open_ = *open;
  ProviderFrameContext context{setup_.channel, setup_.session_seq, now, deps_.unix_ms ? deps_.unix_ms() : unix_now_ms(), &deps_.emit};
  const auto outcome = handle_provider_message(frame, context, tail_);
  // A result shows that the connection works, so the next reconnect starts again from the shortest
  // wait.
  if (type == "soniox") session_.backoff = kInitialBackoff;
  if (auto reason = outcome_end_reason(outcome)) return RelayStep::end(*reason);
  return RelayStep::go_on();
}

void RelayStream::answer_watermark_waiters() {
  // sent_ms_ never shrinks, so the queue is sorted by threshold and checking the front is enough.
  // With waiters at 400 and 900, progress of 500 answers only the first.
  while (!watermark_waiters_.empty() && watermark_waiters_.front().first <= processed_ms_) {
    watermark_waiters_.front().second.send(std::monostate{});
    watermark_waiters_.pop_front();
  }
}

void RelayStream::watermark(audio::SttWatermark watermark) {
  // The waiter is tied to the audio sent so far: at 900 sent and 700 processed it waits for 900,
  // and later audio does not delay it.
  if (processed_ms_ < sent_ms_) {
    watermark_waiters_.emplace_back(sent_ms_, std::move(watermark.ack));
    return;
  }
  watermark.ack.send(std::monostate{});
}

std::optional<std::vector<std::uint8_t>> RelayStream::take_frame(const audio::PcmFrame& frame, Instant now,
                                                                 const std::optional<CaptureOrigin>& origin) {
  // An empty frame gives no message and touches no counter or voice clock.
  if (frame.pcm.empty()) return std::nullopt;
  if (frame_is_voiced(frame, setup_.resume_peak)) {
    last_voice_at_ = now;
    if (!session_.first_voiced_logged) {
      session_.first_voiced_logged = true;
      log::info(kSessionLogTarget, "stt_phase first_voiced_pcm", {{"speaker", speaker()}, {"since_capture_ms", since_start_ms(now)}});
    }
  }
  // Counted before the send, so frame_sent can tell whether a "finished" left accepted audio
  // unprocessed.
  accepted_ms_ = saturating_add(accepted_ms_, pcm_ms(frame));
  return build_audio_message(frame, origin);
}

std::optional<std::string> RelayStream::frame_sent(const audio::PcmFrame& frame, const SendOutcome& outcome, Instant now,
                                                   std::size_t queue_depth) {
  // A failed send leaves sent_ms_, the startup record and the latency log untouched. If a relay
  // frame had already ended the stream, override_end_reason combines both reasons.
  if (!outcome.sent) {
    if (!outcome.frame_reason) {
      log::warn(kSessionLogTarget, "tone-shadow send failed", {{"speaker", speaker()}, {"error", outcome.sent.error()}});
      return std::string(end_reason::kSendErr);
    }
    log::warn(kSessionLogTarget, "tone-shadow send failed after terminal frame", {{"speaker", speaker()}, {"error", outcome.sent.error()}});
    return override_end_reason(*outcome.frame_reason, end_reason::kSendErr);
  }
  sent_ms_ = saturating_add(sent_ms_, pcm_ms(frame));
  // Marks the position after the last frame with any non-zero byte. If such a frame brings
  // sent_ms_ to 120 and an all-zero 20 ms frame follows, sent_ms_ is 140 and this stays 120.
  if (any_nonzero(frame.pcm)) voice_sent_ms_ = sent_ms_;
  record_startup_frame(frame, now);
  const std::uint64_t pcm_to_provider = whole_ms(now - frame.captured_at);
  if (!session_.first_audio_logged) {
    session_.first_audio_logged = true;
    log::info(kSessionLogTarget, "stt_phase first_audio_sent",
              {{"speaker", speaker()}, {"pcm_to_provider_ms", pcm_to_provider}, {"since_capture_ms", since_start_ms(now)}});
  }
  // Seconds are truncated, so more than 4 means at least 5 full seconds: 4.9 s still waits.
  if (whole_seconds(now - latency_logged_at_) > 4) {
    log::info(kSessionLogTarget, "stt_latency pcm_to_provider",
              {{"speaker", speaker()},
               {"pcm_to_provider_ms", pcm_to_provider},
               {"queue_depth", static_cast<std::uint64_t>(queue_depth)},
               {"reconnect", setup_.session_seq > 0 ? setup_.session_seq - 1 : 0}});
    latency_logged_at_ = now;
  }
  if (outcome.frame_reason) {
    // "finished" with audio outstanding is not a clean finish: 1000 ms accepted and 980 processed
    // end as a receive error.
    if (*outcome.frame_reason == end_reason::kFinished && processed_ms_ < accepted_ms_) return std::string(end_reason::kRecvErr);
    return *outcome.frame_reason;
  }
  return std::nullopt;
}

void RelayStream::record_startup_frame(const audio::PcmFrame& frame, Instant now) {
  const std::uint64_t size = frame.pcm.size();
  // With 1280 bytes to skip, two 640-byte frames bring the count to 0 and the third is recorded.
  if (session_.replay_skip_bytes >= size) {
    // A replayed frame is already in the record.
    session_.replay_skip_bytes -= size;
    return;
  }
  // A frame larger than the remaining count ends the skipping and is treated as new as a whole.
  session_.replay_skip_bytes = 0;
  if (session_.tokens_seen) return;
  // The stall clock starts at the first voiced frame, since silence gives no reason to expect
  // tokens. Later frames do not move it.
  if (size <= kAudioBufferBytes && !session_.stall_since && frame_is_voiced(frame, setup_.resume_peak)) session_.stall_since = now;
  session_.startup_record.record(frame);
}

// Two stages. The first time the limit passes, the stream ends for a fresh connection; the second
// time, the stall is reported once and the stream goes on.
std::optional<std::string> RelayStream::stall_check(Instant now) {
  if (!session_.stall_since || now - *session_.stall_since < kInitialTokenStallLimit) return std::nullopt;
  const std::uint64_t buffered_ms = session_.startup_record.bytes / 32;
  if (!session_.stall_recovered) {
    session_.stall_recovered = true;
    // Restarting the clock gives the recovery a full limit of its own before the stall is
    // reported.
    session_.stall_since = now;
    session_.reconnect_notice = true;
    if (deps_.reconnect_notice) deps_.reconnect_notice(true);
    log::warn(kSessionLogTarget, "stt_initial_token_recovery", {{"speaker", speaker()}, {"buffered_ms", buffered_ms}});
    return std::string(end_reason::kInitialTokenStall);
  }
  if (!session_.stall_reported) {
    session_.stall_reported = true;
    if (deps_.reconnect_notice) deps_.reconnect_notice(true);
    log::error(kSessionLogTarget, "stt_initial_token_stalled", {{"speaker", speaker()}, {"buffered_ms", buffered_ms}});
  }
  return std::nullopt;
}

std::optional<Instant> RelayStream::pace(const audio::PcmFrame& frame, bool paced, Instant now) {
  if (!paced || frame.pcm.empty()) {
    // Forgets the old deadline, so the next paced run starts without a wait left over from this
    // one.
    pace_deadline_.reset();
    return std::nullopt;
  }
  // Half the playing time, which sends at up to twice real time: 640 bytes play for 20 ms and take
  // 10.
  const auto half_play = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frame.pcm.size()) / 64'000.0));
  // A late sender gets at most one frame of credit. For 640-byte frames at time 0 the deadlines
  // are 0, 10 and 20 ms; after a pause until 100 the next is 100, with no burst to catch up.
  Instant base = now - half_play;
  if (pace_deadline_ && *pace_deadline_ > base) base = *pace_deadline_;
  pace_deadline_ = base + half_play;
  return pace_deadline_;
}

bool RelayStream::begin_mute_finalize(Instant now) {
  // One finalize at a time: the mute and the failsafe share this flag. With a declared timeline
  // neither sends one.
  if (tail_.finalize_in_flight || setup_.timeline_declared) return false;
  tail_.finalize_in_flight = true;
  last_finalize_at_ = now;
  return true;
}

// No outcome means that no finalize was sent, so only the mute is logged. The failure paths leave
// finalize_in_flight set, but each returns an end reason, so the stream does not go on waiting.
std::optional<std::string> RelayStream::finalize_sent(const std::optional<SendOutcome>& outcome, bool failsafe) {
  if (!outcome) {
    log::info(kSessionLogTarget, "tone-shadow channel muted — audio suppressed, stream kept alive", {{"speaker", speaker()}});
    return std::nullopt;
  }
  if (outcome->frame_reason)
    return outcome->sent ? *outcome->frame_reason : override_end_reason(*outcome->frame_reason, end_reason::kSendErr);
  if (!outcome->sent) {
    log::warn(kSessionLogTarget, failsafe ? "tone-shadow failsafe finalize send failed" : "tone-shadow mute finalize send failed",
              {{"speaker", speaker()}, {"error", outcome->sent.error()}});
    return std::string(end_reason::kSendErr);
  }
  if (!failsafe)
    log::info(kSessionLogTarget, "tone-shadow channel muted — audio suppressed, stream kept alive", {{"speaker", speaker()}});
  return std::nullopt;
}

std::optional<std::string> RelayStream::ping_sent(const SendOutcome& outcome) {
  // A relay frame that ended the stream during the ping is reported even when the ping itself went
  // through.
  if (outcome.frame_reason)
    return outcome.sent ? *outcome.frame_reason : override_end_reason(*outcome.frame_reason, end_reason::kPingErr);
  if (!outcome.sent) {
    log::warn(kSessionLogTarget, "tone-shadow keepalive send failed", {{"speaker", speaker()}, {"error", outcome.sent.error()}});
    return std::string(end_reason::kPingErr);
  }
  return std::nullopt;
}

Housekeeping RelayStream::housekeeping(Instant now, bool audio_waiting) {
  const auto since_voice = now - last_voice_at_;
  const auto since_change = now - tail_.tail_changed_at;
  // Waiting audio may hold speech that has not yet reached last_voice_at_, so the idle test is
  // skipped.
  if (!audio_waiting) {
    const std::int64_t limit = setup_.channel == SttChannel::K ? 60 : 12;
    // An open tail delays the end until the tokens have also been still for the limit. With a
    // limit of 12, voice 15 s ago and a change 5 s ago, the stream stays.
    if (whole_seconds(since_voice) >= limit && (!tail_open_ || whole_seconds(since_change) >= limit)) {
      log::info(kSessionLogTarget, "stt channel idle; draining before sleep", {{"speaker", speaker()}});
      return {Housekeeping::Kind::End, std::string(end_reason::kChannelIdle)};
    }
  }
  const auto failsafe = std::chrono::duration_cast<std::chrono::nanoseconds>(setup_.failsafe);
  // Logs once per tail, as only a marker clears tail_warned. A failsafe of 4 s warns after more
  // than 12 s; a failsafe of zero turns off both this and the finalize below.
  if (!tail_.tail_warned && failsafe.count() != 0 && tail_.tail_pending && tail_.tail_since &&
      now - *tail_.tail_since > 3 * failsafe) {
    log::warn(kSessionLogTarget, "tone-shadow pending tail stuck — endpoint/failsafe не запечатали, наблюдаем",
              {{"speaker", speaker()},
               {"pending_ms", whole_ms(now - *tail_.tail_since)},
               {"tokens_stall_ms", whole_ms(since_change)},
               {"vad_silence_ms", whole_ms(since_voice)}});
    tail_.tail_warned = true;
  }
  // Both voice and tokens must have been quiet for the failsafe time, so a finalize does not cut
  // into speech or a moving result. The 1.5 s gap counts from the last finalize of either kind.
  if (!setup_.timeline_declared && failsafe.count() != 0 && tail_.tail_pending && !tail_.finalize_in_flight &&
      since_voice >= failsafe && since_change >= failsafe && now - last_finalize_at_ >= milliseconds(1'500)) {
    log::info(kSessionLogTarget, "tone-shadow failsafe finalize — pending tail, endpoint never fired",
              {{"speaker", speaker()}, {"silence_ms", whole_ms(since_voice)}, {"tokens_stall_ms", whole_ms(since_change)}});
    // Set before the caller sends, so the next housekeeping pass cannot request a second finalize
    // meanwhile.
    tail_.finalize_in_flight = true;
    last_finalize_at_ = now;
    return {Housekeeping::Kind::SendFinalize, {}};
  }
  return {};
}

// Taking a tick consumes it: true comes at most once per period, however often the caller asks.
bool RelayStream::take_keepalive_tick(Instant now) {
  if (now < next_keepalive_) return false;
  next_keepalive_ = advance_ticker(next_keepalive_, kKeepalivePeriod, now);
  return true;
}

bool RelayStream::take_stall_tick(Instant now) {
  if (now < next_stall_check_) return false;
  next_stall_check_ = advance_ticker(next_stall_check_, kStallCheckPeriod, now);
  return true;
}

// True only says that the tick is due; the caller then runs housekeeping itself.
bool RelayStream::take_housekeeping_tick(Instant now) {
  if (now < next_housekeeping_) return false;
  next_housekeeping_ = advance_ticker(next_housekeeping_, kHousekeepingPeriod, now);
  return true;
}

}  // namespace briva::transcription
