#pragma once
// The capture status tells the user while a channel's transcript stream is
// reconnecting, and takes the notice away once every channel is back.
#include <optional>

#include "platform/shell/app.hpp"
#include "records/app_state.hpp"
#include "transcription/stt_channel.hpp"

namespace briva::transcription {

inline constexpr std::string_view kReconnectingText =
    "Восстанавливаем транскрипт. Запись продолжается, сохраненный текст в безопасности.";

// Under the lock: sets or clears the channel's bit in reconnecting_channels
// and the "stt_reconnecting" notice; the status to send when the bit
// changed, none otherwise (also for a stopped or not running capture).
std::optional<records::CaptureStatus> apply_stt_reconnect_notice(records::AppStateInner& inner, SttChannel channel,
                                                                 bool reconnecting);

// The above, then "capture-status" after the lock is released.
void emit_stt_reconnect_notice(records::AppState& state, shell::App& app, SttChannel channel, bool reconnecting);

}  // namespace briva::transcription
