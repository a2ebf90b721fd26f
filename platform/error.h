// Errors the platform reports as objects, and a result that holds either a
// value or an error, never both, so a value cannot be read after a failure.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(NSError error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  const NSError& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> index, U&& content) : state_(index, std::forward<U>(content)) {}
  std::variant<T, NSError> state_;
};
