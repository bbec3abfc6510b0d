/*
 * Passes jobs from any thread to the one that runs a loop. post wakes both kinds of loop,
 * run_until_stopped through the condition variable and an outside event loop through the waker.
 * Jobs are taken under the lock but run without it, so a job may post, stop the queue or call
 * run_pending itself.
 */
#include "platform/shell/main_queue.hpp"

namespace briva::shell {

void MainQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

bool MainQueue::post(std::function<void()> job) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    waker = waker_;
  }
  ready_.notify_one();
  if (waker) waker();
  return true;
}

void MainQueue::run_pending() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // Checked before each job, so a stop() made inside a job leaves the later ones queued.
      if (stopped_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void MainQueue::run_until_stopped() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // The predicate also catches a job posted before the wait began, whose notification found no
      // waiter.
      ready_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void MainQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  ready_.notify_all();
}

bool MainQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// A racing post either gets in before the flag is set and its job is dropped here, or returns
// false.
void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stopped_ = true;
    dropped.swap(jobs_);
    waker_ = nullptr;
  }
  ready_.notify_all();
  // Destroyed outside the lock: a job's destructor may post again.
}

}  // namespace briva::shell
