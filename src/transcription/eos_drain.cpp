/*
 * Ends a relay stream in order: sends the end-of-audio message, then reads frames until one
 * settles the outcome or the time window closes. drain_stream_eos owns the loop and the timer, and
 * hands each incoming message to an EosDrain, which answers with nothing to continue or with a
 * result to stop. While draining, frames still feed the journal, the stream's timeline state and
 * the transcript events. Whether text was seen is remembered across frames, because the closing
 * "finished" frame is judged against it.
 */
#include "transcription/eos_drain.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.hpp"
#include "transcription/attempt_receipts.hpp"
#include "transcription/frame_fields.hpp"
#include "transcription/timeline_journal.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace briva::transcription {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// A missing key becomes an explicit null, so the delta always carries the key.
nlohmann::json copy_or_null(const nlohmann::json& frame, const char* key) {
  const auto* value = member(frame, key);
  return value != nullptr ? *value : nlohmann::json(nullptr);
}

bool trimmed_empty(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// A token whose text is a word: not blank, not a marker.
bool holds_text(const nlohmann::json& frame) {
  const auto* tokens = member(frame, "tokens");
  if (tokens == nullptr || !tokens->is_array()) return false;
  for (const auto& token : *tokens) {
    const auto* text = member(token, "text");
    // A token without a string text is passed over, and the search goes on with the next one.
    if (text == nullptr || !text->is_string()) continue;
    const auto& value = text->get_ref<const std::string&>();
    // The markers are matched exactly, so one with a space around it would count as text.
    if (!trimmed_empty(value) && value != "<fin>" && value != "<end>") return true;
  }
  return false;
}

// The last field is false in both helpers; only the "error" branch of handle_frame fills it, from
// the receipt check.
DrainFailure transport(std::string message) { return {DrainFailure::Kind::Transport, std::move(message), false}; }
DrainFailure plain(std::string message) { return {DrainFailure::Kind::Plain, std::move(message), false}; }

}  // namespace

nlohmann::json drain_token_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq) {
  auto delta = token_delta(frame, channel, session_seq, 0);
  // Erased after the shared builder has run, so a drained delta has no such key whatever
  // token_delta wrote.
  delta.erase("client_emit_unix_ms");
  return delta;
}

nlohmann::json drain_terminal_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq, bool finished) {
  auto delta = finished ? finished_delta(frame, channel, session_seq) : error_delta(frame, channel, session_seq);
  // These assignments follow the builder and so override its values. `error_code` is forced to
  // null only for a finished stream; otherwise it stays as error_delta left it.
  delta["finished"] = finished;
  if (finished) delta["error_code"] = nullptr;
  delta["error_message"] = copy_or_null(frame, "error_message");
  delta["error_type"] = copy_or_null(frame, "error_type");
  delta["request_id"] = copy_or_null(frame, "request_id");
  return delta;
}

EosDrain::EosDrain(RelayStream& stream, std::optional<std::string> attempt_id)
    : stream_(stream), attempt_id_(std::move(attempt_id)) {}

std::string EosDrain::speaker() const { return std::string(channel_letter(stream_.setup().channel)); }

std::optional<DrainResult> EosDrain::handle(const net::WsIncoming& incoming) {
  using Kind = net::WsIncoming::Kind;
  // An empty return means keep draining. A Closed message does not settle the outcome: the loop
  // reads on until Ended, Failed, a deciding frame or the time limit.
  switch (incoming.kind) {
    case Kind::Ended: return DrainResult(transport(std::string(kDrainStreamEnded)));
    case Kind::Failed:
      log::debug(kSessionLogTarget, "drain: recv error during finalize", {{"speaker", speaker()}, {"error", incoming.data}});
      return DrainResult(transport("Soniox EOS receive failed: " + incoming.data));
    case Kind::Binary:
    case Kind::Closed: return std::nullopt;
    case Kind::Text: break;
  }
  nlohmann::json frame = parse_relay_json(incoming.data);
  if (frame.is_discarded()) {
    log::debug(kSessionLogTarget, "drain: bad JSON frame — skipping", {{"speaker", speaker()}, {"error", "invalid JSON"}});
    // What the unreadable frame held cannot be known, so the timeline is given up while the drain
    // itself continues.
    stream_.lose_timeline();
    return std::nullopt;
  }
  return handle_frame(frame);
}

