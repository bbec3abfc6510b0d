#pragma once
// A job handed to the main thread while the caller blocks for its answer.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::shell {

// Runs `operation` on the main thread and blocks for its answer; on the main
// thread it runs inline. A failed hand-over answers the shell's error, a job
// dropped unrun answers `disconnected`.
template <class T>
Result<T> run_main_thread_job(App& app, std::function<Result<T>()> operation, std::string_view disconnected) {
  auto [tx, rx] = make_oneshot<Result<T>>();
  auto reply = std::make_shared<OneShotSender<Result<T>>>(std::move(tx));
  auto posted = app.run_on_main_thread([reply, operation = std::move(operation)]() { reply->send(operation()); });
  reply.reset();  // only the job holds the sender now
  if (!posted) return err(posted.error());
  auto answer = rx.wait();
  if (!answer) return err(std::string(disconnected));
  return std::move(*answer);
}

}  // namespace briva::shell
