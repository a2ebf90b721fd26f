// Errors the platform reports, and a result that holds either a value or an
// error, never both, so a value cannot be read after a failure.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// A failure of one of the platform layer's own calls: an error code (the
// pulse protocol's numbers, which both back ends report) and the step that
// failed, with the server's reason.
struct Failure {
  int code = 0;
  std::string text;
};

template <class T, class E = NSError>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }
  // A failure converts, so a call can hand on the one it got; a bare number
  // does not, so that no `return 0` reads as one.
  Result(E error)  // NOLINT: implicit on purpose
    requires(!std::is_arithmetic_v<E>)
      : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> index, U&& content) : state_(index, std::forward<U>(content)) {}
  std::variant<T, E> state_;
};

// Success with nothing to read, or the error.
template <class E>
class Result<void, E> {
 public:
  static Result success() { return Result(); }
  static Result failure(E error) { return Result(std::move(error), true); }
  Result(E error)  // NOLINT: implicit on purpose
    requires(!std::is_arithmetic_v<E>)
      : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  const E& error() const { return error_; }

 private:
  Result() = default;
  explicit Result(E error, bool) : error_(std::move(error)), failed_(true) {}
  E error_{};
  bool failed_ = false;
};
