/*
 * Works through the owner's journals one at a time and stops at the first error, so success means
 * each listed journal was finalised, found gone, or left to the current meeting. Session and
 * journal reads run through blocking_result, and the coroutine suspends around them; the owner and
 * the in-flight state are therefore looked up again for each journal. The ids are listed once, so
 * a journal added during the drain is not visited.
 */
#include "history/capture_drain.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "account/blocking_task.hpp"
#include "account/identity.hpp"
#include "account/meeting_recovery_seam.hpp"
#include "history/app_recovery_registry.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"
#include "records/app_state.hpp"

namespace briva::history {

namespace {

std::optional<std::string> current_meeting_id(shell::App& app) {
  auto state = app.try_state<records::AppState>();
  // No AppState and no current meeting give the same empty answer. The id is returned by value, so
  // the lock ends with this function and is not held across a co_await.
  if (!state) return std::nullopt;
  return state->lock()->current_meeting_id;
}

}  // namespace

shell::Task<Status> await_capture_drain(std::shared_ptr<shell::App> app) {
  auto managed = app->try_state<CaptureDrainTiming>();
  const CaptureDrainTiming timing = managed ? *managed : CaptureDrainTiming{};
  auto registry = history::recovery_registry(*app);

  auto read_owner = [app] { return account::session_identity(*app); };
  auto first_owner = co_await account::blocking_result(*app, read_owner);
  if (!first_owner) co_return err("recovery session unavailable");
  const std::string owner = first_owner.value();

  auto list = [registry, owner]() -> Result<std::vector<std::string>> {
    auto folder = history::recovery_journal_dir(*registry, owner);
    if (!folder) return err(folder.error());
    return history::list_journal_meeting_ids(*folder);
  };
  auto listed = co_await account::blocking_result(*app, std::move(list));
  if (!listed) co_return err(listed.error());

  for (const auto& meeting_id : listed.value()) {
    // Each journal gets a fresh deadline. With the defaults, a finish that stays in flight is
    // polled about every 50 ms, so at most some 700 times before the drain gives up. A journal
    // with nothing in flight skips the loop and cannot time out.
    const auto deadline = timing.now() + timing.per_journal;
    while (history::finish_in_flight_contains(*registry, meeting_id)) {
      if (timing.now() >= deadline) co_return err("local capture is still draining");
      co_await timing.sleep(timing.poll);
    }

    // The wait above can outlast a sign-out or an account switch, and the listed ids belong to the
    // first owner only.
    auto again = co_await account::blocking_result(*app, read_owner);
    if (!again || again.value() != owner) co_return err("recovery session changed");

    auto exists = [registry, owner, meeting_id] { return history::journal_exists(*registry, owner, meeting_id); };
    auto present = co_await account::blocking_result(*app, std::move(exists));
    if (!present) co_return err(present.error());
    // A journal may disappear between the listing and this check, for instance once its finish has
    // ended; that counts as done.
    if (!present.value()) continue;

    auto open = [registry, owner, meeting_id] { return history::open_recovery_journal(*registry, owner, meeting_id); };
    auto journal = co_await account::blocking_result(*app, std::move(open));
    if (!journal) co_return err(journal.error());

    // Read after the last wait before the decision, so a meeting that became current during the
    // drain is recognised.
    const auto current = current_meeting_id(*app);
    const bool finish_intent = journal.value()->holds_durable_finish_intent();
    if (!finish_intent && current && *current == meeting_id) continue;

    std::string id = meeting_id;
    auto finished = co_await account::finalize_meeting_recovery(app, std::move(id), true, account::FinalizeMode::BestEffort);
    if (!finished) co_return err(finished.error());
  }
  co_return Status{};
}

}  // namespace briva::history
