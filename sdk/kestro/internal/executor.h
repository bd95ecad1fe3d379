// The executor that runs the runtime's tasks.
//
// Every registration, call, apply and lift is a task. Tasks are C++20 coroutines (task.h) that
// suspend instead of blocking when they wait for an output or an engine call, so a pending apply
// costs its coroutine frame, not a thread. When a task can proceed it is resumed on the executor:
// a bounded pool of worker threads.
//
// Cost model: a worker pool of `max(2, hardware threads)` threads serves any number of tasks.
// A worker that must block for real (user code waiting synchronously inside an applier, a
// synchronous engine call) declares it with `BlockingRegion`; while it blocks, the pool may start
// one extra worker so that the tasks it waits for can still run. Extra workers exit once idle.
//
// Thread rules: `Post` may be called from any thread, including from a task and from gRPC's
// completion threads. Posted functions run on worker threads, never inline.
#ifndef KESTRO_KESTRO_INTERNAL_EXECUTOR_H_
#define KESTRO_KESTRO_INTERNAL_EXECUTOR_H_

#include <functional>

namespace kestro::internal {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `fn` soon on a worker thread.
  virtual void Post(std::function<void()> fn) = 0;
};

// The process-wide executor. Its workers are daemon-like: they live until the process exits and
// hold no task at that point (see `TaskTracker` in task.h).
Executor& DefaultExecutor();

// Marks the current thread as blocked for real for the lifetime of the object. On a worker of
// the default executor this lets the pool add a worker; elsewhere it does nothing.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  bool on_worker_;
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_EXECUTOR_H_
