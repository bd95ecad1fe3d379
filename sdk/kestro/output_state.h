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
//   - Blocking waiters sleep on a condition variable shared by many states (a settled state wakes
//     it when one of its waiters sleeps); tasks awaiting with `co_await` park a `Suspended` and
//     are resumed on the executor with their result already copied out. The cancellation of a
//     call context is looked at before each sleep or suspension and after each wake-up; it does not
//     by itself wake a waiter.
//   - A task never holds a strong reference to the state it is suspended on: a state destroyed
//     while still pending (nobody can settle it any more) destroys the tasks parked on it.
#ifndef KESTRO_KESTRO_OUTPUT_STATE_H_
#define KESTRO_KESTRO_OUTPUT_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/dependencies.h"
#include "kestro/internal/task.h"
#include "kestro/work_group.h"
#include "kestro_runtime_export.h"

namespace kestro {

// What awaiting an output yields.
struct Awaited {
  // The value; empty when unknown or failed.
  Value value;
  // Whether the value is known.
  bool known = false;
  // Whether the value is secret.
  bool secret = false;
  // The resources the value depends on.
  Dependencies deps;
  // The failure; empty when the output resolved.
  Error err;
};

// The state behind an output (see the top of this file): it settles exactly once.
class KESTRO_RUNTIME_EXPORT OutputState {
 public:
  // What state() gives: pending, or settled with a value or with an error.
  enum : uint32_t { kPending = 0, kResolved = 1, kRejected = 2 };

  // A state destroyed while tasks are parked on it destroys them (they can never be resumed).
  ~OutputState();
  // A state is shared through pointers, never copied.
  OutputState(const OutputState&) = delete;
  OutputState& operator=(const OutputState&) = delete;

  // The one settling operation. A held output in `value` whose state belongs to another work
  // group (or none) keeps this state counted in its own group until that inner output settles.
  void fulfillValue(Value value, bool known, bool secret, Dependencies deps, Error err);
  // The same as fulfillValue.
  void fulfill(Value value, bool known, bool secret, Dependencies deps, Error err) {
    fulfillValue(std::move(value), known, secret, std::move(deps), std::move(err));
  }
  // fulfillValue without an error: settles the state resolved.
  void resolve(Value value, bool known, bool secret, Dependencies deps) {
    fulfillValue(std::move(value), known, secret, std::move(deps), Error());
  }
  void resolveValue(Value value, bool known, bool secret, Dependencies deps) {
    fulfillValue(std::move(value), known, secret, std::move(deps), Error());
  }
  // fulfillValue with the error `err`: settles the state rejected (known, not secret, no value,
  // no dependencies).
  void reject(Error err) { fulfillValue(Value(), true, false, {}, std::move(err)); }

  // Blocks until this state alone has settled (or `ctx` reports an error).
  Awaited awaitOnce(const CallContext& ctx);
  // Blocks until the chain of outputs starting here has settled; see `AwaitChain`.
  Awaited await(const CallContext& ctx);

  // The current dependencies (a copy of the stored list).
  Dependencies dependencies() const;
  // The description of the value's type.
  const Type* elementType() const { return element_; }
  // The work group that counts this state while it is pending; null for none.
  const std::shared_ptr<workGroup>& join() const;
  // kPending, kResolved or kRejected.
  uint32_t state() const;

  // A settled state's outcome, read in place rather than copied.
  struct SettledView {
    // The value; empty when unknown or failed.
    const Value& value;
    // Whether the value is known.
    bool known;
    // Whether the value is secret.
    bool secret;
    // The resources the value depends on.
    const Dependencies& deps;
    // The failure; empty when the state resolved.
    const Error& err;
  };
  // The outcome when this state has settled, nothing while it is pending. Settled fields never
  // change again, so the view stays valid for as long as the state lives.
  std::optional<SettledView> peekSettled() const {
    if (!SettledNow()) return std::nullopt;
    // A rejected state holds its error where a resolved one holds its value.
    static const Value kNoValue;
    static const Error kNoError;
    if (state_.load(std::memory_order_relaxed) == kRejected) {
      return SettledView{kNoValue, known_, secret_, deps_, err_};
    }
    return SettledView{value_, known_, secret_, deps_, kNoError};
  }

