// Tasks: coroutines that suspend instead of blocking.
//
// `Task<T>` is a lazily started coroutine producing a T. A task awaits another with `co_await`
// (the child runs at once, on the same thread, and continues its parent when it ends). `Spawn`
// starts a detached root task on the default executor; the caller never blocks.
//
// Waiting for an event: an awaiter hands the runtime a `Suspended` for the current coroutine.
// Exactly one of two things then happens to it:
//   - `Resume()`: the coroutine continues on the executor;
//   - it is dropped without being resumed: the event can no longer happen (the output state it
//     waited for was destroyed unsettled), so the whole task chain is destroyed with it.
// So the runtime's own awaits do not keep a strong reference to the thing they are suspended on
// (that would be a cycle: the thing owns the task, the task owns the thing): the task hands the
// reference to the awaiter, which gives it up while suspended. A lift, which must keep its input,
// keeps the outputs in it alive until they settle.
//
// Destroying a dropped chain never happens inside a suspension: the last reference to what a
// task waits for can go away while that task (or its parent, in `Task::await_suspend`) is still
// suspending, and its frames must outlive that. Work of this kind (destroying a chain, telling
// parked waiters that their state is gone) goes through `Reap`, which defers it while the thread
// is resuming a task and runs it once the resumption has returned; outside a resumption it runs
// at once, iteratively, so that long chains of dropped work do not grow the stack.
//
// `TaskTracker` counts root tasks from `Spawn` until they end (or are destroyed), so the owner of
// a run can wait until no task is alive.
//
// Exceptions must not leave a task: runtime code reports failure through errors, and the places
// that call user code (appliers) catch what it throws. An exception reaching a task's frame is a
// contract failure.
#ifndef KESTRO_KESTRO_INTERNAL_TASK_H_
#define KESTRO_KESTRO_INTERNAL_TASK_H_

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <optional>
#include <utility>

#include "kestro/internal/executor.h"

namespace kestro::internal {

// Live root tasks, process-wide.
class KESTRO_RUNTIME_EXPORT TaskTracker {
 public:
  static void Started();
  static void Ended();
  static int64_t Live();
  // Blocks until no root task is alive.
  static void WaitIdle();
};

struct PromiseBase {
  PromiseBase() = default;
  PromiseBase(const PromiseBase&) = delete;

  std::coroutine_handle<> continuation;  // the awaiting parent; null for a root
  std::coroutine_handle<> root;          // the root of this chain of tasks
};

// Destroys a root task's frame (with every task it awaits) and only then counts it as ended, so
// that nothing the frame owned is still alive when TaskTracker::WaitIdle returns.
KESTRO_RUNTIME_EXPORT void DestroyRoot(std::coroutine_handle<> root);

// Runs `fn(arg)` now, or, when this thread is resuming a task or already running reaped work,
// as soon as that has returned. For tearing down abandoned work; see the file comment.
KESTRO_RUNTIME_EXPORT void Reap(void (*fn)(void*), void* arg);

// Resumes `h` on this thread and then runs the work reaped meanwhile. The one way the executor
// continues a task (a task awaiting a child resumes it directly, inside this).
KESTRO_RUNTIME_EXPORT void ResumeHere(std::coroutine_handle<> h);

[[noreturn]] KESTRO_RUNTIME_EXPORT void FailOnTaskException();

// A coroutine suspended until an event; see the file comment.
class KESTRO_RUNTIME_EXPORT Suspended {
 public:
  Suspended() = default;
  Suspended(std::coroutine_handle<> resume, std::coroutine_handle<> root)
      : resume_(resume), root_(root) {}
  template <class P>
  static Suspended Of(std::coroutine_handle<P> h) {
    return Suspended(h, h.promise().root);
  }
  Suspended(Suspended&& o) noexcept
      : resume_(std::exchange(o.resume_, {})), root_(std::exchange(o.root_, {})) {}
  Suspended& operator=(Suspended&& o) noexcept {
    if (this != &o) {
      Abandon();
      resume_ = std::exchange(o.resume_, {});
      root_ = std::exchange(o.root_, {});
    }
    return *this;
  }
  ~Suspended() { Abandon(); }

  explicit operator bool() const { return static_cast<bool>(resume_); }

  // Continues the coroutine on the default executor.
  void Resume() &&;
  // Forgets the coroutine without resuming or destroying it: for an awaiter that decides, inside
  // await_suspend, not to suspend after all.
  void Release() && {
    resume_ = {};
    root_ = {};
  }

 private:
  void Abandon() {
    resume_ = {};
    if (root_) {
      Reap([](void* root) { DestroyRoot(std::coroutine_handle<>::from_address(root)); },
           std::exchange(root_, {}).address());
    }
  }

  std::coroutine_handle<> resume_;
  std::coroutine_handle<> root_;
};

template <class T>
class Task;

namespace task_internal {

template <class T>
struct Storage {
  std::optional<T> value;
  void return_value(T v) { value.emplace(std::move(v)); }
  T Take() { return std::move(*value); }
};
template <>
struct Storage<void> {
  void return_void() {}
  void Take() {}
};

}  // namespace task_internal

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // A child and its parent race to the end of the child: whichever of the two arrives second
  // (the child's end, or the parent's decision to suspend) continues the parent. A child that
  // ends without suspending thus returns to its parent like a function, without growing the
  // stack (symmetric transfer alone is not a guaranteed tail call in unoptimised builds).
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept {
      promise_type& p = h.promise();
      if (!p.continuation) {
        DestroyRoot(h);  // a root owns itself
        return std::noop_coroutine();
      }
      if (p.ready.exchange(true, std::memory_order_acq_rel)) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  struct promise_type : PromiseBase, task_internal::Storage<T> {
    std::atomic<bool> ready{false};
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { FailOnTaskException(); }
  };

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  // Awaiting a task from another task runs it now and resumes the parent when it ends.
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> parent) noexcept {
    promise_type& p = h_.promise();
    p.continuation = parent;
    p.root = parent.promise().root;
    h_.resume();
    return !p.ready.exchange(true, std::memory_order_acq_rel);
  }
  T await_resume() { return h_.promise().Take(); }

  // Gives up ownership of the coroutine (for Spawn).
  Handle Release() { return std::exchange(h_, {}); }

 private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

// Starts `task` as a detached root task on the default executor.
KESTRO_RUNTIME_EXPORT void Spawn(Task<void> task);

// Suspends the current task and continues it on the default executor (lets other work run).
struct Reschedule {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Suspended::Of(h).Resume();
  }
  void await_resume() const noexcept {}
};

// Runs `task` as a root task and blocks the calling thread until it ends; returns its result.
// For the program's main task and for tests; never call it from a task.
template <class T>
T RunSync(Task<T> task);

}  // namespace kestro::internal

#include "kestro/internal/task_inl.h"  // IWYU pragma: keep
#include "kestro_runtime_export.h"

#endif  // KESTRO_KESTRO_INTERNAL_TASK_H_
