/*
 * Keeps the process-wide count of root tasks and runs resumptions and teardown. Spawn counts a
 * task and posts it; ResumeHere runs it until it suspends or ends; DestroyRoot frees the frame and
 * lowers the count, which wakes WaitIdle at zero. Teardown requested during a resumption waits in
 * a per-thread list until the outermost one has returned.
 */
#include "kestro/internal/task.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/util/contract/contract.h"

namespace kestro::internal {
namespace {

struct LiveCount {
  std::mutex mu;
  std::condition_variable idle;
  int64_t count = 0;
};

LiveCount& LiveTasks() {
  static LiveCount* live = new LiveCount();  // never destroyed: tasks may end during exit
  return *live;
}

}  // namespace

void TaskTracker::Started() {
  LiveCount& l = LiveTasks();
  std::lock_guard lock(l.mu);
  ++l.count;
}

void TaskTracker::Ended() {
  LiveCount& l = LiveTasks();
  std::lock_guard lock(l.mu);
  if (--l.count == 0) l.idle.notify_all();
}

int64_t TaskTracker::Live() {
  LiveCount& l = LiveTasks();
  std::lock_guard lock(l.mu);
  return l.count;
}

void TaskTracker::WaitIdle() {
  BlockingRegion blocking;
  LiveCount& l = LiveTasks();
  std::unique_lock lock(l.mu);
  l.idle.wait(lock, [&] { return l.count == 0; });
}

void FailOnTaskException() { util::contract::Failf("an exception escaped a runtime task"); }

namespace {

// Work deferred by Reap on this thread, and whether the thread is inside a resumption or a reap.
struct Reaped {
  void (*fn)(void*);
  void* arg;
};
thread_local std::vector<Reaped> t_reaped;
thread_local int t_busy = 0;

void RunReaped() {
  ++t_busy;
  while (!t_reaped.empty()) {
    // Copied and removed before the call, because `fn` may append to the vector and move its
    // elements.
    const Reaped r = t_reaped.back();
    t_reaped.pop_back();
    r.fn(r.arg);  // may reap more: appended, run by this loop
  }
  --t_busy;
}

}  // namespace

void Reap(void (*fn)(void*), void* arg) {
  if (t_busy > 0) {
    t_reaped.push_back(Reaped{fn, arg});
    return;
  }
  ++t_busy;
  fn(arg);
  --t_busy;
  RunReaped();
}

void ResumeHere(std::coroutine_handle<> h) {
  ++t_busy;
  h.resume();
  --t_busy;
  if (t_busy == 0) RunReaped();
}

void Suspended::Resume() && {
  // Both handles are cleared before posting: the destructor then has nothing to tear down, and a
  // worker may run the coroutine before `Post` returns.
  const std::coroutine_handle<> h = std::exchange(resume_, {});
  root_ = {};
  DefaultExecutor().Post([h] { ResumeHere(h); });
}

void DestroyRoot(std::coroutine_handle<> root) {
  root.destroy();
  TaskTracker::Ended();
}

void Spawn(Task<void> task) {
  auto h = task.Release();
  // A root is its own root, so dropping a Suspended anywhere in its chain destroys the whole
  // chain.
  h.promise().root = h;
  // Counted before posting, since the task could otherwise end before it was counted.
  TaskTracker::Started();
  DefaultExecutor().Post([h] { ResumeHere(h); });
}

}  // namespace kestro::internal