std::optional<DrainResult> EosDrain::handle_frame(const nlohmann::json& frame) {
  const SttChannel channel = stream_.setup().channel;
  const std::uint64_t seq = stream_.setup().session_seq;
  const auto& emit = stream_.deps().emit;
  // The timeline and journal steps come before the type is looked at, so they also apply to frames
  // of unknown type. A journal failure ends the drain before anything from this frame is emitted.
  if (!frame_keeps_capture_timeline(frame)) stream_.lose_timeline();
  if (auto journalled = parse_timeline_frame(stream_.deps().journal, channel, frame); !journalled)
    return DrainResult(plain(journalled.error()));
  const auto* type = member(frame, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "soniox") {
    if (const auto* total = member(frame, "total_audio_proc_ms"); total != nullptr && total->is_number_unsigned())
      stream_.raise_processed(total->get<std::uint64_t>());
    // Set once and not reset here, so a single word in an earlier frame still counts when
    // "finished" arrives.
    if (holds_text(frame)) saw_text_ = true;
    if (emit) emit(kTranscriptDeltaEvent, drain_token_delta(frame, channel, seq));
    return std::nullopt;
  }
  if (kind == "finished") {
    // Without an attempt id, the text seen is the only evidence. With one, the receipt decides and
    // this first value is replaced.
    EosOutcome outcome = saw_text_ ? EosOutcome::WithResults : EosOutcome::Empty;
    if (attempt_id_) {
      const auto* receipt = member(frame, "attempt_receipt");
      auto valid = validate_attempt_receipt(receipt != nullptr ? *receipt : nlohmann::json(nullptr), *attempt_id_);
      if (!valid) return DrainResult(plain(valid.error()));
      // A receipt that reports nothing saved is refused if words arrived during the drain. The
      // reverse is accepted: saved tokens with no text seen here give WithResults, as the words
      // may have come before the drain.
      if (!*valid && saw_text_) return DrainResult(plain(std::string(kEmptyReceiptContradicted)));
      outcome = *valid ? EosOutcome::WithResults : EosOutcome::Empty;
    }
    // Emitted only after the receipt has passed, so a refused one produces no finished event.
    if (emit) emit(kTranscriptDeltaEvent, drain_terminal_delta(frame, channel, seq, true));
    return DrainResult(outcome);
  }
  if (kind == "error") {
    // Unlike "finished", the error event goes out before the receipt is judged. The failure then
    // records whether the frame proves that the transcript was saved.
    if (emit) emit(kTranscriptDeltaEvent, drain_terminal_delta(frame, channel, seq, false));
    const auto* code = member(frame, "error_code");
    log::debug(kSessionLogTarget, "drain: soniox error after persistence ACK",
               {{"speaker", speaker()}, {"error_code", code != nullptr && code->is_number_unsigned() ? code->get<std::uint64_t>() : 0}});
    return DrainResult(DrainFailure{DrainFailure::Kind::Service, std::string(kServiceFailureText), parse_attempt_receipt(frame, attempt_id_)});
  }
  if (kind == "persist_error") return DrainResult(plain(std::string(kDrainPersistenceFailed)));
  return std::nullopt;
}

DrainResult EosDrain::timed_out(std::string_view message) {
  log::warn(kSessionLogTarget, std::string(message), {{"speaker", speaker()}, {"drain_ms", std::uint64_t{30'000}}});
  // The caller's message goes to the log only; the returned failure has the same text for both
  // kinds of timeout.
  return transport(std::string(kDrainTimedOut));
}

shell::Task<Status> send_ws_with_timeout(RelayConnection& connection, RelayConnection::Outgoing kind, std::string text) {
  auto done = connection.start_send(kind, std::move(text), {});
  // The timer runs on the connection's strand and races the send that has just been started.
  boost::asio::steady_timer limit(connection.strand(), kRelaySendLimit);
  auto sent = done.async_wait();
  auto waited = limit.async_wait(boost::asio::use_awaitable);
  auto first = co_await (std::move(sent) || std::move(waited));
  // Index 1 means the timer finished first. The send may still be in progress then, so the
  // connection is aborted rather than left for further use.
  if (first.index() == 1) {
    connection.abort();
    co_return err("STT WebSocket send timed out");
  }
  auto status = std::move(std::get<0>(first));
  // There are two layers to test: an empty outer value means the send ended without reporting,
  // while the inner status carries the error of a send that was tried.
  if (!status) co_return err("STT WebSocket send failed: the send was dropped");
  if (!*status) co_return err("STT WebSocket send failed: " + status->error());
  co_return Status{};
}

shell::Task<DrainResult> drain_stream_eos(RelayConnection& connection, RelayStream& stream, std::optional<std::string> attempt_id,
                                          std::chrono::milliseconds window) {
  auto sending = send_ws_with_timeout(connection, RelayConnection::Outgoing::Text, std::string(kInputAudioEnd));
  auto sent = co_await std::move(sending);
  if (!sent) co_return DrainResult(transport("Soniox EOS send failed: " + sent.error()));
  EosDrain drain(stream, std::move(attempt_id));
  // Created after the send completes, so the window covers only the wait for frames; the send has
  // its own limit.
  boost::asio::steady_timer limit(connection.strand(), window);
  for (;;) {
    // With a message already queued, the race is skipped and the message is read at once.
    if (!connection.inbox().ready()) {
      auto message = connection.inbox().async_ready();
      auto waited = limit.async_wait(boost::asio::use_awaitable);
      auto first = co_await (std::move(message) || std::move(waited));
      if (first.index() == 1) co_return drain.timed_out("drain: timeout waiting for finished");
    }
    auto incoming = connection.inbox().try_recv();
    // An inbox that is ready but yields nothing is treated as the end of the stream, which handle
    // turns into a transport failure.
    auto result = drain.handle(incoming ? *incoming : net::WsIncoming{net::WsIncoming::Kind::Ended, {}, 0, {}});
    if (result) co_return std::move(*result);
    // The timer is awaited only when the inbox is empty, so a steady flow of frames could outlast
    // the window without this check. It comes after handle, so a frame that settles the outcome
    // wins even if it is read late.
    if (Clock::now() >= limit.expiry()) co_return drain.timed_out("drain: window elapsed before finished");
  }
}

}  // namespace briva::transcription
