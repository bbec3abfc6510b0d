/*
 * Builds update statuses, turns them into JSON and sends them to the pages; the gated sender takes
 * the run's lock, checks its cancel hook and then goes through the plain sender, so both paths
 * drop a failure in the same way.
 */
#include "update/update_status.hpp"

#include <algorithm>
#include <exception>

namespace briva::update {

namespace {

template <class T>
shell::Json or_null(const std::optional<T>& value) {
  // Tests presence, not content: a stored 0 or empty string is still sent as a value.
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

}  // namespace

void to_json(shell::Json& j, const UpdateStatus& s) {
  j = shell::Json::object();
  j["stage"] = s.stage;
  j["current"] = s.current;
  j["latest"] = or_null(s.latest);
  j["bytes_downloaded"] = or_null(s.bytes_downloaded);
  j["total_bytes"] = or_null(s.total_bytes);
  j["error"] = or_null(s.error);
  j["elapsed_ms"] = s.elapsed_ms;
}

UpdateStatus make_update_status(std::string stage, std::string current, std::chrono::steady_clock::time_point started) {
  UpdateStatus status;
  status.stage = std::move(stage);
  status.current = std::move(current);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Truncates to whole milliseconds, so 1999 microseconds give 1; a `started` later than now gives
  // 0 instead of wrapping to a huge unsigned number.
  status.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return status;
}

void emit_update_status(shell::App& app, const UpdateStatus& status) {
  try {
    app.emit(kUpdateStatusEvent, shell::Json(status));
  } catch (const std::exception&) {
    // A status that cannot be built or sent is dropped; the run goes on.
  }
}

void emit_update_status_if_current(UpdateGate& gate, shell::App& app, const UpdateStatus& status) {
  std::lock_guard lock(gate.mutex);
  // The lock is held through the send, so a canceller that clears the hook under the same mutex
  // cannot slip in between.
  if (gate.cancel_hook) emit_update_status(app, status);
}

}  // namespace briva::update
