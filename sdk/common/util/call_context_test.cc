/*
 * Drives cancellation, deadlines and callback registrations through the public context handle.
 * Flags and counters captured by reference record whether and how often callbacks ran, on the
 * test's own thread or on a second one. Each is declared before the registration that uses it, so
 * it outlives that registration and a late callback cannot touch a dead variable.
 */
#include "common/util/call_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestro {
namespace {

TEST(CallContextTest, BackgroundIsNeverCancelled) {
  const CallContext ctx = CallContext::Background();
  EXPECT_FALSE(ctx.Cancelled());
  EXPECT_TRUE(ctx.Err().ok());
  EXPECT_FALSE(ctx.Deadline().has_value());
  bool ran = false;
  auto reg = ctx.OnCancel([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(CallContextTest, CancellationRunsCallbacksOnceAndReachesChildren) {
  auto [parent, cancel_parent] = CallContext::WithCancel(CallContext::Background());
  // Links the child to the parent under id 1, before r1 takes id 2, so cancel_parent reaches the
  // child first.
  auto [child, cancel_child] = CallContext::WithCancel(parent);
  int parent_runs = 0, child_runs = 0;
  auto r1 = parent.OnCancel([&] { ++parent_runs; });
  auto r2 = child.OnCancel([&] { ++child_runs; });

  cancel_parent();
  // The second call finds the state already cancelled and returns at once, so both counts stay at
  // 1.
  cancel_parent();
  EXPECT_EQ(parent_runs, 1);
  EXPECT_EQ(child_runs, 1);
  EXPECT_TRUE(child.Err().Is(ContextCanceledError()));
  EXPECT_EQ(child.Err().Message(), "context canceled");

  // A callback registered after cancellation runs at once.
  bool late = false;
  auto r3 = child.OnCancel([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(CallContextTest, DroppedRegistrationsDoNotRun) {
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  bool ran = false;
  {
    auto reg = ctx.OnCancel([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(CallContextTest, DeadlinesNarrowAndExpire) {
  const auto now = CallContext::Clock::now();
  const CallContext ctx = CallContext::Background().WithDeadline(now + std::chrono::hours(1));
  EXPECT_EQ(ctx.WithDeadline(now + std::chrono::hours(2)).Deadline(), now + std::chrono::hours(1));
  const CallContext past = ctx.WithDeadline(now - std::chrono::seconds(1));
  EXPECT_TRUE(past.Err().Is(DeadlineExceededError()));
  // Expiry shows only in Err(); it sets no cancelled flag.
  EXPECT_FALSE(past.Cancelled());
}

TEST(CallContextTest, ConcurrentCancelAndUnregister) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
    std::atomic<int> runs{0};
    auto reg = std::make_unique<CallContext::Registration>(ctx.OnCancel([&] { ++runs; }));
    // The thread gets its own copy of the function, which shares the same cancellation state.
    std::thread t([&, cancel = cancel] { cancel(); });
    reg.reset();  // either unregisters first or waits for the running callback
    t.join();
    // The count is 0 when the reset wins the race and 1 when the cancelling thread takes the
    // callback first.
    EXPECT_LE(runs.load(), 1);
  }
}

}  // namespace
}  // namespace kestro
