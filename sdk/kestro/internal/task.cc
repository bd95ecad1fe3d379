#include "kestro/internal/task.h"

#include <condition_variable>
#include <mutex>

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

void Suspended::Resume() && {
  const std::coroutine_handle<> h = std::exchange(resume_, {});
  root_ = {};
  DefaultExecutor().Post([h] { h.resume(); });
}

void DestroyRoot(std::coroutine_handle<> root) {
  root.destroy();
  TaskTracker::Ended();
}

void Spawn(Task<void> task) {
  auto h = task.Release();
  h.promise().root = h;
  TaskTracker::Started();
  DefaultExecutor().Post([h] { h.resume(); });
}

}  // namespace kestro::internal
