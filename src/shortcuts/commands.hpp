#pragma once
// The four shortcut commands the pages call. Each sends its request to the
// shortcut worker and awaits the answer without a time limit.
#include <cstdint>
#include <optional>

#include "platform/shell/async.hpp"
#include "records/command_context.hpp"
#include "records/shortcut_settings.hpp"
#include "records/shortcut_status.hpp"

namespace briva::shortcuts {

inline constexpr std::string_view kShortcutRuntimeUnavailable = "shortcut_runtime_unavailable";

shell::Task<records::JsonResult> get_global_shortcuts(records::CommandContext ctx);
shell::Task<records::JsonResult> set_global_shortcuts(records::CommandContext ctx, records::GlobalShortcutSettings settings,
                                                      std::uint64_t expected_revision);
shell::Task<records::JsonResult> set_shortcut_context(records::CommandContext ctx, records::ShortcutContext context, bool reduced_motion);
shell::Task<records::JsonResult> set_overlay_shortcut_cancel_enabled(records::CommandContext ctx, bool enabled);

}  // namespace briva::shortcuts
