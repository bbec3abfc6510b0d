#pragma once
// Finishing a meeting on the backend whose transcript the backend already
// holds: through its recovery resource (an empty upload with `finish`),
// with the acknowledgement checked and the meeting read back, or, where the
// caller allows it and the backend has no recovery resource, through the
// older PATCH "/finish".
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "history/meeting_readback.hpp"
#include "history/recovery_upload.hpp"
#include "history/rfc3339_instant.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

// `meeting_url` is "{base}/api/meetings/{id}". `duration_sec` goes only to
// the older finish (no body without it); the recovery request states the
// snapshot. `already_finished` becomes the exactness of the readback.
// Errors: "meeting finalization acknowledgement invalid", "server recovery
// capability unavailable", "server clear revision changed", "meeting
// finalization not acknowledged", "HTTP {}: meeting finalization failed",
// "HTTP {}: meeting recovery failed", and those of the steps called.
shell::Task<Status> finish_meeting_on_server(std::optional<std::uint32_t> duration_sec, BackendContext context, std::string meeting_url,
                                             JournalSnapshot snapshot, std::optional<Rfc3339Instant> expected_end, bool already_finished,
                                             bool legacy_finish);

// Finishes a meeting from its record as just read (`state`): a finished one
// only when its stored duration falls short (against its own end), an
// active one with the duration given (capped) or the time since its start.
// The legacy finish is offered only for an active meeting, and only when
// `legacy_allowed`.
shell::Task<Status> finish_meeting_and_read_times(std::optional<std::uint32_t> duration_sec, nlohmann::json state, BackendContext context,
                                                  std::string meeting_url, bool legacy_allowed);

}  // namespace briva::history