  // From a task: `co_await OutputState::AwaitOnce(std::move(state), ctx)`. Takes the reference
  // so that the suspended task does not keep the state alive.
  static auto AwaitOnce(std::shared_ptr<OutputState> state, const CallContext& ctx);

  // Something parked on a state until it settles: a suspended task, or the continuation of an
  // apply. While parked it is owned by the state, which calls exactly one of:
  class Waiter {
   public:
    virtual ~Waiter() = default;
    // The state settled with `result`. Called without the state's lock, on the settling thread,
    // so it must only hand the work on (to the executor). The waiter owns itself again.
    virtual void Settled(Awaited result) = 0;
    // The state was destroyed unsettled: nothing can settle it any more. The waiter owns itself
    // again (and usually destroys itself).
    virtual void Abandoned() = 0;

   private:
    friend class OutputState;
    Waiter* next_ = nullptr;
  };

  // Parks `waiter` until this state settles. Returns false without parking when the state has
  // settled (its outcome is written to `*now`) or when `ctx` reports an error (written to `*now`
  // as known, with no value).
  bool Park(Waiter* waiter, const CallContext& ctx, Awaited* now);

 private:
  struct OnceAwaiter;

  // The outcome of a settled state (under the lock or not: settled fields never change).
  Awaited CopyOutLocked() const;
  // Whether the state has settled, without the lock.
  bool SettledNow() const { return state_.load(std::memory_order_acquire) != kPending; }
  friend class ChainAwaiter;

  // A four-byte lock: thousands of states are pending at once in a large program, and a
  // std::mutex alone would be a third of each. It is held only for a few field updates (and
  // the work group's count), so waiting for it sleeps without spinning first.
  class Lock {
   public:
    void lock() {
      uint32_t seen = 0;
      if (!word_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) Wait(seen);
    }
    void unlock() {
      if (word_.exchange(0, std::memory_order_release) == 2) word_.notify_one();
    }

   private:
    // Sleeps until the lock is free and takes it; `seen` is what the failed attempt saw.
    void Wait(uint32_t seen);
    // 0 free, 1 held, 2 held with (possibly) a thread waiting for it.
    std::atomic<uint32_t> word_{0};
  };

  // Where a state's work group is kept: nowhere (it has none), just after the state, or in the
  // header of the block the state was made in (kJoinInBlock + its index there).
  enum : uint8_t { kNoJoin = 0, kJoinAfter = 1, kJoinInBlock = 2 };
  // Made by newOutputState and internal::NewOutputStates only, which keep the work group where
  // `join_at` says.
  OutputState(const Type* element, Dependencies deps, uint8_t join_at)
      : join_at_(join_at), element_(element), deps_(std::move(deps)), value_() {}
  friend struct OutputStateMaker;

  // Settles the state under the lock; the waiters to tell once it is released.
  Waiter* SettleLocked(Value& value, bool known, bool secret, Dependencies& deps, Error& err);

