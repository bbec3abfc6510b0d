/*
 * Turns parsed relay frames into transcript delta payloads and pending-tail updates, and builds
 * the binary audio messages that travel the other way. Frames enter through
 * handle_provider_message, which branches on the frame's type, updates the caller's TailState,
 * emits a delta through the context's sink and returns an outcome; outcome_end_reason then maps
 * that outcome to an end reason. Nothing here keeps state between calls, so the caller must pass
 * the same TailState for each frame of a stream, in arrival order. Counters are type-checked while
 * being read, so a missing or mistyped one becomes 0 instead of throwing.
 */
#include "transcription/relay_frames.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <limits>
#include <memory>
#include <stdexcept>

#include "logging/log.hpp"
#include "transcription/end_reasons.hpp"
#include "transcription/frame_fields.hpp"

namespace briva::transcription {

namespace {

// The view points into the string inside `frame` and is valid only while that frame lives
// unchanged. A missing or non-string type gives nullopt, which equals no literal, so such a frame
// matches none of the type branches.
std::optional<std::string_view> type_of(const nlohmann::json& frame) {
  const auto* type = member(frame, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string_view(type->get_ref<const std::string&>());
}

// A non-empty string text, if the token has one.
std::optional<std::string_view> token_text(const nlohmann::json& token) {
  const auto* text = member(token, "text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) return std::nullopt;
  return std::string_view(text->get_ref<const std::string&>());
}

// These markers arrive as tokens between the words. They are kept out of the fingerprint and the
// open-tail test, since they carry control and not spoken text.
bool is_marker(std::string_view text) { return text == "<fin>" || text == "<end>"; }

// An absent key and an explicit null look the same in the payload; a present value keeps its JSON
// type.
nlohmann::json relay_frames_copy_or_null(const nlohmann::json& frame, const char* key) {
  const auto* value = member(frame, key);
  return value == nullptr ? nlohmann::json(nullptr) : *value;
}

// A negative number, a fraction such as 12.0 or a numeric string counts as 0.
std::uint64_t unsigned_or_zero(const nlohmann::json& frame, const char* key) {
  const auto* value = member(frame, key);
  return value != nullptr && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// The base of the three payloads. The empty token array and the zero counters are defaults that
// only token_delta replaces, so consumers find the same keys in each kind of delta.
nlohmann::json common_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq) {
  nlohmann::json delta = nlohmann::json::object();
  delta["channel"] = channel_letter(channel);
  delta["session_seq"] = session_seq;
  delta["tokens"] = nlohmann::json::array();
  delta["timeline"] = relay_frames_copy_or_null(frame, "timeline");
  delta["stream_id"] = relay_frames_copy_or_null(frame, "stream_id");
  delta["message_seq"] = relay_frames_copy_or_null(frame, "message_seq");
  delta["final_audio_proc_ms"] = 0;
  delta["total_audio_proc_ms"] = 0;
  return delta;
}

// Both the pointer and the function behind it may be empty, and calling an empty std::function
// would throw.
void emit(const ProviderFrameContext& context, const nlohmann::json& payload) {
  if (context.emit != nullptr && *context.emit) (*context.emit)(kTranscriptDeltaEvent, payload);
}

}  // namespace

std::uint64_t capture_offset_ms(const CaptureOrigin& origin, Instant captured_at) {
  std::uint64_t since = 0;
  // A negative difference cast to unsigned would become a huge offset, so it is never computed.
  if (captured_at > origin.capture_started_at)
    since = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(captured_at - origin.capture_started_at).count());
  const std::uint64_t sum = origin.recording_offset_ms + since;
  // Unsigned addition wraps, and a wrapped sum is smaller than either addend. An offset of max - 5
  // plus 10 ms wraps to 4, which is below the offset, so max is returned.
  return sum < origin.recording_offset_ms ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::vector<std::uint8_t> build_audio_message(const audio::PcmFrame& frame, const std::optional<CaptureOrigin>& origin) {
  std::vector<std::uint8_t> message;
  message.reserve(frame.pcm.size() + (origin ? 8 : 0));
  if (origin) {
    std::uint64_t offset = capture_offset_ms(*origin, frame.captured_at);
    // Low byte first whatever the host's byte order: an offset of 258 gives 02 01 and then six
    // zero bytes.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  }
  message.insert(message.end(), frame.pcm.begin(), frame.pcm.end());
  return message;
}

std::optional<CaptureOrigin> capture_timeline_origin(bool timeline_declared, records::AppState& state) {
  if (!timeline_declared) return std::nullopt;
  // The lock is held until the return, so the start instant and the offset are read as one pair
  // and cannot come from two different states.
  auto locked = state.lock();
  if (!locked->capture_started_at) return std::nullopt;
  return CaptureOrigin{*locked->capture_started_at, locked->recording_offset_ms};
}

bool relay_close_is_retryable(std::uint16_t code, std::string_view reason) {
  if (code == 1002 || code == 1003) return false;
  // The reason is compared exactly: a 1008 with an empty reason or other wording is not retried.
  if (code == 1008) return reason == "stt channel already active";
  return true;
}

// Three answers: nullopt tells the caller to keep its previous flag, false says that this frame
// holds no open word, true that it does.
std::optional<bool> frame_tail_open(const nlohmann::json& frame) {
  if (type_of(frame) != "soniox") return std::nullopt;
  const auto* tokens = member(frame, "tokens");
  if (tokens == nullptr || !tokens->is_array()) return false;
  for (const auto& token : *tokens) {
    auto text = token_text(token);
    if (!text || is_marker(*text)) continue;
    const auto* final_flag = member(token, "is_final");
    // A missing or non-boolean `is_final` counts as not final, so the word keeps the tail open.
    if (!(final_flag != nullptr && final_flag->is_boolean() && final_flag->get<bool>())) return true;
  }
  return false;
}

bool frame_keeps_capture_timeline(const nlohmann::json& frame) {
  if (type_of(frame) != "soniox") return true;
  const auto* timeline = member(frame, "timeline");
  const auto* stream_id = member(frame, "stream_id");
  return is_text(timeline, "capture-v2") && stream_id != nullptr && stream_id->is_string() && member(frame, "content_cleared_at") != nullptr;
}

// Throws std::runtime_error when the algorithm is unavailable or a step fails, so tail_fingerprint
// and handle_provider_message can throw too.
std::vector<std::uint8_t> siphash(const unsigned char key[16], std::string_view data, int c_rounds, int d_rounds,
                                  std::size_t size) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr), &EVP_MAC_free);
  if (!mac) throw std::runtime_error("SipHash unavailable");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  // OSSL_PARAM entries hold the addresses of these locals, not their values, so the variables must
  // outlive the calls that read them.
  unsigned int c = static_cast<unsigned int>(c_rounds);
  unsigned int d = static_cast<unsigned int>(d_rounds);
  std::size_t out_size = size;
  // The size goes in first: it decides how the key is set up.
  OSSL_PARAM size_params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size), OSSL_PARAM_construct_end()};
  OSSL_PARAM round_params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  // The order matters: output size, then key and rounds, then data. The short-circuit stops at the
  // first failure, and the null context is tested before anything uses it.
  if (!context || EVP_MAC_CTX_set_params(context.get(), size_params) != 1 ||
      EVP_MAC_init(context.get(), key, 16, round_params) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("SipHash failed");
  std::vector<std::uint8_t> out(size);
  std::size_t written = 0;
  // The written length is checked as well, since a shorter digest would leave zero bytes at the
  // end of `out`.
  if (EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 || written != size)
    throw std::runtime_error("SipHash failed");
  return out;
}

