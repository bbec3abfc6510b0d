/*
 * Drives the awaitable side of the notifier, one-shot, channel, broadcast and mutex on an
 * io_context, with some blocking calls checked beside it. A typical test spawns coroutines, drains
 * the context so that they run up to their wait, acts from outside and drains again to see which
 * of them moved on. Coroutines write their results to locals captured by reference, and they run
 * only inside drain or io.run, so the checks in between need no locks. The context, the primitives
 * and those locals must outlive the suspended tasks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_mutex.hpp"
#include "base/channel.hpp"
#include "base/notifier.hpp"
#include "base/oneshot.hpp"
#include "base/single_broadcast.hpp"
#include "base/write_once_cell.hpp"

namespace briva {
namespace {

namespace asio = boost::asio;

// Runs the io_context until nothing is ready; tasks still waiting stay suspended.
void drain(asio::io_context& io) {
  // A context that has run out of work stays stopped, and a later poll would return without
  // running anything. Restarting first lets a test drain as often as it likes.
  io.restart();
  // poll rather than run: a suspended task counts as outstanding work, so run would block on a
  // wait that the test means to leave open.
  io.poll();
}

TEST(AsyncNotifier, KeptWakeUpCompletesALaterTaskAtOnce) {
  asio::io_context io;
  Notifier notifier;
  // Given before the task exists. The notifier stores the wake, so the wait finds it and the task
  // finishes in a single drain.
  notifier.notify_one();
  bool woken = false;
  auto task = [&]() -> asio::awaitable<void> {
    co_await notifier.async_wait();
    woken = true;
  };
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  EXPECT_TRUE(woken);
}

TEST(AsyncNotifier, NotifyOneWakesOneTaskAndNotifyWaitersWakesTheRest) {
  asio::io_context io;
  Notifier notifier;
  int woken = 0;
  auto task = [&]() -> asio::awaitable<void> {
    co_await notifier.async_wait();
    ++woken;
  };
  // All three are suspended after the first drain. notify_one takes the count from 0 to 1, and
  // notify_waiters releases the other two, which makes 3.
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, task, asio::detached);
  drain(io);
  EXPECT_EQ(woken, 0);
  notifier.notify_one();
  drain(io);
  EXPECT_EQ(woken, 1);
  notifier.notify_waiters();
  drain(io);
  EXPECT_EQ(woken, 3);
  // notify_waiters keeps nothing for a later waiter.
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  EXPECT_EQ(woken, 3);
  // Releases the fourth task, which the earlier notify_waiters did not reach because it was not
  // yet waiting. The count goes from 3 to 4.
  notifier.notify_one();
  drain(io);
  EXPECT_EQ(woken, 4);
}

TEST(AsyncNotifier, WakeFromAnotherThreadReachesTheTask) {
  asio::io_context io;
  Notifier notifier;
  bool woken = false;
  auto task = [&]() -> asio::awaitable<void> {
    co_await notifier.async_wait();
    woken = true;
  };
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  std::thread waker([&] { notifier.notify_one(); });
  // The wake may come before or after run starts. The suspended coroutine keeps run from returning
  // early, which a poll could not promise here.
  io.restart();
  io.run();  // returns once the woken task has finished
  waker.join();
  EXPECT_TRUE(woken);
}

TEST(AsyncNotifier, CancelledWaitLeavesAndDoesNotSwallowTheNextWake) {
  asio::io_context io;
  Notifier notifier;
  asio::cancellation_signal cancel;
  // Empty means the task never resumed, false that it was woken, and true that its wait was
  // aborted.
  std::optional<bool> aborted;
  auto cancelled_task = [&]() -> asio::awaitable<void> {
    try {
      co_await notifier.async_wait();
      aborted = false;
    } catch (const boost::system::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
    }
  };
  asio::co_spawn(io, cancelled_task, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  drain(io);
  // Terminal is the cancellation type that a coroutine started by co_spawn accepts by default. The
  // slot bound to the completion token carries it down to the pending wait, which then throws.
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(aborted.has_value());
  EXPECT_TRUE(*aborted);
  // The wake is kept for the next waiter instead of going to the cancelled one.
  notifier.notify_one();
  EXPECT_TRUE(notifier.wait_for(std::chrono::seconds(0)));
}

TEST(AsyncNotifier, ArmedWaitSeesAWakeGivenBetweenArmingAndWaiting) {
  asio::io_context io;
  Notifier notifier;
  // Marks the point from which wakes count. A wait given this mark completes at once if
  // notify_waiters ran after it, which closes the gap between checking a condition and starting to
  // wait.
  const auto armed = notifier.arm();
  notifier.notify_waiters();  // nobody waits yet: a plain wait would miss it
  bool woken = false;
  auto task = [&]() -> asio::awaitable<void> {
    co_await notifier.async_wait(armed);
    woken = true;
  };
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  EXPECT_TRUE(woken);

  // Armed after the wake: the wait goes on until the next one.
  const auto later = notifier.arm();
  woken = false;
  auto second = [&]() -> asio::awaitable<void> {
    co_await notifier.async_wait(later);
    woken = true;
  };
  asio::co_spawn(io, second, asio::detached);
  drain(io);
  EXPECT_FALSE(woken);
  notifier.notify_waiters();
  drain(io);
  EXPECT_TRUE(woken);
}

TEST(OneShot, SenderAssignedOverEndsItsReceiver) {
  auto [first, first_rx] = make_oneshot<int>();
  auto [second, second_rx] = make_oneshot<int>();
  // Assigning over first drops its old sending end, so first_rx ends without a value. first now
  // feeds second_rx, which is why the 7 arrives there.
  first = std::move(second);
  EXPECT_TRUE(first_rx.ready());
  EXPECT_EQ(first_rx.wait(), std::nullopt);
  first.send(7);
  EXPECT_EQ(second_rx.wait(), 7);
}

TEST(WriteOnceCell, FirstWriteWins) {
  WriteOnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  EXPECT_EQ(cell.get(), "first");
}

TEST(AsyncOneShot, TaskGetsTheValueOrTheEndOfADroppedSender) {
  asio::io_context io;
  auto [sent_tx, sent_rx] = make_oneshot<int>();
  auto [dropped_tx, dropped_rx] = make_oneshot<int>();
  // The outer optional says whether the task has finished, the inner one whether it got a value. A
  // plain optional could not tell a task still waiting from one whose sender was dropped.
  std::optional<std::optional<int>> sent, dropped;
  // Coroutine lambdas capture by reference only: g++ 12 may destroy captured values twice.
  auto wait_sent = [&]() -> asio::awaitable<void> { sent = co_await sent_rx.async_wait(); };
  auto wait_dropped = [&]() -> asio::awaitable<void> { dropped = co_await dropped_rx.async_wait(); };
  asio::co_spawn(io, wait_sent, asio::detached);
  asio::co_spawn(io, wait_dropped, asio::detached);
  drain(io);
  EXPECT_FALSE(sent.has_value());
  sent_tx.send(7);
  { auto gone = std::move(dropped_tx); }
  drain(io);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, 7);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, std::nullopt);
}

TEST(AsyncChannel, TaskReceivesItemsInOrderThenTheEnd) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(4);
  std::vector<int> got;
  bool ended = false;
  auto task = [&]() -> asio::awaitable<void> {
    while (auto item = co_await rx.async_recv()) got.push_back(*item);
    ended = true;
  };
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  // try_send returns an error or nothing, so EXPECT_FALSE means the item was taken.
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  drain(io);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(ended);
  EXPECT_FALSE(tx.try_send(3));
  // Item 3 is still queued when the last sender goes. The task must receive it before it sees the
  // end.
  tx.reset();
  drain(io);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

TEST(SingleBroadcast, EveryReceiverSeesTheValueThenTheEnd) {
  auto [tx, rx] = make_single_broadcast<std::string>();
  // Copied before the publish. Each receiver keeps its own place, so reading the value through rx
  // does not use it up for the copy.
  auto other = rx;
  EXPECT_TRUE(tx.publish("relay"));
  EXPECT_FALSE(tx.publish("again"));
  EXPECT_EQ(rx.recv(), "relay");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(other.recv(), "relay");
  EXPECT_EQ(other.recv(), std::nullopt);
}

TEST(SingleBroadcast, DroppedSenderEndsWaitingTasksUndecided) {
  asio::io_context io;
  std::optional<SingleBroadcastSender<std::string>> tx;
  std::optional<SingleBroadcastReceiver<std::string>> rx;
  {
    // Moving the ends into optionals lets the test destroy the only sender at a chosen moment,
    // with tx.reset(), once the task is already waiting.
    auto [s, r] = make_single_broadcast<std::string>();
    tx.emplace(std::move(s));
    rx.emplace(std::move(r));
  }
  std::optional<std::optional<std::string>> seen;
  auto copy = *rx;
  auto task = [&]() -> asio::awaitable<void> { seen = co_await copy.async_recv(); };
  asio::co_spawn(io, task, asio::detached);
  drain(io);
  EXPECT_FALSE(seen.has_value());
  tx.reset();
  drain(io);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::nullopt);
  // This receiver never waited while the sender lived, yet it sees the same end as the copy that
  // did.
  EXPECT_EQ(rx->recv(), std::nullopt);
}

TEST(SingleBroadcast, PublishFromAThreadWakesABlockedReceiver) {
  auto [tx, rx] = make_single_broadcast<int>();
  // The thread owns the sender and drops it after publishing. The value outlives the sender, so
  // recv returns 5 whether it starts before or after the publish.
  std::thread publisher([sender = std::move(tx)]() mutable { sender.publish(5); });
  EXPECT_EQ(rx.recv(), 5);
  publisher.join();
}

TEST(AsyncMutexWaiters, LockPassesInArrivalOrderAndSkipsACancelledWaiter) {
  asio::io_context io;
  AsyncMutex mutex;
  // The test holds the lock itself so that all three tasks queue up behind it. A task records its
  // id on getting the lock and the negated id when its wait is cancelled.
  ASSERT_TRUE(mutex.try_lock());
  std::vector<int> order;
  asio::cancellation_signal cancel;
  auto holder = [&](int id) -> asio::awaitable<void> {
    try {
      auto guard = co_await mutex.lock();
      order.push_back(id);
    } catch (const boost::system::system_error&) {
      order.push_back(-id);
    }
  };
  asio::co_spawn(io, holder(1), asio::detached);
  asio::co_spawn(io, holder(2), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, holder(3), asio::detached);
  drain(io);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  // The cancelled waiter leaves while the lock is still held, so -2 comes first.
  EXPECT_EQ(order, (std::vector<int>{-2}));
  // Hands the lock to task 1. Its guard is released when the try block ends, and the lock passes
  // to 3 because 2 has left the queue.
  mutex.unlock();
  drain(io);
  EXPECT_EQ(order, (std::vector<int>{-2, 1, 3}));
  EXPECT_TRUE(mutex.try_lock()) << "the last holder released it";
}

}  // namespace
}  // namespace briva
