#pragma once
// The wipe of an account's local meeting-recovery data after the account
// was deleted on the backend: its journal folder, its open journals and its
// journal key. Nothing of the deleted account stays on the machine, and
// the account opens no journal again in this process.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::history {

// Holds recovery_work_lock throughout, so it never overlaps a recovery
// finalisation or a meeting finish. A missing folder or key is no failure.
shell::Task<Status> clear_local_meeting_data(std::shared_ptr<shell::App> app, std::string owner_id);

}  // namespace briva::history