// Only the text counts: a word that merely turns final leaves the value unchanged. Tokens that are
// not an array hash like an empty list.
std::uint64_t tail_fingerprint(const nlohmann::json& tokens) {
  std::string input;
  if (tokens.is_array()) {
    for (const auto& token : tokens) {
      auto text = token_text(token);
      if (!text || is_marker(*text)) continue;
      input.append(*text);
      // The separator keeps word boundaries in the hash; without it "ab", "c" and "a", "bc" would
      // give the same input.
      input.push_back('\x1f');
    }
  }
  static constexpr unsigned char kZeroKey[16] = {};
  auto digest = siphash(kZeroKey, input, 1, 3, 8);
  std::uint64_t value = 0;
  // Reads the digest as little-endian: byte 7 goes in first and ends up highest, so the bytes 01
  // 00 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return value;
}

nlohmann::json token_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq, std::int64_t unix_ms) {
  auto delta = common_delta(frame, channel, session_seq);
  // Copied as it is, markers included and whatever its type; without the key the empty array
  // stays.
  if (const auto* tokens = member(frame, "tokens")) delta["tokens"] = *tokens;
  delta["final_audio_proc_ms"] = unsigned_or_zero(frame, "final_audio_proc_ms");
  delta["total_audio_proc_ms"] = unsigned_or_zero(frame, "total_audio_proc_ms");
  delta["client_emit_unix_ms"] = unix_ms;
  return delta;
}

// The audio counters stay 0 even when the frame carries totals.
nlohmann::json finished_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq) {
  auto delta = common_delta(frame, channel, session_seq);
  delta["finished"] = true;
  return delta;
}

