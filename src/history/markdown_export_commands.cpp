/*
 * Runs the page's export requests against the stored settings: each command checks the window
 * label, resolves a folder and leaves the file work to the markdown_files functions. The page's
 * folder serves only as a comparison; files are written and listed in the stored one. Writing and
 * picking await a job on the blocking pool, while listing and opening run directly in the call.
 * Failures come back as error values rather than exceptions.
 */
#include "history/markdown_export_commands.hpp"

#include <exception>

#include <fmt/format.h>

#include "history/markdown_files.hpp"
#include "platform/services.hpp"
#include "settings/export_dir.hpp"
#include "settings/quick_settings.hpp"
#include "settings/settings_lock.hpp"
#include "settings/stored_settings.hpp"
#include "windows/app_commands.hpp"

namespace briva::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHomeOnly = "unauthorized: home window only";

// A snapshot of the settings. The lock is released once it has been filled, so a change made
// during an export affects only later commands.
struct ExportSettings {
  bool enabled = true;
  std::string dir;
};

// The two keys, read under the settings lock and never written.
Result<ExportSettings> load_markdown_export_settings(const shell::App& app) {
  auto guard = settings::QUICK_SETTINGS_LOCK.acquire();
  if (!guard) return err("settings lock unavailable");
  auto stored = settings::get_stored_quick_settings(app);
  if (!stored) return Error{stored.error()};
  // Defaults stand in only when nothing is stored; a failed read has already returned its error.
  const auto record = stored->value_or(settings::default_quick_settings());
  return ExportSettings{record.markdown_export_enabled, record.markdown_export_dir};
}

// The error is passed on as a value instead of ending the command, because an absolute folder
// setting can be resolved without the Documents directory.
Result<fs::path> default_folder(const shell::App& app) {
  const auto& paths = app.services().paths;
  if (!paths) return err("could not resolve Documents directory");
  return windows::default_markdown_export_dir(*paths);
}

// The configured folder, and the page's own when it means another one.
Result<fs::path> configured_folder(const shell::App& app, const ExportSettings& settings,
                                   const std::optional<std::string>& requested) {
  const auto fallback = default_folder(app);
  auto configured = resolve_markdown_export_dir(fallback, settings.dir);
  if (!configured) return configured;
  // An absent page folder stands for the default one. With "Notes" stored and nothing sent, the
  // comparison is between the default folder's "Notes" and the default folder itself, so the
  // command is refused; with an empty setting both sides are equal.
  auto asked = resolve_markdown_export_dir(fallback, requested ? std::optional<std::string_view>(*requested) : std::nullopt);
  if (!asked) return asked;
  // Both sides went through the same resolver, so "Notes" and the absolute path of that same
  // folder can match although the texts differ.
  if (!same_export_folder(*configured, *asked)) return err("markdown export folder changed");
  return configured;
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  // Missing parent folders are created too, and a folder that already exists is no error.
  fs::create_directories(folder, ec);
  if (ec) return err("create markdown dir: " + ec.message());
  return {};
}

}  // namespace

namespace {

// Every file step of one export; blocking, so never on the main thread.
records::JsonResult write_markdown_file(const shell::App& app, const std::optional<std::string>& dir,
                                        const std::string& filename, const std::string& meeting_id,
                                        const std::string& content) {
  auto settings = load_markdown_export_settings(app);
  if (!settings) return Error{settings.error()};
  if (!settings->enabled) return err("markdown export is disabled");
  auto folder = configured_folder(app, *settings, dir);
  if (!folder) return Error{folder.error()};
  auto name = sanitize_markdown_filename(filename);
  if (!name) return Error{name.error()};
  // The switch, the folder and the name are checked first, so a refused request creates no folder.
  if (auto created = create_folder(*folder); !created) return Error{created.error()};
  // The name can change here: when "Plan.md" holds another meeting, the target becomes "Plan_"
  // plus this meeting's tag. The caller must therefore use the returned path, not the name it
  // sent.
  auto target = resolve_markdown_target(*folder, *name, meeting_id);
  if (!target) return Error{target.error()};
  if (auto written = replace_markdown_file(*target, content); !written) return Error{written.error()};
  return records::Json(settings::path_to_display_string(*target));
}

}  // namespace

