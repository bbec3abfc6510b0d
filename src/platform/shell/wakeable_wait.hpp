#pragma once
// A long wait of a start-up task that the test control surface can end at
// once: add_wake_test_action registers a named action ("recovery-pass" …)
// that wakes the task's current wait, or its next one when it is busy.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::shell {

class WakeableWait {
 public:
  explicit WakeableWait(boost::asio::any_io_executor executor) : wakes_(std::move(executor), 1) {}

  // Ends after `duration`, or earlier when woken. One waiter at a time.
  Task<void> wait_for(std::chrono::steady_clock::duration duration);

  // From any thread; a wake that finds no wait ends the next one at once.
  void wake();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakes_;
};

// Registers `name` on the test control surface (only while it is on).
void add_wake_test_action(App& app, std::string name, std::weak_ptr<WakeableWait> wait);

}  // namespace briva::shell
