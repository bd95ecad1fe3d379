// The executor that runs the runtime's tasks.
//
// Registrations, calls and lifts are coroutines (task.h) that suspend instead of blocking when
// they wait for an output or an engine call; a pending apply is a continuation object parked on
// its source (apply.h). Neither holds a thread while it waits. When one can proceed it is resumed
// on the executor: a bounded pool of worker threads.
//
// Cost model: the pool runs `DefaultWorkerCount()` runnable workers, which serve any number of
// tasks. A worker that must block for real (user code waiting synchronously inside an applier, a
// synchronous engine call) declares it with `BlockingRegion`: before it blocks, the pool starts a
// worker in its place if it would otherwise have fewer runnable ones, so the tasks it waits for
// still run. At most `kMaxBlockedWorkers` workers block at once; a region that would exceed
// that, or whose replacement cannot be started, fails (its `status()` says why) and the caller
// must not block. Extra workers exit once idle.
//
// Thread rules: `Post` may be called from any thread, including from a task and from gRPC's
// completion threads. Posted functions run on worker threads, never inline.
#ifndef KESTRO_KESTRO_INTERNAL_EXECUTOR_H_
#define KESTRO_KESTRO_INTERNAL_EXECUTOR_H_

#include <functional>

#include "common/util/errors.h"
#include "kestro_runtime_export.h"

namespace kestro::internal {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `fn` soon on a worker thread.
  virtual void Post(std::function<void()> fn) = 0;
};

// The process-wide executor. Its workers are daemon-like: they live until the process exits and
// hold no task at that point (see `TaskTracker` in task.h).
KESTRO_RUNTIME_EXPORT Executor& DefaultExecutor();

// The number of runnable workers of the default executor: the CPUs this process may use (its
// affinity mask bounded by its cgroup CPU quota, cpu_quota.h), at least 2.
KESTRO_RUNTIME_EXPORT int DefaultWorkerCount();

// The most workers of the default executor that may block in a BlockingRegion at once.
inline constexpr int kMaxBlockedWorkers = 256;

// Marks the current thread as blocked for real for the lifetime of the object. On a worker of
// the default executor the pool keeps its runnable workers meanwhile; elsewhere it does nothing.
// When the pool cannot (too many blocked workers, no thread to start), `status()` is the error
// naming the cause and the caller must not block: waiting could stall the tasks it waits for.
class KESTRO_RUNTIME_EXPORT BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

  const Error& status() const { return status_; }

 private:
  bool entered_ = false;
  Error status_;
};

struct PoolStats {
  int target = 0;   // runnable workers the pool keeps
  int workers = 0;  // live workers, blocked ones included
  int blocked = 0;
};

namespace executor_testing {
KESTRO_RUNTIME_EXPORT PoolStats Stats();
// Makes every later attempt to start a worker fail, as when the process is out of threads.
KESTRO_RUNTIME_EXPORT void FailThreadStarts(bool fail);
}  // namespace executor_testing

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_EXECUTOR_H_