shell::Task<records::JsonResult> write_meeting_markdown(records::CommandContext ctx, std::optional<std::string> dir,
                                                        std::string filename, std::string meeting_id, std::string content) {
  if (ctx.window_label != "home") co_return err(std::string(kHomeOnly));
  // The pool hands back a default-constructible value: the result is wrapped.
  using Written = std::optional<records::JsonResult>;
  // The job owns its copies of the texts and of the app handle, so it does not depend on the
  // caller's arguments while it runs on another thread.
  auto job = [app = ctx.app, dir = std::move(dir), filename = std::move(filename), meeting_id = std::move(meeting_id),
              content = std::move(content)]() -> Written { return write_markdown_file(*app, dir, filename, meeting_id, content); };
  auto written = co_await shell::run_blocking(*ctx.app, std::move(job));
  // Empty here means the pool delivered nothing; an export that failed is a filled optional
  // holding an error.
  if (!written) co_return err("markdown export: no result");
  co_return std::move(*written);
}

records::JsonResult list_exported_markdown_ids(records::CommandContext& ctx, const std::optional<std::string>& dir) {
  if (ctx.window_label != "home") return err(std::string(kHomeOnly));
  auto settings = load_markdown_export_settings(*ctx.app);
  if (!settings) return Error{settings.error()};
  auto folder = configured_folder(*ctx.app, *settings, dir);
  if (!folder) return Error{folder.error()};
  // A folder that does not exist yet gives an empty list, not an error.
  return records::Json(list_markdown_meeting_ids(*folder));
}

records::JsonResult open_markdown_dir(records::CommandContext& ctx) {
  if (ctx.window_label != "home") return err(std::string(kHomeOnly));
  auto settings = load_markdown_export_settings(*ctx.app);
  if (!settings) return Error{settings.error()};
  // Only the stored folder counts here; the page sends none, so there is nothing to compare.
  auto folder = resolve_markdown_export_dir(default_folder(*ctx.app), settings->dir);
  if (!folder) return Error{folder.error()};
  if (auto created = create_folder(*folder); !created) return Error{created.error()};
  const auto& opener = ctx.app->services().opener;
  if (!opener) return err("open markdown dir: no opener");
  if (auto opened = opener->open(folder->string()); !opened) return err("open markdown dir: " + opened.error());
  return records::Json(settings::path_to_display_string(*folder));
}

shell::Task<records::JsonResult> pick_markdown_dir(records::CommandContext ctx) {
  if (ctx.window_label != "home") co_return err(std::string(kHomeOnly));
  std::optional<fs::path> initial;
  // The dialog starts in the default folder, not in the configured one. When the default cannot be
  // resolved, the dialog is opened without a starting place instead of failing.
  if (auto fallback = resolve_markdown_export_dir(default_folder(*ctx.app), std::nullopt)) initial = *fallback;
  auto picker = ctx.app->services().folder_picker;
  if (!picker) co_return err("folder dialog spawn: no folder dialog on this desktop");
  // The pool hands back a default-constructible value: the result is wrapped.
  using Picked = std::optional<Result<std::optional<std::string>>>;
  auto job = [picker, initial]() -> Picked {
    try {
      // An exception thrown by the dialog is turned into an error here, so it does not leave the
      // job.
      return picker->pick(initial);
    } catch (const std::exception& error) {
      return Result<std::optional<std::string>>(err(fmt::format("folder picker join: {}", error.what())));
    }
  };
  auto picked = co_await shell::run_blocking(*ctx.app, std::move(job));
  if (!picked) co_return err("folder picker join: no result");
  auto& chosen = *picked;
  if (!chosen) co_return err(chosen.error());
  // Three layers are opened in turn: the pool's result, the dialog's error and the choice. An
  // empty choice means no folder was picked and becomes JSON null.
  if (!*chosen) co_return records::Json(nullptr);
  // The choice is only returned; the stored setting is not touched here.
  co_return records::Json(settings::path_display_string(**chosen));
}

}  // namespace briva::history
