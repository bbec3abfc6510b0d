#pragma once
// The jobs handed to the main thread, run there in the order they came.
// Either the queue's own loop runs them (run_until_stopped), or the
// desktop's event loop calls run_pending after each wake; run_pending may be
// called again from inside a job (a nested event loop, such as a window
// move), and goes on with the jobs queued after that one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace briva::shell {

class MainQueue {
 public:
  // Called after each accepted post, outside the queue's lock.
  void set_waker(std::function<void()> waker);
  // False once the queue is closed.
  bool post(std::function<void()> job);
  // Runs the queued jobs until none is left or stop() was called.
  void run_pending();
  // Runs jobs as they come until stop().
  void run_until_stopped();
  // Any thread: the loops return after the job that runs now.
  void stop();
  bool stopped() const;
  // Refuses further jobs and destroys those that never ran (which closes
  // their reply channels).
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::function<void()> waker_;
  bool stopped_ = false;
  bool closed_ = false;
};

}  // namespace briva::shell
