#pragma once
// Bodies of the commands that live in the dispatcher itself, and of the
// small queries whose whole body is a read of a managed state.
#include "commands/command_table.hpp"

namespace briva::commands {

JsonResult set_mic_muted(records::CommandContext& ctx, const Args& args);
JsonResult cancel_coach_stream(records::CommandContext& ctx, const Args& args);
JsonResult get_app_version(records::CommandContext& ctx, const Args& args);
shell::Task<JsonResult> get_status(records::CommandContext ctx, Args args);
shell::Task<JsonResult> get_stealth_mode(records::CommandContext ctx, Args args);
shell::Task<JsonResult> set_stealth_mode(records::CommandContext ctx, Args args);
shell::Task<JsonResult> capture_screen_base64(records::CommandContext ctx, Args args);

}  // namespace briva::commands
