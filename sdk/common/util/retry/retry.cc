#include "common/util/retry/retry.h"

#include <algorithm>

namespace kestro::util::retry {

void Signal::Fire() {
  std::lock_guard lock(mu_);
  fired_ = true;
  cv_.notify_all();
}

bool Signal::WaitOrCancel(const CallContext& ctx) {
  // Registered before taking `mu_`: on an already cancelled context the callback runs at once,
  // on this thread.
  CallContext::Registration registration = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  const auto settled = [this] { return fired_ || cancelled_; };
  if (deadline_) {
    if (!cv_.wait_until(lock, *deadline_, settled)) fired_ = true;  // the deadline passed
  } else {
    cv_.wait(lock, settled);
  }
  // A signal that fired is reported as fired even when the context was cancelled meanwhile.
  return fired_;
}

std::shared_ptr<Signal> SystemAfter(Duration d) {
  return std::make_shared<Signal>(std::chrono::steady_clock::now() + d);
}

namespace internal {

bool RunUntil(const CallContext& ctx, const AfterFunc& after, std::optional<Duration> delay,
              std::optional<double> backoff, std::optional<Duration> max_delay,
              const std::function<bool(int, Duration)>& attempt) {
  Duration next = delay.value_or(std::chrono::milliseconds(100));
  const double factor = backoff.value_or(1.5);
  const Duration cap = max_delay.value_or(std::chrono::seconds(5));
  const AfterFunc& timer = after ? after : AfterFunc(SystemAfter);
  for (int tries = 0;; ++tries) {
    const Duration wait = std::min(next, cap);
    if (attempt(tries, wait)) return true;
    if (!timer(wait)->WaitOrCancel(ctx)) return false;
    // Truncated to whole nanoseconds. Anything past the cap (or not a number) is the cap, which
    // also keeps the conversion back to an integer in range.
    const double product = static_cast<double>(wait.count()) * factor;
    next = product < static_cast<double>(cap.count())
               ? Duration(static_cast<Duration::rep>(std::max(product, 0.0)))
               : cap;
  }
}

}  // namespace internal
}  // namespace kestro::util::retry
