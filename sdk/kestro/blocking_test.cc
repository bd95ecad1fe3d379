#include "kestro/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kestro/families.h"

namespace kestro {
namespace {

// Appliers that each wait synchronously for `gate`, which settles only once every one of them
// has started; reports how many of the waits failed and the first failure's text.
struct Outcome {
  int failed = 0;
  std::string message;
};
Outcome BlockOnAGate(int appliers) {
  IntOutput gate = newOutput<IntOutput>(nullptr, {});
  IntOutput source = newOutput<IntOutput>(nullptr, {});
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::vector<IntOutput> results;
  for (int i = 0; i < appliers; ++i) {
    results.push_back(source.ApplyT([&started, &refused, gate](int) -> Result<int> {
      ++started;
      Awaited a = awaitWithContext(CallContext::Background(), gate);
      if (a.err) {
        ++refused;
        return a.err;
      }
      return *a.value.As<int>();
    }));
  }
  source.getState()->resolve(Value::Of(0), true, false, {});
  // The gate settles only once every applier has either declared its wait blocking or been
  // refused: an applier still on its way to the wait would find the gate settled and never ask.
  while (started < appliers ||
         internal::executor_testing::Stats().blocked + refused.load() < appliers) {
    std::this_thread::yield();
  }
  gate.getState()->resolve(Value::Of(7), true, false, {});
  Outcome out;
  for (const IntOutput& r : results) {
    Awaited a = awaitWithContext(CallContext::Background(), r);
    if (a.err) {
      if (out.failed++ == 0) out.message = a.err.Message();
    } else {
      EXPECT_EQ(*a.value.As<int>(), 7);
    }
  }
  internal::TaskTracker::WaitIdle();
  return out;
}

TEST(BlockingTest, BlockedAppliersBeyondTheLimitFailInsteadOfTakingAThreadEach) {
  const Outcome out = BlockOnAGate(kMaxBlockedWorkers + 40);
  EXPECT_GE(out.failed, 40);
  EXPECT_NE(out.message.find("workers are blocked already"), std::string::npos) << out.message;
  EXPECT_LE(internal::executor_testing::Stats().blocked, 0);
}

TEST(BlockingTest, AWaitWhoseReplacementCannotStartFails) {
  // The pool has a worker (an empty one could run nothing at all); then threads run out.
  IntOutput warm = newOutput<IntOutput>(nullptr, {});
  warm.getState()->resolve(Value::Of(0), true, false, {});
  (void)awaitWithContext(CallContext::Background(), warm.ApplyT([](int v) { return v; }));
  internal::executor_testing::FailThreadStarts(true);
  const Outcome out = BlockOnAGate(3 * internal::executor_testing::Stats().target);
  internal::executor_testing::FailThreadStarts(false);
  EXPECT_GT(out.failed, 0);
  EXPECT_NE(out.message.find("no worker can be started in its place: "), std::string::npos)
      << out.message;
}

TEST(BlockingTest, ScopesOffTheWorkersAlwaysMayBlock) {
  BlockingScope scope;
  EXPECT_FALSE(scope.status());
  // On a worker a scope succeeds while the pool can spare the thread.
  IntOutput source = newOutput<IntOutput>(nullptr, {});
  IntOutput result = source.ApplyT([](int v) -> Result<int> {
    BlockingScope blocking;
    if (blocking.status()) return blocking.status();
    return v + 1;
  });
  source.getState()->resolve(Value::Of(1), true, false, {});
  EXPECT_EQ(*awaitWithContext(CallContext::Background(), result).value.As<int>(), 2);
}

}  // namespace
}  // namespace kestro
