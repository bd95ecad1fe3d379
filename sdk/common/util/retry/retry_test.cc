/*
 * Exercises the retry loop and its signals with next to no real waiting. The loop tests replace
 * the timer, either with one whose signals have already fired, so that the requested waits can be
 * compared exactly, or with one that stays silent, so that cancellation has to end the wait.
 * Scripted acceptors decide which attempt ends the loop. The signal tests call `WaitOrCancel`
 * directly.
 */
#include "common/util/retry/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestro::util::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

// A timer that fires at once and records what it was asked to wait.
struct RecordingTimer {
  std::vector<Duration> waits;
  // The returned function captures `this`, so the timer object must stay in place while a
  // `Retryer` uses it.
  AfterFunc After() {
    return [this](Duration d) {
      waits.push_back(d);
      auto signal = std::make_shared<Signal>();
      signal->Fire();
      return signal;
    };
  }
};

// An acceptor that is done at attempt `done_at`, recording the waits it was told about.
Acceptor<int> DoneAt(int done_at, std::vector<Duration>* told) {
  return Acceptor<int>{.Accept = [=](int attempt, Duration wait) -> Outcome<int> {
    told->push_back(wait);
    if (attempt == done_at) return {.done = true, .value = attempt * 10};
    return {};
  }};
}

TEST(UntilTest, BacksOffFromTheDefaults) {
  RecordingTimer timer;
  std::vector<Duration> told;
  Outcome<int> outcome =
      Retryer{.After = timer.After()}.Until(CallContext::Background(), DoneAt(4, &told));
  EXPECT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, 40);
  EXPECT_FALSE(outcome.error);
  // Each wait is 1.5 times the one before: 100, 150, 225 and 337.5 ms. Attempt 4 succeeds, so no
  // fifth wait is requested.
  const std::vector<Duration> expected = {milliseconds(100), milliseconds(150), milliseconds(225),
                                          std::chrono::microseconds(337500)};
  EXPECT_EQ(timer.waits, expected);
  // Each attempt is told the wait that follows it, the last one included.
  ASSERT_EQ(told.size(), 5u);
  EXPECT_EQ(told[4], std::chrono::microseconds(506250));
}

TEST(UntilTest, CapsTheDelay) {
  RecordingTimer timer;
  std::vector<Duration> told;
  Acceptor<int> acceptor = DoneAt(4, &told);
  acceptor.Delay = seconds(1);
  acceptor.Backoff = 2.0;
  acceptor.MaxDelay = seconds(3);
  (void)Retryer{.After = timer.After()}.Until(CallContext::Background(), acceptor);
  // Doubling gives 1 s, 2 s, then 4 s, which is cut to 3 s; the next product, 6 s, is cut as well.
  EXPECT_THAT(timer.waits, ElementsAre(seconds(1), seconds(2), seconds(3), seconds(3)));
}

TEST(UntilTest, AnErrorEndsTheLoop) {
  RecordingTimer timer;
  int attempts = 0;
  Acceptor<int> acceptor{.Accept = [&](int attempt, Duration) -> Outcome<int> {
    ++attempts;
    // `done` stays false: the error alone ends the loop, and the value beside it still reaches the
    // caller.
    if (attempt == 1) return {.value = 7, .error = NewError("boom")};
    return {};
  }};
  Outcome<int> outcome = Retryer{.After = timer.After()}.Until(CallContext::Background(), acceptor);
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(outcome.value, 7);
  EXPECT_EQ(outcome.error.Message(), "boom");
  EXPECT_EQ(attempts, 2);
}

TEST(UntilTest, CancellationDuringAWaitEndsWithNothing) {
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  std::atomic<int> attempts{0};
  // A timer that never fires: only the cancellation can end the wait.
  Retryer retryer{.After = [](Duration) { return std::make_shared<Signal>(); }};
  Acceptor<int> acceptor{.Accept = [&](int, Duration) -> Outcome<int> {
    ++attempts;
    return {.value = 5};
  }};
  // Cancels once the first attempt has begun. If that happens before the wait starts, the wait
  // still ends, because registering on a cancelled context runs the callback at once.
  std::thread canceller([&, cancel = cancel] {
    while (attempts == 0) std::this_thread::yield();
    cancel();
  });
  Outcome<int> outcome = retryer.Until(ctx, acceptor);
  canceller.join();
  EXPECT_FALSE(outcome.done);
  // The attempt's value 5 is dropped: a cancelled loop returns a fresh `Outcome`.
  EXPECT_EQ(outcome.value, 0);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(attempts, 1);
}

TEST(SignalTest, SystemTimerFires) {
  EXPECT_TRUE(SystemAfter(milliseconds(1))->WaitOrCancel(CallContext::Background()));
}

TEST(SignalTest, FiredBeatsAnAlreadyCancelledContext) {
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  cancel();
  Signal fired;
  fired.Fire();
  EXPECT_TRUE(fired.WaitOrCancel(ctx));
  Signal pending;
  EXPECT_FALSE(pending.WaitOrCancel(ctx));
}

}  // namespace
}  // namespace kestro::util::retry
