#pragma once
// The overlay's periodic checkpoint of the running meeting: its meeting
// time and, once the user finishes, the finish intent, appended to the
// meeting's journal.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

inline constexpr std::string_view kCheckpointFailedText = "Не удалось сохранить встречу на компьютере. Проверьте свободное место.";

// "overlay window only" outside `main`; "active meeting unavailable"
// without a current meeting; a finish intent needs a journal that holds
// capture-v2 transcript ("durable journal unavailable", "capture has not
// provided journaled transcript events"); a failed append is
// kCheckpointFailedText.
shell::Task<Status> checkpoint_meeting(std::shared_ptr<shell::App> app, std::string window_label, std::uint32_t duration_sec,
                                       bool finish_requested);

}  // namespace briva::history
