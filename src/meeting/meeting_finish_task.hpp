#pragma once
// The background finish after a deferred stop: it settles the stopped
// capture (its outcomes and final status), then finishes the meeting on the
// backend, first strictly from a transcript the relay already confirmed,
// else through the journal's recovery, and tells the user only when the
// journal can no longer be trusted.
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

// Spawned once per deferred stop; reports through events only.
// `earlier_failure` is persistence_failed right after the devices stopped.
shell::Task<void> finish_meeting_task(std::shared_ptr<shell::App> app, std::vector<OneShotReceiver<records::CaptureOutcome>> receivers,
                                      bool earlier_failure, std::string meeting_id, std::shared_ptr<records::AppState> state,
                                      std::uint64_t generation);

// The signed-in account's journal of the meeting is healthy, holds capture
// transcript events and records a finish request. Every failure is false.
// Blocking.
bool durable_finish_intent_recorded(shell::App& app, const std::string& meeting_id);

// Under the recovery lock throughout: the server finish of a meeting whose
// transcript the backend holds, checked against the journal's clear
// revision and read back, then the journal removed and "meeting-finished".
// A journal file already gone ends without error and without an event.
shell::Task<Status> finish_with_durable_intent(std::shared_ptr<shell::App> app, std::string meeting_id);

// After every finish failed: "meeting-finish-failed" and, for the meeting's
// stopped capture, the "stt_persistence_failed" status, but only when the
// open journal records a finish request that is no longer all on disk.
shell::Task<void> report_finish_failure(std::shared_ptr<shell::App> app, std::string meeting_id);

}  // namespace briva::meeting
