#include "platform/shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace briva::shell {
namespace {

// A window move runs a loop of its own inside a job; the jobs queued
// meanwhile run there, in order, and not again afterwards.
TEST(MainQueue, ANestedLoopGoesOnWithTheJobsBehindIt) {
  MainQueue queue;
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("outer");
    queue.post([&] { ran.push_back("posted inside"); });
    queue.run_pending();
    ran.push_back("outer done");
  });
  queue.post([&] { ran.push_back("behind"); });
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "behind", "posted inside", "outer done"}));
}

TEST(MainQueue, StopEndsTheLoopAndCloseDropsWhatNeverRan) {
  MainQueue queue;
  int wakes = 0;
  queue.set_waker([&] { ++wakes; });
  auto witness = std::make_shared<int>(0);
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    queue.stop();
  });
  queue.post([&ran, witness] { ran.push_back(2); });
  EXPECT_EQ(wakes, 2);
  std::thread loop([&] { queue.run_until_stopped(); });
  loop.join();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(queue.stopped());
  EXPECT_EQ(witness.use_count(), 2) << "the job waits until the queue closes";
  queue.close();
  EXPECT_EQ(witness.use_count(), 1) << "closing destroys it";
  EXPECT_FALSE(queue.post([] {}));
}

}  // namespace
}  // namespace briva::shell
