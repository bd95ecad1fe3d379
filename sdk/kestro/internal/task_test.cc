/*
 * Checks that nested tasks hand their values back through RunSync, and that a suspended task can
 * be resumed later or destroyed together with its frame. Event captures the suspension: a test
 * spawns WaitThenCount, waits until it has parked, then drops or resumes it. TaskTracker supplies
 * the live count and the wait for idle.
 */
#include "kestro/internal/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kestro::internal {
namespace {

Task<int> Add(int a, int b) {
  co_await Reschedule{};
  co_return a + b;
}

Task<int> Sum(int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) total = co_await Add(total, 1);
  co_return total;
}

TEST(TaskTest, NestedTasksReturnTheirValues) { EXPECT_EQ(RunSync(Sum(1000)), 1000); }

TEST(TaskTest, DeepSynchronousChainsDoNotGrowTheStack) {
  // Children that complete without suspending resume their parent by symmetric transfer.
  struct Local {
    static Task<int> Immediate(int v) { co_return v; }
    static Task<int> Many(int n) {
      int total = 0;
      for (int i = 0; i < n; ++i) total += co_await Immediate(1);
      co_return total;
    }
  };
  EXPECT_EQ(RunSync(Local::Many(1'000'000)), 1'000'000);
}

// An event a task can park on, standing for an output state.
struct Event {
  Suspended parked;
  std::atomic<bool> ready{false};
  bool await_ready() { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    // Stored before `ready` is set: WaitParked returns on `ready`, and its caller may then move
    // `parked` out.
    parked = Suspended::Of(h);
    ready = true;
  }
  void await_resume() {}
  void WaitParked() const {
    while (!ready) std::this_thread::yield();
  }
};

Task<void> WaitThenCount(Event* e, std::shared_ptr<std::atomic<int>> ran,
                         std::shared_ptr<int> guard) {
  co_await *e;
  ++*ran;
  (void)guard;
}

TEST(TaskTest, DroppingASuspensionDestroysTheWholeChain) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto guard = std::make_shared<int>(0);
  // RunSync returns when its latch opens, which can be before the spawned frame is gone; without
  // this wait, tasks of earlier tests could still change the count.
  TaskTracker::WaitIdle();
  const int64_t before = TaskTracker::Live();
  {
    Event e;
    Spawn(WaitThenCount(&e, ran, guard));
    e.WaitParked();
    EXPECT_EQ(guard.use_count(), 2);  // the suspended frame holds one
    EXPECT_EQ(TaskTracker::Live(), before + 1);
  }  // `e` dies unresumed
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(guard.use_count(), 1);  // the frame was destroyed
  EXPECT_EQ(TaskTracker::Live(), before);
}

TEST(TaskTest, ManyTasksOnFewThreads) {
  constexpr int kTasks = 10'000;
  // Sized once, because the tasks keep pointers to the elements.
  std::vector<Event> events(kTasks);
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (auto& e : events) Spawn(WaitThenCount(&e, ran, nullptr));
  for (auto& e : events) e.WaitParked();
  // Starts only after every task has parked, so all 10,000 are suspended at the same time.
  for (auto& e : events) std::move(e.parked).Resume();
  TaskTracker::WaitIdle();
  EXPECT_EQ(*ran, kTasks);
}

}  // namespace
}  // namespace kestro::internal
