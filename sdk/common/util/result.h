// Result<T>: a value or the error that prevented it.
//
// Example:
//   kestro::Result<int> ParsePort(std::string_view text);
//   auto port = ParsePort("8080");
//   if (!port.ok()) return port.error();
//   Use(*port);
#ifndef KESTRO_COMMON_UTIL_RESULT_H_
#define KESTRO_COMMON_UTIL_RESULT_H_

#include <type_traits>
#include <utility>
#include <variant>

#include "common/util/contract/contract.h"
#include "common/util/errors.h"

namespace kestro {

// A value of T or the error that prevented it; reading the value of a failure is a contract
// failure.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  // A result holding a value.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>)
      Result(U&& value)  // NOLINT(google-explicit-constructor): reads as `return value;`
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  // A result holding an error.
  // REQUIRES: `error` is present; a Result without a value must say why.
  Result(Error error)  // NOLINT(google-explicit-constructor): reads as `return error;`
      : state_(std::in_place_index<1>, std::move(error)) {
    util::contract::Requiref(static_cast<bool>(std::get<1>(state_)), "error",
                             "a failed Result needs an error");
  }

  // Whether the result holds a value.
  bool ok() const noexcept { return state_.index() == 0; }

  // The error; success (an empty Error) when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(state_); }

  // The value.
  // REQUIRES: ok().
  T& value() & { return Checked(); }
  const T& value() const& { return const_cast<Result*>(this)->Checked(); }
  T&& value() && { return std::move(Checked()); }

  // The value, as value() gives it. REQUIRES: ok().
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  // The value's members. REQUIRES: ok().
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when the result holds an error.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  T& Checked() {
    if (!ok()) {
      util::contract::Failf("value of a failed Result: %v", std::get<1>(state_));
    }
    return std::get<0>(state_);
  }

  std::variant<T, Error> state_;
};

}  // namespace kestro

#endif  // KESTRO_COMMON_UTIL_RESULT_H_
