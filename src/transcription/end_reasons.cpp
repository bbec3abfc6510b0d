/*
 * Classifies why a stream ended and computes how long to wait before the next try. Reasons are
 * compared as exact text, and the log receives a label from a fixed table in place of the reason
 * itself. The back-off functions are pure except for the random source passed in: next_backoff
 * grows the base value, and jittered_backoff derives the actual wait from it without changing it.
 * The environment helpers turn unusable text into the caller's default.
 */
#include "transcription/end_reasons.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <utility>

#include "base/env.hpp"
#include "base/utf8_text.hpp"
#include "logging/log.hpp"

namespace briva::transcription {

namespace {
// Both service errors share one label, and three reasons map to "unknown", the same as the
// fallback. Keep the array size equal to the number of rows: a spare row would be an empty pair
// and give an empty reason an empty label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kLabels{{
    {end_reason::kFinished, "provider_finished"},
    {end_reason::kSonioxError, "provider_error"},
    {end_reason::kTerminalSonioxError, "provider_error"},
    {end_reason::kPersistError, "unknown"},
    {end_reason::kRecvErr, "receive_error"},
    {end_reason::kServerClose, "server_close"},
    {end_reason::kAuthorizationError, "unknown"},
    {end_reason::kSendErr, "send_error"},
    {end_reason::kPingErr, "ping_error"},
    {end_reason::kChannelIdle, "idle_wake"},
    {end_reason::kInitialTokenStall, "initial_token_stall"},
    {end_reason::kPipelineClosed, "unknown"},
    {end_reason::kConnectError, "connect_error"},
    {end_reason::kConnectTimeout, "connect_timeout"},
    {end_reason::kReadyTimeout, "ready_timeout"},
}};
// Caps the logged time at twelve digits.
constexpr std::uint64_t kMaxLoggedElapsedMs = 999'999'999'999;
}  // namespace

std::string_view failure_reason_label(std::string_view reason) {
  for (const auto& [text, label] : kLabels)
    if (text == reason) return label;
  return "unknown";
}

void log_failure_reason(SttChannel channel, std::string_view reason) {
  log::info(kSessionLogTarget, "stt_recovery reason=" + std::string(failure_reason_label(reason)),
            {{"speaker", std::string(channel_letter(channel))}});
}

bool is_transport_failure(std::string_view reason) {
  return reason == end_reason::kSendErr || reason == end_reason::kRecvErr || reason == end_reason::kPingErr ||
         reason == end_reason::kServerClose || reason == end_reason::kSonioxError;
}

std::string override_end_reason(std::string_view recorded, std::string_view later) {
  // "finished" followed by "ping-err" gives "ping-err", but "persist-error" followed by "send-err"
  // stays "persist-error".
  if (recorded == end_reason::kFinished || is_transport_failure(recorded)) return std::string(later);
  return std::string(recorded);
}

void log_recovery_phase(SttChannel channel, std::string_view phase, std::chrono::nanoseconds elapsed) {
  // A negative duration is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned number.
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  log::info(kSessionLogTarget,
            "stt_recovery_phase phase=" + std::string(phase) + " elapsed_ms=" + std::to_string(std::min(ms, kMaxLoggedElapsedMs)),
            {{"speaker", std::string(channel_letter(channel))}});
}

std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff) {
  // Starting from 500 ms the steps are 1, 2, 4 and 8 s, then 15 s, since 16 s is over the cap.
  return std::min<std::chrono::nanoseconds>(backoff * 2, kMaxBackoff);
}

UnitRandom thread_unit_random() {
  return [] {
    // Each thread seeds its own generator once, so calls need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The shift leaves 52 bits, which a double holds exactly. The largest result is 1 - 2^-52, so
    // 1 is never reached.
    return static_cast<double>(generator() >> 12) / static_cast<double>(std::uint64_t{1} << 52);
  };
}

std::chrono::nanoseconds jittered_backoff(std::chrono::nanoseconds backoff, const UnitRandom& random) {
  // The cap comes before the jitter: a base of 20 s counts as 15 s and gives a wait from 7.5 s to
  // just under 15 s.
  const auto capped = std::min<std::chrono::nanoseconds>(backoff, kMaxBackoff);
  const double factor = 0.5 + 0.5 * random();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(capped.count()) * factor));
}

std::optional<std::uint64_t> parse_env_u64(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::string_view digits = trimmed;
  // from_chars accepts no plus sign, so one is removed here; "++5" still fails on the second.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first other character, so "12ms" would read as 12 without the check on
  // `end`.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint64_t env_u64_or(std::string_view name, std::uint64_t fallback) {
  auto raw = env::get(name);
  if (!raw || !is_valid_utf8(*raw)) return fallback;
  return parse_env_u64(*raw).value_or(fallback);
}

}  // namespace briva::transcription
