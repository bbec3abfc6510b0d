#pragma once
// The application's recovery registry and the signed-in account's journals.
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "history/recovery_registry.hpp"
#include "platform/shell/app.hpp"

namespace briva::history {

// The managed registry; made on first use from the app's data folder, the
// account runtime's credential store and the operating system's files.
std::shared_ptr<RecoveryRegistry> recovery_registry(shell::App& app);

// The signed-in account's journal of the meeting (`session_identity`, then
// open_recovery_journal). "recovery session unavailable" when no one is
// signed in; a failure to read the stored session is returned as it is.
Result<RecoveryJournalHandle> open_journal_for_signed_in_user(shell::App& app, std::string_view meeting_id);

}  // namespace briva::history
