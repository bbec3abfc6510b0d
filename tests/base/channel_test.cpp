/*
 * Checks the blocking and non-blocking calls of the channel, the one-shot and the notifier,
 * without an event loop. The channel tests follow items from a bounded queue to the receiver and
 * show how either side learns that the other is gone. Senders signal the end by being reset or
 * destroyed, and what is already queued is still delivered first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/channel.hpp"
#include "base/notifier.hpp"
#include "base/oneshot.hpp"

namespace briva {
namespace {

TEST(Channel, FullChannelRefusesInsteadOfWaiting) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  // The refused 3 is not queued. Receiving 1 frees one of the two places, and the same send then
  // succeeds.
  EXPECT_EQ(tx.try_send(3), SendError::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_FALSE(tx.try_send(3));
}

TEST(Channel, EndsWhenEverySenderIsGoneAfterDraining) {
  auto [tx, rx] = make_channel<int>(8);
  // A copy counts as a sender of its own, so resetting tx alone leaves the channel open for the 2.
  auto second = tx;
  EXPECT_FALSE(tx.try_send(1));
  tx.reset();
  EXPECT_FALSE(second.try_send(2));
  second.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ClosedReceiverRefusesSends) {
  auto [tx, rx] = make_channel<int>(8);
  rx.close();
  EXPECT_EQ(tx.try_send(1), SendError::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, RecvForTellsTimeoutItemAndEnd) {
  auto [tx, rx] = make_channel<int>(8);
  std::optional<int> out;
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), out), RecvStatus::Timeout);
  EXPECT_FALSE(tx.try_send(4));
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), out), RecvStatus::Item);
  EXPECT_EQ(out, 4);
  tx.reset();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), out), RecvStatus::Ended);
}

TEST(OneShot, DroppedSenderClosesWithoutValue) {
  auto [tx, rx] = make_oneshot<int>();
  // The sender dies with the thread's lambda, unsent, so wait returns empty instead of blocking.
  std::thread([sender = std::move(tx)]() mutable { (void)sender; }).join();
  EXPECT_EQ(rx.wait(), std::nullopt);
  auto [tx2, rx2] = make_oneshot<int>();
  tx2.send(5);
  EXPECT_EQ(rx2.wait(), 5);
}

TEST(Notifier, WakeUpBeforeTheWaiterIsKept) {
  Notifier notifier;
  notifier.notify_one();
  EXPECT_TRUE(notifier.wait_for(std::chrono::milliseconds(0)));
  // Only one permit is kept.
  EXPECT_FALSE(notifier.wait_for(std::chrono::milliseconds(1)));
  // notify_waiters keeps nothing for later.
  notifier.notify_waiters();
  EXPECT_FALSE(notifier.wait_for(std::chrono::milliseconds(1)));
}

TEST(Notifier, NotifyWaitersWakesEveryWaiter) {
  Notifier notifier;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (notifier.wait_for(std::chrono::seconds(5))) ++woken;
    });
  // Wake repeatedly until all three have been seen; late arrivals are woken by a later round.
  for (int round = 0; round < 500 && woken < 3; ++round) {
    // Nothing is stored for a thread not yet waiting, so one round could miss it. 500 rounds of 2
    // ms leave late threads about a second.
    notifier.notify_waiters();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 3);
}

}  // namespace
}  // namespace briva
