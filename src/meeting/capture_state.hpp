#pragma once
// The capture fields of AppState and the rules every capture change follows:
// the generation rule (work for a superseded capture changes nothing, the
// first stop's cause wins), the fixed issue codes with their texts and the
// final status of a stop. Callers hold the AppState lock around each of the
// functions taking an AppStateInner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/oneshot.hpp"
#include "logging/log.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

// Every value issue_code can take.
namespace issue_code {
inline constexpr std::string_view kSttReconnecting = "stt_reconnecting";
inline constexpr std::string_view kSttServiceUnavailable = "stt_service_unavailable";
inline constexpr std::string_view kSttPersistenceFailed = "stt_persistence_failed";
inline constexpr std::string_view kAudioOverflow = "audio_overflow";
inline constexpr std::string_view kMicDisconnected = "mic_disconnected";
inline constexpr std::string_view kLoopbackDisconnected = "loopback_disconnected";
inline constexpr std::string_view kLoopbackUnavailable = "loopback_unavailable";
inline constexpr std::string_view kDurationLimit = "duration_limit";
// Only logged when the last reconnecting channel recovers, never stored.
inline constexpr std::string_view kSttRecovered = "stt_recovered";
}  // namespace issue_code

// The user-facing text of each issue.
namespace issue_text {
inline constexpr std::string_view kMicLost = "Микрофон отключен. Встреча остановлена для восстановления звука.";
inline constexpr std::string_view kLoopbackUnavailable =
    "Системный звук недоступен. Выберите устройство и повторите проверку.";
inline constexpr std::string_view kLoopbackLost = "Системный звук отключен. Встреча остановлена для восстановления звука.";
inline constexpr std::string_view kAudioOverflow =
    "Транскрипт не успевает обрабатывать звук. Последний фрагмент мог не сохраниться; запись остановлена.";
inline constexpr std::string_view kSttReconnecting =
    "Восстанавливаем транскрипт. Запись продолжается, сохраненный текст в безопасности.";
inline constexpr std::string_view kSttServiceUnavailable = "Произошла ошибка. Распознавание приостановлено. Попробуйте ещё раз.";
inline constexpr std::string_view kPersistenceFailed = "Не удалось сохранить последние реплики. Встреча не завершена.";
inline constexpr std::string_view kTranscriptStopped =
    "Транскрипт остановился. Перезапустите запись, чтобы не потерять разговор.";
// "микрофон не запустился: {device error}".
std::string mic_start_failed(std::string_view device_error);
// The cap in whole minutes, rounded down.
std::string duration_limit(std::uint64_t cap_seconds);
}  // namespace issue_text

// Logs "capture_event {code}" under the commands target; each site picks the level.
void log_capture_event(log::Level level, std::string_view code);

// A start that passed its checks: raises the generation and, in the same
// locked section, clears what the previous capture left; returns it.
std::uint64_t begin_capture_generation(records::AppStateInner& state);

// Marks a stop (or a start's settling) under way: sets capture_busy, notes
// the bound meeting for this capture when none is noted; returns the
// generation the following work carries.
std::uint64_t begin_capture_stop(records::AppStateInner& state);

// The bound meeting whose audio the generation carried, while both are current.
std::optional<std::string> capture_meeting_for_generation(const records::AppStateInner& state, std::uint64_t generation);

struct FoldedOutcomes {
  bool persisted = true;
  bool service_unavailable = false;
};
// Waits for every receiver; nullopt for one whose sender vanished unsent.
shell::Task<std::vector<std::optional<records::CaptureOutcome>>> collect_capture_outcomes(
    std::vector<OneShotReceiver<records::CaptureOutcome>> receivers);

// nullopt stands for a receiver whose sender vanished: nothing persisted.
FoldedOutcomes fold_capture_outcomes(const std::vector<std::optional<records::CaptureOutcome>>& outcomes);

// A clean stop clears any earlier cause; a failed speech service stays.
void apply_stopped_status(records::CaptureStatus& status, bool service_unavailable);

// The final status of a stop of the generation; nothing when a newer capture
// has started. Clears capture_busy.
std::optional<records::CaptureStatus> stop_status_for_generation(records::AppStateInner& state, std::uint64_t generation,
                                                                 bool persisted, bool service_unavailable,
                                                                 bool keep_service_status);

// Settles a capture whose transcript was not confirmed: an overflow keeps its
// own status, anything else becomes "stt_persistence_failed".
std::optional<records::CaptureStatus> capture_issue_for_generation(records::AppStateInner& state, std::uint64_t generation);

}  // namespace briva::meeting
