#pragma once
// A value or a failure record, for errors that carry more than a text (for
// example whether a token failure is transient). Errors stay values.
#include <utility>
#include <variant>

namespace briva {

template <class T, class E>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Outcome(E failure) : data_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const E& failure() const { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

}  // namespace briva
