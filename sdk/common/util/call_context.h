// CallContext: the cancellation and deadline that travel with a call.
//
// A context is a cheap handle on shared state. `Background()` is never cancelled and has no
// deadline (every engine call of a deployment program uses it). `WithCancel` derives a context
// that is cancelled by its cancel function or when its parent is cancelled.
//
// Example:
//   auto [ctx, cancel] = kestro::CallContext::WithCancel(kestro::CallContext::Background());
//   auto handle = ctx.OnCancel([&] { call.TryCancel(); });
//   ...
//   cancel();  // runs the callback once, on the cancelling thread
//
// Thread rules: every member is safe to call from any thread.
#ifndef KESTRO_COMMON_UTIL_CALL_CONTEXT_H_
#define KESTRO_COMMON_UTIL_CALL_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/util/errors.h"
#include "kestro_util_export.h"

namespace kestro {

// The cancellation and deadline that travel with a call: a cheap handle on shared state.
class KESTRO_UTIL_EXPORT CallContext {
 public:
  // The clock of deadlines.
  using Clock = std::chrono::system_clock;
  class CancelState;

  // A registration of a cancellation callback; destroying it unregisters the callback (waiting
  // for it to finish if it is running on another thread).
  class Registration {
   public:
    // No registration.
    Registration() = default;
    // Takes over the registration of `other`, which then holds none.
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    // Unregisters this registration's callback, then takes over that of `other`.
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class CallContext;
    Registration(std::shared_ptr<CancelState> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::shared_ptr<CancelState> state_;
    uint64_t id_ = 0;
  };

  // The context that is never cancelled and has no deadline.
  static CallContext Background();

  // A context cancelled by the returned function (idempotent) or when `parent` is cancelled.
  static std::pair<CallContext, std::function<void()>> WithCancel(const CallContext& parent);

  // This context with `deadline` (or the parent's deadline when that is earlier). The deadline
  // is carried to the transport; reaching it does not by itself run cancellation callbacks.
  CallContext WithDeadline(Clock::time_point deadline) const;

  // Whether the context was cancelled.
  bool Cancelled() const;
  // "context canceled" once cancelled, "context deadline exceeded" once past the deadline, else
  // success.
  Error Err() const;
  // The deadline, if there is one.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs `callback` once when the context is cancelled: at once (on this thread) when it already
  // is. The callback must not block on work that waits for this context.
  [[nodiscard]] Registration OnCancel(std::function<void()> callback) const;

 private:
  CallContext(std::shared_ptr<CancelState> state, std::optional<Clock::time_point> deadline)
      : state_(std::move(state)), deadline_(deadline) {}

  std::shared_ptr<CancelState> state_;  // null for Background
  std::optional<Clock::time_point> deadline_;
};

// The errors `CallContext::Err` returns; compare with `Error::Is`.
KESTRO_UTIL_EXPORT const Error& ContextCanceledError();
KESTRO_UTIL_EXPORT const Error& DeadlineExceededError();

}  // namespace kestro

#endif  // KESTRO_COMMON_UTIL_CALL_CONTEXT_H_
