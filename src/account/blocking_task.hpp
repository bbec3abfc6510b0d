#pragma once
// Runs blocking work (credential-store calls) on the blocking pool and
// resumes the calling task with its result.
//
// g++ 12 destroys a closure or brace-initialised temporary twice when it is
// an argument inside a co_await expression, so the job travels only as a
// named object: callers pass a named lambda with std::move, and the
// coroutine handed to co_spawn is named here too.
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

// The job's result; co_spawn needs a default-constructible one, hence the
// optional, which always holds a value when the job returned.
template <class F>
shell::Task<std::optional<std::invoke_result_t<F>>> on_blocking_pool(boost::asio::any_io_executor blocking, F job) {
  using R = std::optional<std::invoke_result_t<F>>;
  auto task = [job = std::move(job)]() mutable -> shell::Task<R> { co_return R(job()); };
  co_return co_await boost::asio::co_spawn(blocking, std::move(task), boost::asio::use_awaitable);
}

// on_blocking_pool on the app's pool, for results that have no default
// value (Result<T>); the job's exception is rethrown here.
template <class F>
shell::Task<std::invoke_result_t<F>> blocking_result(shell::App& app, F job) {
  auto done = co_await on_blocking_pool(app.blocking_executor(), std::move(job));
  co_return std::move(*done);
}

}  // namespace briva::account
