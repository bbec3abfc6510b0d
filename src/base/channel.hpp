#pragma once
// Channels between threads: many senders, one receiver. A bounded channel
// refuses instead of waiting when full; when every sender is gone the
// receiver sees the end once the queue is drained. The receiver waits as a
// thread (recv) or as a task (async_recv).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_wait_list.hpp"

namespace briva {

enum class SendError { Full, Closed };

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  AsyncWaitList tasks{mutex};
};
}  // namespace detail

enum class RecvStatus { Item, Timeout, Ended };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits: a full or closed channel refuses the item.
  std::optional<SendError> try_send(T item) const {
    if (!core_) return SendError::Closed;
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return SendError::Closed;
      if (core_->items.size() >= core_->capacity) return SendError::Full;
      core_->items.push_back(std::move(item));
      resumes = core_->tasks.take_all();
    }
    core_->ready.notify_one();
    resume_all(std::move(resumes));
    return std::nullopt;
  }
  // Items waiting for the receiver now.
  std::size_t queued() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->items.size();
  }
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }
  explicit operator bool() const { return core_ != nullptr; }
  void reset() {
    if (!core_) return;
    bool last = false;
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
      if (last) resumes = core_->tasks.take_all();
    }
    if (last) core_->ready.notify_all();
    resume_all(std::move(resumes));
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for an item; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return ready_locked(*core_); });
    return pop_locked();
  }

  // Waits at most `timeout`; tells which of item, timeout or end came first.
  RecvStatus recv_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(core_->mutex);
    bool ready = core_->ready.wait_for(lock, timeout, [&] { return ready_locked(*core_); });
    if (!ready) return RecvStatus::Timeout;
    out = pop_locked();
    return out ? RecvStatus::Item : RecvStatus::Ended;
  }

  // The task form of recv; throws operation_aborted when cancelled.
  boost::asio::awaitable<std::optional<T>> async_recv() {
    auto core = core_;
    for (;;) {
      // A plain pointer, as in OneShotReceiver::async_wait.
      co_await core->tasks.async_wait([raw = core.get()] { return ready_locked(*raw); }, boost::asio::use_awaitable);
      std::lock_guard lock(core->mutex);
      if (ready_locked(*core)) co_return pop_locked();
    }
  }

  // True when a recv would not wait: an item is queued or the end is reached.
  bool ready() const {
    std::lock_guard lock(core_->mutex);
    return ready_locked(*core_);
  }
  // Completes once ready() holds, taking nothing; throws operation_aborted
  // when cancelled, so it can be raced against other waits.
  boost::asio::awaitable<void> async_ready() {
    auto core = core_;
    co_await core->tasks.async_wait([raw = core.get()] { return ready_locked(*raw); }, boost::asio::use_awaitable);
  }

  // Refuses every later send while what is queued stays readable; the end
  // comes once that is drained.
  void stop_accepting() {
    if (!core_) return;
    std::vector<AsyncResume> resumes;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      resumes = core_->tasks.take_all();
    }
    core_->ready.notify_all();
    resume_all(std::move(resumes));
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    return pop_locked();
  }

  explicit operator bool() const { return core_ != nullptr; }

  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->items.clear();
  }

 private:
  static bool ready_locked(const detail::ChannelCore<T>& core) {
    return !core.items.empty() || core.senders == 0 || !core.receiver_alive;
  }
  std::optional<T> pop_locked() {
    if (core_->items.empty()) return std::nullopt;
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    return item;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;

 public:
  // Every sender is gone (items may still be queued).
  bool senders_gone() const {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0;
  }
  // Items queued now (a snapshot; the sender may add more at once).
  std::size_t queued() const {
    std::lock_guard lock(core_->mutex);
    return core_->items.size();
  }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace briva
