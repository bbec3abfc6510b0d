#pragma once
// Before a new meeting may start, every recovery journal of the signed-in
// account that belongs to an earlier meeting is finished on the backend,
// one after the other. A journal whose finish is still running is waited
// for (at most 35 s each); the current meeting's journal is left alone
// unless a finish was requested for it.
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

// The clock and the waits of the drain; tests manage their own record to
// run the 35 s in milliseconds.
struct CaptureDrainTiming {
  std::chrono::steady_clock::duration per_journal = std::chrono::seconds(35);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(50);
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<shell::Task<void>(std::chrono::steady_clock::duration)> sleep = shell::sleep_for;
};

// With the managed CaptureDrainTiming, else the real clock. Errors:
// "recovery session unavailable", "local capture is still draining",
// "recovery session changed", or the journal folder's, its listing's, the
// journal check's, the opening's or the finalisation's own.
shell::Task<Status> await_capture_drain(std::shared_ptr<shell::App> app);

}  // namespace briva::history
