// The two command bodies over the activation store. The file work blocks
// (it flushes to disk), so it runs on the blocking pool.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/analytics_activation.hpp"
#include "account/commands.hpp"

namespace briva::account {

namespace {

template <class F>
shell::Task<std::invoke_result_t<F>> call_now(F work) {
  co_return work();
}

// A plain coroutine function hands the work to the pool (g++ 12 destroys the
// captures of a coroutine lambda given to co_spawn twice); an awaited result
// must be default-constructible, hence the optional.
template <class F>
shell::Task<records::JsonResult> on_blocking_pool(std::shared_ptr<shell::App> app, F work) {
  auto job = [work = std::move(work)]() mutable { return std::optional<records::JsonResult>(work()); };
  std::optional<records::JsonResult> result =
      co_await boost::asio::co_spawn(app->blocking_executor(), call_now(std::move(job)), boost::asio::use_awaitable);
  co_return std::move(*result);
}

// The folder first, then the arguments, as the refusals are ordered.
Result<std::filesystem::path> checked_store_path(const shell::App& app, const std::string& event, const std::string& sub,
                                                 const std::string* state) {
  auto path = activation_store_path(app);
  if (!path) return path;
  if (auto checked = check_activation_event(event); !checked) return Error{checked.error()};
  if (auto checked = check_activation_subject(sub); !checked) return Error{checked.error()};
  if (state != nullptr)
    if (auto checked = check_activation_state(*state); !checked) return Error{checked.error()};
  return path;
}

}  // namespace

shell::Task<records::JsonResult> get_analytics_activation_state(records::CommandContext ctx, std::string event,
                                                                  std::string sub) {
  std::shared_ptr<shell::App> app = ctx.app;
  auto work = [app, event = std::move(event), sub = std::move(sub)]() -> records::JsonResult {
    auto path = checked_store_path(*app, event, sub, nullptr);
    if (!path) return Error{path.error()};
    auto state = read_activation_state(*path, event, sub);
    if (!state) return shell::Json(nullptr);
    return shell::Json(*state);
  };
  records::JsonResult result = co_await on_blocking_pool(app, std::move(work));
  co_return result;
}

shell::Task<records::JsonResult> set_analytics_activation_state(records::CommandContext ctx, std::string event,
                                                                  std::string sub, std::string state) {
  std::shared_ptr<shell::App> app = ctx.app;
  auto work = [app, event = std::move(event), sub = std::move(sub), state = std::move(state)]() -> records::JsonResult {
    auto path = checked_store_path(*app, event, sub, &state);
    if (!path) return Error{path.error()};
    if (auto raised = raise_activation_state(*path, event, sub, state); !raised) return Error{raised.error()};
    return shell::Json(nullptr);
  };
  records::JsonResult result = co_await on_blocking_pool(app, std::move(work));
  co_return result;
}

}  // namespace briva::account
