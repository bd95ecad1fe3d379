// Error values of the runtime.
//
// Operations return an `Error` beside their result instead of throwing. An empty `Error` means
// success; a present one carries a message and may wrap inner errors, which stay reachable through
// `Is` and `As`. Several errors that arise together are combined into one with `AppendErrors`.
//
// Example:
//   kestro::Error err = Connect(address);
//   if (err) return kestro::Errorf("connecting to engine over RPC: %w", err);
#ifndef KESTRO_COMMON_UTIL_ERRORS_H_
#define KESTRO_COMMON_UTIL_ERRORS_H_

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/util/sprintf.h"
#include "kestro_util_export.h"

namespace kestro {

class ErrorDetail;
// Exported here: the export macro cannot follow [[nodiscard]] in the definition.
class KESTRO_UTIL_EXPORT Error;

// An error, or nothing (success). Copies are cheap and share the immutable detail.
//
// Every function returning an Error is checked by the compiler: a result that is dropped is a
// warning (an error under our flags). A deliberate drop says so, with a reason:
//   (void)log.Warn(text, {});  // best effort: the warning must not fail the registration
class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // An error with the given detail; a null detail is success.
  explicit Error(std::shared_ptr<const ErrorDetail> detail) : detail_(std::move(detail)) {}

  // Creates an error of a detail class D (derived from ErrorDetail) from D's constructor args.
  template <class D, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const D>(std::forward<Args>(args)...));
  }

  // True when this holds an error.
  explicit operator bool() const noexcept { return detail_ != nullptr; }
  // True when this is success.
  bool ok() const noexcept { return detail_ == nullptr; }

  // The error's full message; empty for success.
  const std::string& Message() const;
  // The name `%T` prints for this error.
  std::string_view TypeName() const;
  // The errors this one wraps directly (the members of a combined error). Empty for success.
  std::span<const Error> Unwrap() const;

  // Whether `target` is this error or one it wraps, at any depth (by identity).
  bool Is(const Error& target) const;
  // The first detail of type D in this error or the errors it wraps (depth first), or null.
  template <class D>
  const D* As() const;

  // The detail this error holds; null for success.
  const ErrorDetail* detail() const noexcept { return detail_.get(); }

 private:
  std::shared_ptr<const ErrorDetail> detail_;
};

// What an error is: its message and the errors it wraps. Derive from it for errors that carry data
// a caller inspects with `Error::As`.
class ErrorDetail {
 public:
  // The error with the full message `message`, wrapping `wrapped`.
  explicit ErrorDetail(std::string message, std::vector<Error> wrapped = {})
      : message_(std::move(message)), wrapped_(std::move(wrapped)) {}
  virtual ~ErrorDetail() = default;

  // The full message.
  const std::string& message() const { return message_; }
  // The errors this one wraps directly.
  std::span<const Error> wrapped() const { return wrapped_; }
  // The name `%T` prints for errors of this kind.
  virtual std::string_view type_name() const { return "error"; }

 private:
  std::string message_;
  std::vector<Error> wrapped_;
};

// Several errors reported as one. Its message is "1 error occurred:\n\t* <message>\n\n" for one
// member and "<n> errors occurred:\n\t* <m1>\n\t* <m2>...\n\n" for n; its members are what it
// wraps.
class KESTRO_UTIL_EXPORT CombinedError final : public ErrorDetail {
 public:
  // The combination of `members`, described by the message above.
  explicit CombinedError(std::vector<Error> members);
  // The combined errors, in order.
  std::span<const Error> members() const { return wrapped(); }
  std::string_view type_name() const override { return "combined error"; }

 private:
  // Describes the members before they move into the base (argument order is unspecified).
  CombinedError(std::string message, std::vector<Error>& members);
  static std::string Describe(const std::vector<Error>& members);
};

// An error with exactly the message `message`.
[[nodiscard]] KESTRO_UTIL_EXPORT Error NewError(std::string message);

// An error whose message is `format` rendered by `Sprintf`. Every error argument consumed by %w
// stays reachable from the result through `Is` and `As`.
template <class... Args>
[[nodiscard]] Error Errorf(std::string_view format, const Args&... args);

// `message` + ": " + inner's message, wrapping `inner`. Wrapping success gives success.
[[nodiscard]] KESTRO_UTIL_EXPORT Error Wrap(const Error& inner, std::string_view message);

// Adds `more` to `base` as one combined error: a combined error's members are added one by one,
// empty errors are skipped. When `base` is a combined error its members come first; any other
// present `base` becomes the first member. Gives success when no member remains.
[[nodiscard]] KESTRO_UTIL_EXPORT Error AppendErrors(const Error& base, std::span<const Error> more);
[[nodiscard]] inline Error AppendErrors(const Error& base, std::initializer_list<Error> more) {
  return AppendErrors(base, std::span<const Error>(more.begin(), more.size()));
}

// ----------------------------------------------------------------------------------------------
// Implementation details.

namespace errors_internal {
KESTRO_UTIL_EXPORT Error MakeFormatted(std::string message,
                                       std::span<const sprintf_internal::FormatArg> args,
                                       const std::vector<size_t>& wrapped);
}  // namespace errors_internal

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::string message;
  std::vector<size_t> wrapped;
  if constexpr (sizeof...(Args) == 0) {
    sprintf_internal::FormatInto(message, format, {}, &wrapped);
    return errors_internal::MakeFormatted(std::move(message), {}, wrapped);
  } else {
    const sprintf_internal::FormatArg list[] = {sprintf_internal::FormatArg::Of(args)...};
    sprintf_internal::FormatInto(message, format, list, &wrapped);
    return errors_internal::MakeFormatted(std::move(message), list, wrapped);
  }
}

template <class D>
const D* Error::As() const {
  if (!detail_) return nullptr;
  if (const D* d = dynamic_cast<const D*>(detail_.get())) return d;
  for (const Error& inner : detail_->wrapped()) {
    if (const D* d = inner.As<D>()) return d;
  }
  return nullptr;
}

}  // namespace kestro

#endif  // KESTRO_COMMON_UTIL_ERRORS_H_
