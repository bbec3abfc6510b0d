/*
 * Carries either a value or an error text back to the caller, who tests ok() before reading one
 * side. Both constructors convert implicitly, so a function can return a plain value or err(...)
 * directly. Result<void> has no value to hold and keeps a flag beside the text instead.
 */
#pragma once
// Errors are values: a Result holds either a value or an error text.
#include <string>
#include <utility>
#include <variant>

namespace briva {

struct Error {
  std::string text;
};

// The separate Error type marks a failure even in a Result<std::string>, where a bare string is a
// value.
inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws bad_variant_access when the result holds an error.
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(data_).text; }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success, unlike the general template, whose error() throws then.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace briva
