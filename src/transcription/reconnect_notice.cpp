/*
 * Turns a channel's reconnecting or recovered signal into a change of the shared capture status.
 * One bit per channel records who is reconnecting, and only a changed bit gives a status to send.
 * emit_stt_reconnect_notice makes the change under the state lock and sends the copy afterwards.
 */
#include "transcription/reconnect_notice.hpp"

#include "logging/log.hpp"

namespace briva::transcription {

namespace {
constexpr std::string_view kReconnectingCode = "stt_reconnecting";
constexpr std::string_view kCaptureEventTarget = "briva_assistant_lib::commands";
}  // namespace

std::optional<records::CaptureStatus> apply_stt_reconnect_notice(records::AppStateInner& inner, SttChannel channel,
                                                                 bool reconnecting) {
  if (inner.capture_stopped || !inner.capture_status.running) return std::nullopt;
  const auto bit = channel_bit(channel);
  auto& status = inner.capture_status;
  if (reconnecting) {
    if ((inner.reconnecting_channels & bit) != 0) return std::nullopt;
    inner.reconnecting_channels |= bit;
    // Another issue already shown is not overwritten; the bit is still set and the status still
    // returned.
    if (!status.issue_code || *status.issue_code == kReconnectingCode) {
      status.error = std::string(kReconnectingText);
      status.issue_code = std::string(kReconnectingCode);
    }
    log::warn(kCaptureEventTarget, "capture_event stt_reconnecting", {{"speaker", std::string(channel_letter(channel))}});
  } else {
    if ((inner.reconnecting_channels & bit) == 0) return std::nullopt;
    inner.reconnecting_channels &= static_cast<records::ChannelMask>(~bit);
    // With two channels reconnecting, the first to recover only clears its bit and the notice
    // stays until the second does. An issue with another code is left alone.
    if (inner.reconnecting_channels == 0 && status.issue_code == kReconnectingCode) {
      status.error.reset();
      status.issue_code.reset();
    }
    log::info(kCaptureEventTarget, "capture_event stt_recovered", {{"speaker", std::string(channel_letter(channel))}});
  }
  return status;
}

void emit_stt_reconnect_notice(records::AppState& state, shell::App& app, SttChannel channel, bool reconnecting) {
  std::optional<records::CaptureStatus> status;
  {
    // The lock ends with this block, so the emit below works on a copy without holding it.
    auto locked = state.lock();
    status = apply_stt_reconnect_notice(*locked, channel, reconnecting);
  }
  if (status) records::emit_capture_status(app, *status);
}

}  // namespace briva::transcription
