#pragma once
// The home window's Markdown export commands: writing one meeting's file,
// the ids a folder already holds, opening the folder and picking another.
// Each is `home` only ("unauthorized: home window only") and checks that the
// folder the page means is still the configured one.
#include <optional>
#include <string>

#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::history {

// The written file's path. Errors: "markdown export is disabled",
// "markdown export folder changed", "create markdown dir: {}" and those of
// the file name, the target and the writer. The files are read and written
// on the blocking pool: a slow disk or a strange folder never holds up the
// main thread.
shell::Task<records::JsonResult> write_meeting_markdown(records::CommandContext ctx, std::optional<std::string> dir,
                                                        std::string filename, std::string meeting_id, std::string content);

// The ids of the configured folder's files, export on or off.
records::JsonResult list_exported_markdown_ids(records::CommandContext& ctx, const std::optional<std::string>& dir);

// Opens the configured folder (created when missing) in the file manager.
records::JsonResult open_markdown_dir(records::CommandContext& ctx);

// The desktop's folder dialog on the blocking pool: the chosen folder or null.
shell::Task<records::JsonResult> pick_markdown_dir(records::CommandContext ctx);

}  // namespace briva::history
