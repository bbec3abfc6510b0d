/*
 * Reads the shared meeting record under its lock, so the flags behind one busy answer all belong
 * to the same moment.
 */
#include "meeting/meeting_state.hpp"

namespace briva::meeting {

std::shared_ptr<records::AppState> app_state(const shell::App& app) { return app.try_state<records::AppState>(); }

bool is_meeting_busy(const shell::App& app) {
  auto state = app_state(app);
  if (!state) return true;
  auto inner = state->lock();
  return inner->capture_status.running || inner->capture_busy || inner->current_meeting_id.has_value() ||
         inner->finish_in_progress || inner->pending_start;
}

}  // namespace briva::meeting
