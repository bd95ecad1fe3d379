// Work groups: counters of outstanding asynchronous work that others can wait on.
//
// The context's group counts every pending output and every log message in flight; the run
// driver waits for it to drain before the program ends. A lift over outputs of several groups
// holds each of them while a private group drains.
//
// Lock order: an output state's lock may be held while calling `Add`/`Done` (output state, then
// work group); a group never calls out while holding its own lock.
#ifndef KESTRO_KESTRO_WORK_GROUP_H_
#define KESTRO_KESTRO_WORK_GROUP_H_

#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

#include "kestro/internal/task.h"
#include "kestro_runtime_export.h"

namespace kestro {

// A counter of outstanding asynchronous work that others can wait on (see the top of this file).
class KESTRO_RUNTIME_EXPORT workGroup {
 public:
  // A group with the counter at zero.
  workGroup() = default;
  // Groups are shared through pointers, never copied.
  workGroup(const workGroup&) = delete;
  workGroup& operator=(const workGroup&) = delete;

  // Adds `delta` to the counter; waking every waiter when it reaches zero.
  // REQUIRES: the counter does not become negative ("Adding %d would make workGroup counter
  // negative: %d + %d = %d"); no input can cause that, it is a programming error.
  void Add(int delta);
  // Add(-1): one piece of work has finished.
  void Done() { Add(-1); }
  // Blocks until the counter is zero.
  void Wait();
  // From a task: `co_await group.Drained()` suspends until the counter is zero.
  class DrainedAwaiter {
   public:
    // Awaits `group`, which must outlive the awaiter.
    explicit DrainedAwaiter(workGroup* group) : group_(group) {}
    // Whether the counter is already zero (then the task does not suspend).
    bool await_ready() { return group_->IsZero(); }
    // Parks the task until the counter is zero; false when it already is.
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      return group_->Park(internal::Suspended::Of(h));
    }
    // Nothing: draining has no result.
    void await_resume() const noexcept {}

   private:
    workGroup* group_;
  };
  // What `co_await` takes to suspend a task until the counter is zero.
  DrainedAwaiter Drained() { return DrainedAwaiter(this); }

  // The current count.
  int counter() const;

 private:
  bool IsZero() const;
  // Parks `waiter` until the counter is zero. Returns false, releasing the waiter, when the
  // counter already is zero (the caller then continues without suspending).
  bool Park(internal::Suspended waiter);

  mutable std::mutex mu_;
  std::condition_variable cond_;
  int counter_ = 0;
  std::vector<internal::Suspended> parked_;
};

// A list of work groups, each at most once.
class KESTRO_RUNTIME_EXPORT workGroups {
 public:
  // Appends `g`, which must not be in the list yet.
  void Append(std::shared_ptr<workGroup> g) { groups_.push_back(std::move(g)); }
  // Adds one to each member, in order.
  void add() const;
  // Calls Done on each member, in order.
  void done() const;

  // The number of groups.
  size_t size() const { return groups_.size(); }
  // The groups in the order appended.
  const std::vector<std::shared_ptr<workGroup>>& members() const { return groups_; }

 private:
  std::vector<std::shared_ptr<workGroup>> groups_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_WORK_GROUP_H_
