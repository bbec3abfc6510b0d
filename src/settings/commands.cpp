#include "settings/commands.hpp"

#include <optional>

#include "settings/patch_settings.hpp"
#include "settings/quick_settings.hpp"
#include "settings/stored_settings.hpp"

namespace briva::settings {

namespace {

// The file work blocks, so it runs on the blocking pool; the settings lock
// is taken there too, never on a runtime worker. (The pool's result type
// must be default-constructible, hence the optional.)
template <class F>
shell::Task<commands::JsonResult> on_blocking_pool(shell::App& app, F work) {
  auto result = co_await shell::run_blocking(
      app, [work = std::move(work)]() mutable { return std::optional<commands::JsonResult>(work()); });
  co_return std::move(*result);
}

}  // namespace

shell::Task<commands::JsonResult> get_quick_settings(commands::CommandContext ctx) {
  auto app = ctx.app;
  co_return co_await on_blocking_pool(*app, [app]() -> commands::JsonResult {
    auto stored = get_stored_quick_settings(*app);
    if (!stored) return Error{stored.error()};
    if (!*stored) return shell::Json(nullptr);
    return quick_settings_to_json(**stored);
  });
}

shell::Task<commands::JsonResult> save_quick_settings(commands::CommandContext ctx, shell::Json settings) {
  // A record that cannot be read is refused like any unreadable argument.
  auto incoming = decode_quick_settings(settings);
  if (!incoming) co_return err("invalid args `settings` for command `save_quick_settings`: " + incoming.error());
  auto app = ctx.app;
  co_return co_await on_blocking_pool(
      *app, [app, record = std::move(*incoming), label = ctx.window_label]() mutable -> commands::JsonResult {
        if (auto saved = save_whole_quick_settings(*app, std::move(record), label); !saved) return Error{saved.error()};
        return shell::Json(nullptr);
      });
}

shell::Task<commands::JsonResult> patch_quick_settings(commands::CommandContext ctx, shell::Json patch) {
  auto app = ctx.app;
  co_return co_await on_blocking_pool(
      *app, [app, patch = std::move(patch), label = ctx.window_label]() -> commands::JsonResult {
        auto written = patch_stored_quick_settings(*app, patch, label);
        if (!written) return Error{written.error()};
        return quick_settings_to_json(*written);
      });
}

}  // namespace briva::settings