nlohmann::json error_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq) {
  auto delta = common_delta(frame, channel, session_seq);
  delta["error_code"] = unsigned_or_zero(frame, "error_code");
  const auto* message = member(frame, "error_message");
  delta["error_message"] = message != nullptr && message->is_string() ? *message : nlohmann::json("");
  delta["error_type"] = relay_frames_copy_or_null(frame, "error_type");
  delta["request_id"] = relay_frames_copy_or_null(frame, "request_id");
  return delta;
}

// A recognised `error_type` wins over the code: "invalid_request" with code 503 is terminal. An
// unrecognised type falls through to the code, so there 503 is retryable.
ProviderFrameOutcome classify_provider_error(const nlohmann::json& frame) {
  const auto* type = member(frame, "error_type");
  if (type != nullptr && type->is_string()) {
    const auto& text = type->get_ref<const std::string&>();
    for (std::string_view retry : {"limit_exceeded", "internal_error", "service_unavailable", "max_audio_duration_reached"})
      if (text == retry) return ProviderFrameOutcome::RetryableError;
    for (std::string_view terminal :
         {"unauthenticated", "invalid_request", "model_not_available", "project_budget_exhausted", "organization_balance_exhausted"})
      if (text == terminal) return ProviderFrameOutcome::TerminalError;
  }
  const auto* code = member(frame, "error_code");
  if (code != nullptr && code->is_number_unsigned()) {
    switch (code->get<std::uint64_t>()) {
      case 408: case 413: case 429: case 500: case 502: case 503: case 504:
        return ProviderFrameOutcome::RetryableError;
      default:
        break;
    }
  }
  return ProviderFrameOutcome::TerminalError;
}

ProviderFrameOutcome handle_provider_message(const nlohmann::json& frame, const ProviderFrameContext& context, TailState& tail) {
  const auto type = type_of(frame);
  const std::string speaker(channel_letter(context.channel));
  if (type == "soniox") {
    const auto* present = member(frame, "tokens");
    const nlohmann::json tokens = present != nullptr ? *present : nlohmann::json::array();
    const auto fingerprint = tail_fingerprint(tokens);
    // The first frame finds no stored fingerprint and so always counts as a change. A repeat of
    // the same words leaves tail_changed_at alone, which is how housekeeping measures how long the
    // tokens have stalled.
    if (tail.tail_fingerprint != fingerprint) {
      tail.tail_fingerprint = fingerprint;
      tail.tail_changed_at = context.now;
    }
    if (tokens.is_array()) {
      // Tokens apply in order, so "hi", "<end>" leaves nothing pending while "<end>", "hi" leaves
      // a pending tail. Words marked final count as pending too; only a marker clears them.
      for (const auto& token : tokens) {
        auto text = token_text(token);
        if (!text) continue;
        // Only "<fin>" clears finalize_in_flight. After "<end>" alone a finalize still counts as
        // unanswered and blocks another one.
        if (*text == "<fin>") {
          tail.finalize_in_flight = false;
          tail.tail_pending = false;
          tail.tail_since.reset();
          tail.tail_warned = false;
        } else if (*text == "<end>") {
          tail.tail_pending = false;
          tail.tail_since.reset();
          tail.tail_warned = false;
        } else {
          tail.tail_pending = true;
          // Keeps the time of the first word since the last marker, so later words do not restart
          // the stuck-tail timer.
          if (!tail.tail_since) tail.tail_since = context.now;
        }
      }
    }
    emit(context, token_delta(frame, context.channel, context.session_seq, context.unix_ms));
    return ProviderFrameOutcome::Continue;
  }
  if (type == "finished") {
    emit(context, finished_delta(frame, context.channel, context.session_seq));
    return ProviderFrameOutcome::Finished;
  }
  if (type == "error") {
    log::warn(kSessionLogTarget, "tone-shadow soniox error", {{"speaker", speaker}, {"error_code", unsigned_or_zero(frame, "error_code")}});
    emit(context, error_delta(frame, context.channel, context.session_seq));
    return classify_provider_error(frame);
  }
  if (type == "persist_error") {
    // No delta is emitted here; the failure shows only in the log and the outcome.
    log::error(kSessionLogTarget, "tone-shadow transcript persistence failed", {{"speaker", speaker}});
    return ProviderFrameOutcome::PersistError;
  }
  // Unknown and missing types are ignored and leave the stream open.
  return ProviderFrameOutcome::Continue;
}

std::optional<std::string_view> outcome_end_reason(ProviderFrameOutcome outcome) {
  switch (outcome) {
    case ProviderFrameOutcome::Continue: return std::nullopt;
    case ProviderFrameOutcome::Finished: return end_reason::kFinished;
    case ProviderFrameOutcome::RetryableError: return end_reason::kSonioxError;
    case ProviderFrameOutcome::TerminalError: return end_reason::kTerminalSonioxError;
    case ProviderFrameOutcome::PersistError: return end_reason::kPersistError;
  }
  return std::nullopt;
}

std::int64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace briva::transcription
