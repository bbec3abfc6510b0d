#pragma once
// Which meetings of the signed-in account still wait for their finish:
// the local journals that record a finish request, read from disk only.
// The home window shows these meetings as still being saved.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::history {

inline constexpr std::string_view kLocalSaveUnreadableText = "Не удалось прочитать локальное сохранение встречи";

struct PendingFinishes {
  std::string owner_id;
  std::uint64_t session_epoch = 0;
  std::vector<std::string> meeting_ids;  // ascending byte order
};

// Scans the owner's journal folder. One journal that cannot be read, or
// whose finish request is not all on disk, fails the whole listing with
// kLocalSaveUnreadableText. Blocking.
Result<PendingFinishes> list_pending_finishes(shell::App& app);

// The command body: the listing on the blocking pool, dropped with
// "recovery session changed" when the account changed meanwhile.
shell::Task<records::JsonResult> pending_meeting_finishes(records::CommandContext ctx);

}  // namespace briva::history