  // Field order packs the state into as few bytes as possible: a pending output costs this
  // object and its control block. What only some states need lives elsewhere: the work group
  // beside the state or its block (when there is one), a rejected state's error where a resolved
  // one holds its value, and blocking waiters on condition variables shared by many states.
  mutable Lock mu_;
  // Written under mu_ once the settled fields are, which never change again: a reader that sees
  // it settled (acquire) may read them without the lock.
  std::atomic<uint8_t> state_{kPending};
  bool known_ : 1 = false;
  bool secret_ : 1 = false;
  bool sleepers_ : 1 = false;  // a blocking waiter has slept on this state
  const uint8_t join_at_;
  const Type* const element_;
  Dependencies deps_;
  Waiter* parked_ = nullptr;  // intrusive list of parked waiters
  union {
    Value value_;  // unless rejected
    Error err_;    // once rejected
  };
};

// A new pending state; adds one to `join` when there is one.
KESTRO_RUNTIME_EXPORT std::shared_ptr<OutputState> newOutputState(std::shared_ptr<workGroup> join,
                                                                  const Type* element,
                                                                  Dependencies deps);

// The state of the output `v` holds, or null when `v` does not hold an output (or holds the null
// output).
KESTRO_RUNTIME_EXPORT std::shared_ptr<OutputState> getOutputState(const Value& v);
// Whether `v` holds an output (possibly the null output).
KESTRO_RUNTIME_EXPORT bool holdsOutput(const Value& v);

// The union of two dependency lists: see the comments in the implementation for the rules.
KESTRO_RUNTIME_EXPORT Dependencies mergeDependencies(const Dependencies& ours,
                                                     const Dependencies& theirs);
// `ours = mergeDependencies(ours, theirs)`, taking `theirs` over without a copy when `ours` is
// empty.
KESTRO_RUNTIME_EXPORT void mergeDependenciesInto(Dependencies& ours, Dependencies&& theirs);

// The null state awaits as no value, unknown, not secret, no dependencies, no error.
KESTRO_RUNTIME_EXPORT Awaited NullAwaited();

// What `co_await AwaitChain(...)` suspends on: see AwaitChain. It is not a coroutine, so awaiting
// costs no frame; links that have settled already are read without suspending.
class KESTRO_RUNTIME_EXPORT ChainAwaiter final : public OutputState::Waiter {
 public:
  // Awaits the chain starting at `state` (none: the null output) under `ctx`.
  ChainAwaiter(std::shared_ptr<OutputState> state, CallContext ctx)
      : next_(std::move(state)), ctx_(std::move(ctx)) {}
  // An awaiter is used once, in place.
  ChainAwaiter(const ChainAwaiter&) = delete;
  ChainAwaiter& operator=(const ChainAwaiter&) = delete;

  // Follows the links that have settled; true when the chain has ended (no suspension).
  bool await_ready();
  // Parks the task on the first pending link; false when the chain ended meanwhile.
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    task_ = internal::Suspended::Of(h);
    if (ParkOnNext()) return true;
    std::move(task_).Release();
    return false;
  }
  // The outcome of the whole chain.
  Awaited await_resume() { return std::move(total_); }

  // A link settled: follows the chain on, and resumes the task once it has ended.
  void Settled(Awaited result) override;
  // A link can never settle: the task goes with it.
  void Abandoned() override;

 private:
  // Folds one settled link into the total; true when the chain ends there, else next_ is the
  // following link.
  bool Fold(Awaited once);
  // Parks on next_ and the links after it until one is pending (true) or the chain ends (false).
  // Gives up the reference to each link before parking on it, so that a link destroyed
  // unsettled takes the task with it.
  bool ParkOnNext();

  std::shared_ptr<OutputState> next_;
  CallContext ctx_;
  internal::Suspended task_;
  Awaited total_{Value(), true, false, {}, Error()};
};

// From a task: `co_await AwaitChain(state, ctx)` awaits the chain of outputs starting at `state`
// (an output resolved to another output continues with that one). Known only if every link was
// known, secret if any was; the dependencies of every link are collected. A null state awaits as
// `NullAwaited()`.
inline ChainAwaiter AwaitChain(std::shared_ptr<OutputState> state, CallContext ctx) {
  return ChainAwaiter(std::move(state), std::move(ctx));
}

// ----------------------------------------------------------------------------------------------

struct KESTRO_RUNTIME_EXPORT OutputState::OnceAwaiter final : OutputState::Waiter {
  OnceAwaiter(std::shared_ptr<OutputState> s, const CallContext& c) : state(std::move(s)), ctx(c) {}

  std::shared_ptr<OutputState> state;
  const CallContext& ctx;
  internal::Suspended task;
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
    task = internal::Suspended::Of(h);
    // Give up the reference before parking: if it was the last one, the state dies unsettled and
    // takes this task with it (through internal::Reap, once this suspension has completed).
    std::shared_ptr<OutputState> s = std::move(state);
    if (s->Park(this, ctx, &result)) return true;
    std::move(task).Release();
    return false;
  }
  Awaited await_resume() { return std::move(result); }

  void Settled(Awaited r) override {
    result = std::move(r);
    std::move(task).Resume();
  }
  void Abandoned() override {
    // This awaiter lives in the frame that `doomed` destroys: move the handle out first.
    internal::Suspended doomed = std::move(task);
  }
};

inline auto OutputState::AwaitOnce(std::shared_ptr<OutputState> state, const CallContext& ctx) {
  return OnceAwaiter(std::move(state), ctx);
}

}  // namespace kestro

#endif  // KESTRO_KESTRO_OUTPUT_STATE_H_
