#include "meeting/capture_settle.hpp"

#include <string>
#include <utility>

#include "meeting/capture_state.hpp"
#include "meeting/capture_stop_command.hpp"

namespace briva::meeting {

shell::Task<Status> settle_previous_capture(std::shared_ptr<records::AppState> state, std::uint64_t generation,
                                            std::vector<OneShotReceiver<records::CaptureOutcome>> receivers) {
  const auto outcomes = co_await collect_capture_outcomes(std::move(receivers));
  const auto folded = fold_capture_outcomes(outcomes);
  auto inner = state->lock();
  if (folded.persisted && !inner->persistence_failed) co_return Status{};
  // An overflow keeps its own status; anything else shows the persistence failure.
  (void)capture_issue_for_generation(*inner, generation);
  co_return err(std::string(kNotPersistedText));
}

}  // namespace briva::meeting
