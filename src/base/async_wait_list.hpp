#pragma once
// Tasks waiting on a thread-safe primitive. The primitive keeps its own
// mutex; under it a task either completes at once or joins this list, and
// the primitive takes waiters out under the same mutex and resumes them
// after unlocking. A waiter whose task is cancelled leaves the list and
// completes with operation_aborted.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace briva {

using AsyncResume = std::function<void(boost::system::error_code)>;

// Resumes waiters taken out of a list; call without the primitive's mutex.
inline void resume_all(std::vector<AsyncResume> resumes) {
  for (auto& resume : resumes) resume({});
}

class AsyncWaitList {
 public:
  explicit AsyncWaitList(std::mutex& mutex) : mutex_(mutex) {}
  AsyncWaitList(const AsyncWaitList&) = delete;
  AsyncWaitList& operator=(const AsyncWaitList&) = delete;

  // Under the mutex, `try_complete()` decides whether the wait is over now
  // (it may consume what it found); otherwise the caller waits for a wake.
  template <class TryComplete, class Token>
  auto async_wait(TryComplete try_complete, Token&& token);

  // With the mutex held: waiters to resume once it is released.
  std::vector<AsyncResume> take_one() {
    std::vector<AsyncResume> out;
    if (!waiters_.empty()) {
      out.push_back(std::move(waiters_.front().resume));
      waiters_.pop_front();
    }
    return out;
  }
  std::vector<AsyncResume> take_all() {
    std::vector<AsyncResume> out;
    for (auto& waiter : waiters_) out.push_back(std::move(waiter.resume));
    waiters_.clear();
    return out;
  }
  bool empty() const { return waiters_.empty(); }

 private:
  struct Waiter {
    std::uint64_t id;
    AsyncResume resume;
  };

  void cancel(std::uint64_t id) {
    AsyncResume resume;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          resume = std::move(it->resume);
          waiters_.erase(it);
          break;
        }
      }
    }
    if (resume) resume(boost::asio::error::operation_aborted);
  }

  std::mutex& mutex_;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
};

template <class TryComplete, class Token>
auto AsyncWaitList::async_wait(TryComplete try_complete, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [this, try_complete = std::move(try_complete)](auto handler) mutable {
        using Handler = decltype(handler);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                        boost::asio::execution::outstanding_work.tracked);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        AsyncResume resume = [shared, work](boost::system::error_code ec) {
          boost::asio::post(work, [shared, ec]() mutable {
            auto done_slot = boost::asio::get_associated_cancellation_slot(*shared);
            if (done_slot.is_connected()) done_slot.clear();
            std::move (*shared)(ec);
          });
        };
        {
          std::lock_guard lock(mutex_);
          if (!try_complete()) {
            const auto id = ++next_id_;
            if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
            waiters_.push_back(Waiter{id, std::move(resume)});
            return;
          }
        }
        resume({});
      },
      token);
}

}  // namespace briva
