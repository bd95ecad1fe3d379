// A retry loop with exponential back-off.
//
// `Retryer::Until` calls an acceptor's `Accept` until it reports done or an error, waiting between
// attempts. The first wait is `Delay` (default 100 ms); each later wait is the previous one times
// `Backoff` (default 1.5), never more than `MaxDelay` (default 5 s). Cancelling the context ends
// the loop during a wait.
//
// Example:
//   retry::Acceptor<int> acceptor{
//       .Accept = [&](int attempt, retry::Duration next_wait) -> retry::Outcome<int> {
//         if (auto n = TryOnce(); n.ok()) return {.done = true, .value = *n};
//         return {};  // not done: wait `next_wait` and try again
//       }};
//   retry::Outcome<int> outcome = retry::Until(CallContext::Background(), acceptor);
#ifndef KESTRO_COMMON_UTIL_RETRY_RETRY_H_
#define KESTRO_COMMON_UTIL_RETRY_RETRY_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/util/call_context.h"
#include "common/util/contract/contract.h"
#include "common/util/errors.h"
#include "kestro_retry_export.h"

namespace kestro::util::retry {

// The unit of waits.
using Duration = std::chrono::nanoseconds;

// A one-shot event: it fires once, by `Fire` or by reaching its deadline, and stays fired.
//
// Thread rules: every member is safe to call from any thread.
class KESTRO_RETRY_EXPORT Signal {
 public:
  // A signal that fires only through `Fire`.
  Signal() = default;
  // A signal that fires by itself at `deadline` (of the steady clock).
  explicit Signal(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  // Shared by pointer, never copied.
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Fires the signal, waking its waiters. Idempotent.
  void Fire();

  // Blocks until the signal fires or `ctx` is cancelled, whichever comes first. Returns true when
  // the signal fired, false when the context was cancelled first.
  [[nodiscard]] bool WaitOrCancel(const CallContext& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  bool cancelled_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Returns a signal that fires after the given duration.
using AfterFunc = std::function<std::shared_ptr<Signal>(Duration)>;

// The system timer: a signal that fires `d` from now.
[[nodiscard]] KESTRO_RETRY_EXPORT std::shared_ptr<Signal> SystemAfter(Duration d);

// What one attempt reports, and what `Until` returns: whether the work is done, its value and
// its error.
template <class T>
struct Outcome {
  // Whether the work is done.
  bool done = false;
  // The work's value; `T{}` when there is none.
  T value{};
  // The attempt's error; a present error ends the loop.
  Error error{};
};

// One retried operation and its back-off settings (each optional; see the file comment).
// REQUIRES: `Accept` is set. T is default-constructible ("no value" is `T{}`).
template <class T>
struct Acceptor {
  // Called with the attempt number (from 0) and the wait before the next attempt. Reporting done
  // or returning an error ends the loop.
  std::function<Outcome<T>(int attempt, Duration next_wait)> Accept{};
  // The first wait; absent: 100 ms.
  std::optional<Duration> Delay{};
  // The factor of each later wait; absent: 1.5.
  std::optional<double> Backoff{};
  // The longest wait; absent: 5 s.
  std::optional<Duration> MaxDelay{};
};

// Runs retry loops on a timer.
struct Retryer {
  // The timer used for the waits; absent means the system timer.
  AfterFunc After{};

  // Runs the loop: returns the done flag, value and error of the attempt that ended it, or
  // {done = false, no value, no error} when `ctx` was cancelled during a wait.
  template <class T>
  [[nodiscard]] Outcome<T> Until(const CallContext& ctx, const Acceptor<T>& acceptor) const;
};

// `Retryer{}.Until(ctx, acceptor)`: the loop on the system timer.
template <class T>
[[nodiscard]] Outcome<T> Until(const CallContext& ctx, const Acceptor<T>& acceptor) {
  return Retryer{}.Until(ctx, acceptor);
}

// ----------------------------------------------------------------------------------------------
// Implementation details.

namespace internal {

// The type-independent loop: calls `attempt(number, wait)` until it returns true. Returns false
// when the context was cancelled during a wait.
KESTRO_RETRY_EXPORT bool RunUntil(const CallContext& ctx, const AfterFunc& after,
                                  std::optional<Duration> delay, std::optional<double> backoff,
                                  std::optional<Duration> max_delay,
                                  const std::function<bool(int, Duration)>& attempt);

}  // namespace internal

template <class T>
Outcome<T> Retryer::Until(const CallContext& ctx, const Acceptor<T>& acceptor) const {
  util::contract::Requiref(static_cast<bool>(acceptor.Accept), "acceptor",
                           "an Acceptor needs an Accept function");
  Outcome<T> last;
  const bool finished = internal::RunUntil(ctx, After, acceptor.Delay, acceptor.Backoff,
                                           acceptor.MaxDelay, [&](int attempt, Duration wait) {
                                             last = acceptor.Accept(attempt, wait);
                                             return last.done || static_cast<bool>(last.error);
                                           });
  if (!finished) return Outcome<T>{};
  return last;
}

}  // namespace kestro::util::retry

#endif  // KESTRO_COMMON_UTIL_RETRY_RETRY_H_
