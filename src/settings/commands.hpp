#pragma once
// Command bodies of the quick settings, for the command table.
#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::settings {

// No arguments, any window: the stored record, or null without a file.
shell::Task<records::JsonResult> get_quick_settings(records::CommandContext ctx);

// Argument `settings`: a whole record. Replies null. The caller's label
// decides whether the export keys are taken from the record (only `home`).
shell::Task<records::JsonResult> save_quick_settings(records::CommandContext ctx, shell::Json settings);

// Argument `patch`: an object of the keys to change, from any window (the
// export keys only from `home`, refused with "unauthorized: markdown export
// settings require home window"). Replies the record as written.
shell::Task<records::JsonResult> patch_quick_settings(records::CommandContext ctx, shell::Json patch);

}  // namespace briva::settings
