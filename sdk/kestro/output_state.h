// The shared state behind every output.
//
// An output is a handle on an `OutputState` that settles exactly once, into a value (with its
// known and secret flags and the resources it depends on) or into an error.
//
// State machine (the only transitions):
//
//            fulfillValue, no error              fulfillValue, error
//   resolved <------------------------ pending ----------------------> rejected
//
//   A settled state ignores every further settlement: value, flags, dependencies and its work
//   group's count stay as they were (waiters are woken again, harmlessly).
//
// Thread rules:
//   - Any thread or task may settle or await any state. Every field is guarded by `mu_`; no
//     operation holds the locks of two states at once.
//   - Settling inside a work group calls the group's `Done` while holding `mu_` (lock order:
//     output state, then work group).
//   - Blocking waiters sleep on `cond_`; tasks awaiting with `co_await` park a `Suspended` and are
//     resumed on the executor with their result already copied out. The cancellation of a call
//     context is looked at before each sleep or suspension and after each wake-up; it does not by
//     itself wake a waiter.
//   - A task never holds a strong reference to the state it is suspended on: a state destroyed
//     while still pending (nobody can settle it any more) destroys the tasks parked on it.
#ifndef KESTRO_KESTRO_OUTPUT_STATE_H_
#define KESTRO_KESTRO_OUTPUT_STATE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/internal/task.h"
#include "kestro/type.h"
#include "kestro/value.h"
#include "kestro/work_group.h"

namespace kestro {

class Resource;

// The resources a value depends on, compared by identity.
using Dependencies = std::vector<std::shared_ptr<Resource>>;

// What awaiting an output yields.
struct Awaited {
  Value value;
  bool known = false;
  bool secret = false;
  Dependencies deps;
  Error err;
};

class OutputState {
 public:
  enum : uint32_t { kPending = 0, kResolved = 1, kRejected = 2 };

  // Use newOutputState.
  OutputState(std::shared_ptr<workGroup> join, const Type* element, Dependencies deps);
  // A state destroyed while tasks are parked on it destroys them (they can never be resumed).
  ~OutputState();
  OutputState(const OutputState&) = delete;
  OutputState& operator=(const OutputState&) = delete;

  // The one settling operation. A held output in `value` whose state belongs to another work
  // group (or none) keeps this state counted in its own group until that inner output settles.
  void fulfillValue(Value value, bool known, bool secret, Dependencies deps, Error err);
  void fulfill(Value value, bool known, bool secret, Dependencies deps, Error err) {
    fulfillValue(std::move(value), known, secret, std::move(deps), std::move(err));
  }
  void resolve(Value value, bool known, bool secret, Dependencies deps) {
    fulfillValue(std::move(value), known, secret, std::move(deps), Error());
  }
  void resolveValue(Value value, bool known, bool secret, Dependencies deps) {
    fulfillValue(std::move(value), known, secret, std::move(deps), Error());
  }
  void reject(Error err) { fulfillValue(Value(), true, false, {}, std::move(err)); }

  // Blocks until this state alone has settled (or `ctx` reports an error).
  Awaited awaitOnce(const CallContext& ctx);
  // Blocks until the chain of outputs starting here has settled; see `AwaitChain`.
  Awaited await(const CallContext& ctx);

  // The current dependencies (a copy of the stored list).
  Dependencies dependencies() const;
  const Type* elementType() const { return element_; }
  const std::shared_ptr<workGroup>& join() const { return join_; }
  uint32_t state() const;

  // From a task: `co_await OutputState::AwaitOnce(std::move(state), ctx)`. Takes the reference
  // so that the suspended task does not keep the state alive.
  static auto AwaitOnce(std::shared_ptr<OutputState> state, const CallContext& ctx);

 private:
  struct Parked {
    internal::Suspended task;
    Awaited* slot;
  };
  struct OnceAwaiter;

  Awaited CopyOutLocked() const;
  // Registers `task` to be resumed once settled, its result written to `slot`. Returns false
  // (and fills `slot`) when the state has settled or `ctx` reports an error meanwhile.
  bool Park(internal::Suspended task, Awaited* slot, const CallContext& ctx);

  mutable std::mutex mu_;
  std::condition_variable cond_;
  const std::shared_ptr<workGroup> join_;
  uint32_t state_ = kPending;
  Value value_;
  Error err_;
  bool known_ = false;
  bool secret_ = false;
  const Type* const element_;
  Dependencies deps_;
  std::vector<Parked> parked_;
  int sleepers_ = 0;  // blocking waiters on cond_
};

// A new pending state; adds one to `join` when there is one.
std::shared_ptr<OutputState> newOutputState(std::shared_ptr<workGroup> join, const Type* element,
                                            Dependencies deps);

// The state of the output `v` holds, or null when `v` does not hold an output (or holds the null
// output).
std::shared_ptr<OutputState> getOutputState(const Value& v);
// Whether `v` holds an output (possibly the null output).
bool holdsOutput(const Value& v);

// The union of two dependency lists: see the comments in the implementation for the rules.
Dependencies mergeDependencies(const Dependencies& ours, const Dependencies& theirs);

// The null state awaits as no value, unknown, not secret, no dependencies, no error.
Awaited NullAwaited();

// From a task: awaits the chain of outputs starting at `state` (an output resolved to another
// output continues with that one). Known only if every link was known, secret if any was; the
// dependencies of every link are collected. A null state awaits as `NullAwaited()`.
internal::Task<Awaited> AwaitChain(std::shared_ptr<OutputState> state, CallContext ctx);

// ----------------------------------------------------------------------------------------------

struct OutputState::OnceAwaiter {
  std::shared_ptr<OutputState> state;
  const CallContext& ctx;
  Awaited result;

  bool await_ready() {
    if (!state) {
      result = NullAwaited();
      return true;
    }
    return false;
  }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    // Give up the reference before parking: if it was the last one, the state dies unsettled and
    // takes this task with it.
    std::shared_ptr<OutputState> s = std::move(state);
    return s->Park(internal::Suspended::Of(h), &result, ctx);
  }
  Awaited await_resume() { return std::move(result); }
};

inline auto OutputState::AwaitOnce(std::shared_ptr<OutputState> state, const CallContext& ctx) {
  return OnceAwaiter{std::move(state), ctx, {}};
}

}  // namespace kestro

#endif  // KESTRO_KESTRO_OUTPUT_STATE_H_
