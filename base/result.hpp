#pragma once
// A value or an error text: the one way fallible calls report failure in this program.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvara {

// Marks the error alternative so that Result<std::string> stays unambiguous.
struct Error {
  std::string message;
};

// Builds an error value for any Result.
[[nodiscard]] inline Error fail(std::string message) { return Error{std::move(message)}; }

// Holds either a T or an error text; check ok() before value().
template <typename T>
class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  [[nodiscard]] T& operator*() & { return value(); }
  [[nodiscard]] const T& operator*() const& { return value(); }
  [[nodiscard]] T&& operator*() && { return std::move(*this).value(); }
  [[nodiscard]] T* operator->() { return &value(); }
  [[nodiscard]] const T* operator->() const { return &value(); }
  [[nodiscard]] const std::string& error() const { return std::get<1>(state_).message; }

private:
  std::variant<T, Error> state_;
};

// Success without a value, or an error text.
template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.message)) {}

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace tolvara
