#pragma once
// A task started on the runtime whose end can be awaited: join gives its
// result, or a failure text when it threw or ended without finishing (the
// runtime stopped, the task was cancelled).
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/async.hpp"

namespace briva::shell {

inline constexpr std::string_view kTaskEndedUnfinished = "task ended without finishing";

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(OneShotReceiver<Result<T>> done) : done_(std::move(done)) {}

  // Waits for the task's end; the waiting is cancellable and leaves the task running.
  Task<Result<T>> join() {
    auto ended = co_await done_.async_wait();
    if (!ended) co_return err(std::string(kTaskEndedUnfinished));
    co_return std::move(*ended);
  }
  bool finished() const { return done_.ready(); }

 private:
  OneShotReceiver<Result<T>> done_;
};

namespace detail {
inline std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    return "task failed with an unknown exception";
  }
}
}  // namespace detail

// Starts `task` on the app's runtime, as spawn does, keeping a way to await its end.
template <class T>
JoinHandle<T> spawn_joinable(App& app, Task<T> task) {
  auto [sender, receiver] = make_oneshot<Result<T>>();
  auto shared_sender = std::make_shared<OneShotSender<Result<T>>>(std::move(sender));
  boost::asio::co_spawn(app.executor(), std::move(task), [shared_sender](std::exception_ptr failure, T value) {
    if (failure) {
      shared_sender->send(err(detail::exception_text(failure)));
    } else {
      shared_sender->send(std::move(value));
    }
  });
  return JoinHandle<T>(std::move(receiver));
}

}  // namespace briva::shell
