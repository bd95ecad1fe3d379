// A bound on the engine calls in flight at once.
//
// Thousands of registrations can be ready at the same moment; sending them all at once costs the
// transport tens of kilobytes per open call and gains nothing, since the engine works through
// them at its own pace. A task takes a slot before it sends and gives it back when the answer has
// arrived; a task that finds no slot free suspends (it holds no thread) until one is.
//
//   CallSlots::Slot slot = co_await slots.Acquire();
//   ... co_await the call ...
//   // the slot is released when `slot` goes out of scope
#ifndef KESTRO_KESTRO_INTERNAL_CALL_SLOTS_H_
#define KESTRO_KESTRO_INTERNAL_CALL_SLOTS_H_

#include <coroutine>
#include <deque>
#include <mutex>
#include <utility>

#include "kestro/internal/task.h"

namespace kestro::internal {

class CallSlots {
 public:
  // REQUIRES: limit > 0.
  explicit CallSlots(int limit) : free_(limit) {}
  CallSlots(const CallSlots&) = delete;
  CallSlots& operator=(const CallSlots&) = delete;

  // An acquired slot; releases it when destroyed.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(CallSlots* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        Reset();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    ~Slot() { Reset(); }
    void Reset() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->Release();
    }

   private:
    CallSlots* owner_ = nullptr;
  };

  class Acquirer {
   public:
    explicit Acquirer(CallSlots* slots) : slots_(slots) {}
    bool await_ready() { return slots_->TryTake(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      return slots_->Wait(Suspended::Of(h));
    }
    Slot await_resume() { return Slot(slots_); }

   private:
    CallSlots* slots_;
  };

  // Takes a slot, suspending until one is free.
  Acquirer Acquire() { return Acquirer(this); }

 private:
  bool TryTake() {
    std::lock_guard lock(mu_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  // Parks `task` unless a slot came free meanwhile (then takes it and returns false).
  bool Wait(Suspended task) {
    std::lock_guard lock(mu_);
    if (free_ > 0) {
      --free_;
      std::move(task).Release();
      return false;
    }
    waiting_.push_back(std::move(task));
    return true;
  }
  // Hands the slot to the first waiting task, or frees it.
  void Release() {
    Suspended next;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    std::move(next).Resume();
  }

  std::mutex mu_;
  int free_;                       // guarded by mu_
  std::deque<Suspended> waiting_;  // guarded by mu_
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_CALL_SLOTS_H_
