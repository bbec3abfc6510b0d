#include "settings/commands.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "settings/patch_settings.hpp"
#include "settings/quick_settings.hpp"
#include "settings/stored_settings.hpp"

namespace briva::settings {

namespace {

template <class F>
shell::Task<std::invoke_result_t<F>> call_now(F work) {
  co_return work();
}

// The file work blocks, so it runs on the blocking pool; the settings lock
// is taken there too, never on a runtime worker. The work goes to the pool
// as an awaitable built from a plain coroutine function: g++ 12 destroys the
// captures of a coroutine lambda handed to co_spawn twice (which is how
// shell::run_blocking does it). An awaited result must be
// default-constructible, hence the optional.
template <class F>
shell::Task<records::JsonResult> on_blocking_pool(std::shared_ptr<shell::App> app, F work) {
  auto job = [work = std::move(work)]() mutable { return std::optional<records::JsonResult>(work()); };
  std::optional<records::JsonResult> result =
      co_await boost::asio::co_spawn(app->blocking_executor(), call_now(std::move(job)), boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace

shell::Task<records::JsonResult> get_quick_settings(records::CommandContext ctx) {
  std::shared_ptr<shell::App> app = ctx.app;
  auto work = [app]() -> records::JsonResult {
    auto stored = get_stored_quick_settings(*app);
    if (!stored) return Error{stored.error()};
    if (!*stored) return shell::Json(nullptr);
    return quick_settings_to_json(**stored);
  };
  records::JsonResult result = co_await on_blocking_pool(app, std::move(work));
  co_return result;
}

shell::Task<records::JsonResult> save_quick_settings(records::CommandContext ctx, shell::Json settings) {
  // A record that cannot be read is refused like any unreadable argument.
  auto incoming = decode_quick_settings(settings);
  if (!incoming) co_return err("invalid args `settings` for command `save_quick_settings`: " + incoming.error());
  std::shared_ptr<shell::App> app = ctx.app;
  auto work = [app, record = std::move(*incoming), label = ctx.window_label]() mutable -> records::JsonResult {
    if (auto saved = save_whole_quick_settings(*app, std::move(record), label); !saved) return Error{saved.error()};
    return shell::Json(nullptr);
  };
  records::JsonResult result = co_await on_blocking_pool(app, std::move(work));
  co_return result;
}

shell::Task<records::JsonResult> patch_quick_settings(records::CommandContext ctx, shell::Json patch) {
  std::shared_ptr<shell::App> app = ctx.app;
  auto work = [app, patch = std::move(patch), label = ctx.window_label]() -> records::JsonResult {
    auto written = patch_stored_quick_settings(*app, patch, label);
    if (!written) return Error{written.error()};
    return quick_settings_to_json(*written);
  };
  records::JsonResult result = co_await on_blocking_pool(app, std::move(work));
  co_return result;
}

}  // namespace briva::settings
