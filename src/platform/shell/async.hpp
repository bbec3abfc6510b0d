#pragma once
// Helpers for command tasks on the shell's asynchronous runtime (Asio C++20
// coroutines). Blocking work (libcurl, file I/O, libsecret) goes to the
// blocking pool through run_blocking so runtime workers never stall.
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/shell/app.hpp"

namespace briva::shell {

template <class T>
using Task = boost::asio::awaitable<T>;

namespace detail {
// A plain coroutine function, not a capturing coroutine lambda: g++ 12
// destroys a coroutine lambda's captures twice when co_spawn moves it.
template <class F>
Task<std::invoke_result_t<F>> call_in_coroutine(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes on the runtime with its result.
// Pass a named callable (`auto job = [...]{...}; co_await run_blocking(app,
// std::move(job));`): g++ 12 destroys a temporary written inside a co_await
// expression twice, lambdas and brace-built records included.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(App& app, F fn) {
  co_return co_await boost::asio::co_spawn(app.blocking_executor(), detail::call_in_coroutine(std::move(fn)),
                                           boost::asio::use_awaitable);
}

// Waits `duration` on the runtime.
inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Starts a detached task on the app's runtime.
template <class Awaitable>
void spawn(App& app, Awaitable task) {
  boost::asio::co_spawn(app.executor(), std::move(task), boost::asio::detached);
}

}  // namespace briva::shell
