#pragma once
// Bodies of the commands that live in the dispatcher itself, and of the
// small queries whose whole body is a read of a managed state.
#include "commands/command_table.hpp"

namespace briva::commands {

JsonResult set_mic_muted(CommandContext& ctx, const Args& args);
JsonResult cancel_coach_stream(CommandContext& ctx, const Args& args);
JsonResult get_app_version(CommandContext& ctx, const Args& args);
shell::Task<JsonResult> get_status(CommandContext ctx, Args args);
shell::Task<JsonResult> get_stealth_mode(CommandContext ctx, Args args);

}  // namespace briva::commands
