// Contract checks: assertions and preconditions whose failure is a fatal internal error.
//
// A failed check writes "fatal: <text>: <message>" to standard error and aborts the process;
// nothing catches it. Use these for programming errors only (a misdeclared type, a broken
// invariant). Conditions that outside data can cause are returned as errors instead.
//
// Example:
//   contract::Assertf(state != nullptr, "output %v has no state", name);
#ifndef KESTRO_COMMON_UTIL_CONTRACT_CONTRACT_H_
#define KESTRO_COMMON_UTIL_CONTRACT_CONTRACT_H_

#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "common/util/sprintf.h"
#include "kestro_util_export.h"

namespace kestro::util::contract {

// Ends the process: writes Sprintf("fatal: %v", Sprintf("%v: %v", what, message)) to standard
// error and aborts.
[[noreturn]] KESTRO_UTIL_EXPORT void Fail(std::string_view what, std::string_view message);

// Fails with "An assertion has failed" when `condition` is false. The message is formatted only
// then.
template <class... Args>
void Assertf(bool condition, std::string_view format, const Args&... args) {
  if (!condition) [[unlikely]] {
    Fail("An assertion has failed", Sprintf(format, args...));
  }
}

// Always fails, with "A failure has occurred".
template <class... Args>
[[noreturn]] void Failf(std::string_view format, const Args&... args) {
  Fail("A failure has occurred", Sprintf(format, args...));
}

// Fails with "A precondition has failed for <param>" when `condition` is false.
template <class... Args>
void Requiref(bool condition, std::string_view param, std::string_view format,
              const Args&... args) {
  if (!condition) [[unlikely]] {
    Fail(Sprintf("A precondition has failed for %v", param), Sprintf(format, args...));
  }
}

// Discards `err`, logging it at verbosity 3 when present:
// "Explicitly ignoring and discarding error: %v".
KESTRO_UTIL_EXPORT void IgnoreError(const Error& err);

// Closes `closable` (anything with `Error Close()`) and discards the close error like
// IgnoreError.
template <class Closable>
void IgnoreClose(Closable& closable) {
  IgnoreError(closable.Close());
}

}  // namespace kestro::util::contract

#endif  // KESTRO_COMMON_UTIL_CONTRACT_CONTRACT_H_
