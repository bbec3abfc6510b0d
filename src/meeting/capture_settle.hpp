#pragma once
// Before a capture starts, what the earlier captures left is settled: their
// outcomes are collected; a transcript not confirmed as saved is handed to
// the meeting's journal recovery first, and a meeting stopped by an
// overflow must still be active on the backend. The start is refused when
// either fails, when the user has meanwhile asked to finish the meeting or
// when another start or stop got in between. The settling sends no event.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::string_view kNotActiveOnServerText = "meeting is not active on server";

// What the settling found: may start, deleted on the server, not active
// (or deleted and its journal not removed), not confirmed.
enum class SettleResult { MayStart = 0, Deleted = 1, NotActive = 2, NotConfirmed = 3 };

// Under the recovery lock: GET of the meeting; "active" may start, 404
// removes its local journal.
shell::Task<SettleResult> server_state_check(std::shared_ptr<shell::App> app, std::string meeting_id);

shell::Task<Status> settle_previous_capture(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state, std::uint64_t generation,
                                            std::vector<OneShotReceiver<records::CaptureOutcome>> receivers);

}  // namespace briva::meeting
