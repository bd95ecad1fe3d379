/*
 * Exercises the counter through blocked threads and suspended tasks, then the list of groups and
 * the assertion against a negative count.
 */
#include "kestro/work_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestro {
namespace {

TEST(WorkGroupTest, WaitReturnsWhenTheCounterDrains) {
  workGroup g;
  g.Add(3);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    g.Wait();
    returned = true;
  });
  g.Done();
  g.Done();
  // Two of the three units are done, so the counter is 1 and Wait cannot have returned, whether or
  // not the thread has reached it yet.
  EXPECT_FALSE(returned);
  g.Done();
  waiter.join();
  EXPECT_TRUE(returned);
  g.Wait();  // already zero
}

internal::Task<void> WaitDrained(workGroup* g, std::atomic<int>* after) {
  co_await g->Drained();
  ++*after;
}

TEST(WorkGroupTest, TasksSuspendUntilDrained) {
  workGroup g;
  std::atomic<int> after{0};
  internal::RunSync(WaitDrained(&g, &after));  // zero: no suspension
  EXPECT_EQ(after, 1);
  g.Add(1);
  internal::Spawn(WaitDrained(&g, &after));
  internal::Spawn(WaitDrained(&g, &after));
  // Resumes the tasks that have parked by now; one that arrives later finds zero and continues
  // without suspending. Either way the total is 1 + 2 = 3.
  g.Done();
  internal::TaskTracker::WaitIdle();
  EXPECT_EQ(after, 3);
}

TEST(WorkGroupTest, GroupsAddAndDoneEachMember) {
  auto a = std::make_shared<workGroup>();
  auto b = std::make_shared<workGroup>();
  workGroups both;
  both.Append(a);
  both.Append(b);
  both.add();
  EXPECT_EQ(a->counter(), 1);
  EXPECT_EQ(b->counter(), 1);
  both.done();
  EXPECT_EQ(a->counter() + b->counter(), 0);
}

TEST(WorkGroupDeathTest, NegativeCounterIsAContractFailure) {
  workGroup g;
  g.Add(2);
  // The plus sign is escaped because EXPECT_DEATH matches its text as a regular expression.
  EXPECT_DEATH(g.Add(-5),
               "fatal: An assertion has failed: Adding -5 would make workGroup counter negative: "
               "2 \\+ -5 = -3");
}

}  // namespace
}  // namespace kestro
