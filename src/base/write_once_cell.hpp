#pragma once
// A value shared across threads that is written at most once: the first
// write wins and later ones are ignored, so readers never see it change.
#include <mutex>
#include <optional>
#include <utility>

namespace briva {

template <class T>
class WriteOnceCell {
 public:
  // True when this call wrote the value; false when one was already there.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace briva
