#pragma once
// The stop_capture command's body. The plain form waits for every capture
// task's outcome and, when the transcript was not acknowledged, tries the
// meeting's recovery journal once before answering. The deferred form is for
// a meeting whose journal already holds a durable finish intent: it stops the
// devices, hands the waiting to a background task and answers at once.
#include <memory>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::string_view kStopBusyText = "Завершение записи ещё не закончено";
inline constexpr std::string_view kNotPersistedText = "transcript persistence was not acknowledged";

shell::Task<Result<records::CaptureStatus>> stop_meeting_capture(std::shared_ptr<shell::App> app,
                                                                 std::shared_ptr<records::AppState> state, bool defer);

}  // namespace briva::meeting
