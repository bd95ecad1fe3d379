#include "kestro/output_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestro/internal/output_states.h"
#include "kestro/testing/fake_resource.h"

namespace kestro {
namespace {

// A minimal output type: the handle on a state that the runtime recognises in values.
struct TestOutput {
  std::shared_ptr<OutputState> state;
  static TypeDecl KestroDescribe() {
    TypeOps ops = type_internal::BasicOps<TestOutput>();
    // This hook lets a chain be followed: from a value holding a TestOutput it yields the inner
    // state, which may be null.
    ops.output_state = [](const void* p) { return static_cast<const TestOutput*>(p)->state; };
    return TypeDecl(Kind::kOther, "test.TestOutput").Ops(ops);
  }
};

// Holding(nullptr) is not an empty value: it holds a TestOutput whose state is null, which is a
// case of its own below.
Value Holding(std::shared_ptr<OutputState> s) { return Value::Of(TestOutput{std::move(s)}); }

using test_types::FakeResource;

// The element type stays std::string even when a test resolves the state to a TestOutput. With the
// default null group the state is counted nowhere.
std::shared_ptr<OutputState> Pending(std::shared_ptr<workGroup> join = nullptr,
                                     Dependencies deps = {}) {
  return newOutputState(std::move(join), TypeOf<std::string>(), std::move(deps));
}

const CallContext kBackground = CallContext::Background();

// Awaits the chain at `s` from a task of its own and blocks until it has ended.
Awaited Chain(std::shared_ptr<OutputState> s, const CallContext& ctx) {
  struct Local {
    static internal::Task<Awaited> Await(std::shared_ptr<OutputState> s, CallContext ctx) {
      co_return co_await AwaitChain(std::move(s), std::move(ctx));
    }
  };
  return internal::RunSync(Local::Await(std::move(s), ctx));
}

TEST(OutputStateTest, SettlesOnceAndCountsInItsGroupOnce) {
  auto group = std::make_shared<workGroup>();
  auto s = Pending(group);
  EXPECT_EQ(group->counter(), 1);
  EXPECT_EQ(s->join(), group);
  EXPECT_EQ(Pending()->join(), nullptr);
  s->resolve(Value::Of(std::string("first")), true, false, {});
  s->resolve(Value::Of(std::string("second")), false, true, {FakeResource()});
  s->reject(NewError("late"));
  EXPECT_EQ(group->counter(), 0);
  Awaited a = s->await(kBackground);
  EXPECT_EQ(*a.value.As<std::string>(), "first");
  EXPECT_TRUE(a.known);
  EXPECT_FALSE(a.secret);
  EXPECT_TRUE(a.deps.empty());
  EXPECT_TRUE(a.err.ok());
}

TEST(OutputStateTest, RejectionKeepsOnlyCreationDependencies) {
  auto created = FakeResource();
  auto s = Pending(nullptr, {created});
  // The flags passed with the error survive, but the fresh dependency does not: of the two
  // resources involved, only the one given at creation is reported.
  s->fulfill(Value(), true, true, {FakeResource()}, NewError("boom"));
  Awaited a = s->await(kBackground);
  EXPECT_EQ(a.err.Message(), "boom");
  EXPECT_TRUE(a.known);
  EXPECT_TRUE(a.secret);
  ASSERT_EQ(a.deps.size(), 1u);
  EXPECT_EQ(a.deps[0], created);
  EXPECT_TRUE(a.value.empty());
}

TEST(OutputStateTest, ChainsCarryKnownSecretAndEveryLinksDependencies) {
  auto x = FakeResource(), y = FakeResource(), z = FakeResource();
  auto inner = Pending(nullptr, {z});
  auto middle = Pending(nullptr, {y});
  auto outer = Pending(nullptr, {x});
  inner->resolve(Value::Of(std::string("v")), true, true, {});
  middle->resolve(Holding(inner), true, false, {});
  outer->resolve(Holding(middle), true, false, {});

  Awaited a = outer->await(kBackground);
  EXPECT_EQ(*a.value.As<std::string>(), "v");
  EXPECT_TRUE(a.known);
  EXPECT_TRUE(a.secret);
  EXPECT_EQ(a.deps.size(), 3u);

  Awaited b = Chain(outer, kBackground);
  EXPECT_EQ(*b.value.As<std::string>(), "v");
  EXPECT_TRUE(b.secret);
  EXPECT_EQ(b.deps.size(), 3u);

  // A link that is unknown makes the whole chain unknown, without a value.
  auto unknown = Pending();
  unknown->resolve(Value(), false, false, {});
  auto over_unknown = Pending();
  over_unknown->resolve(Holding(unknown), true, false, {});
  Awaited u = over_unknown->await(kBackground);
  EXPECT_FALSE(u.known);
  EXPECT_TRUE(u.value.empty());
}

TEST(OutputStateTest, AChainParkedOnPendingLinksFollowsEachAsItSettles) {
  auto x = FakeResource(), y = FakeResource();
  auto inner = Pending(nullptr, {y});
  auto middle = Pending();
  auto outer = Pending(nullptr, {x});
  std::atomic<bool> done{false};
  Awaited got;
  struct Local {
    static internal::Task<void> Await(std::shared_ptr<OutputState> s, Awaited* out,
                                      std::atomic<bool>* done) {
      *out = co_await AwaitChain(std::move(s), kBackground);
      done->store(true);
    }
  };
  internal::Spawn(Local::Await(outer, &got, &done));
  // Each link settles while the task is parked on it (or on its way there); the last one had
  // settled before the chain reached it.
  inner->resolve(Value::Of(std::string("end")), true, true, {});
  outer->resolve(Holding(middle), true, false, {});
  middle->resolve(Holding(inner), true, false, {x});
  internal::TaskTracker::WaitIdle();
  ASSERT_TRUE(done.load());
  EXPECT_EQ(*got.value.As<std::string>(), "end");
  EXPECT_TRUE(got.known);
  EXPECT_TRUE(got.secret);
  EXPECT_EQ(got.deps.size(), 2u);  // x once, y
  EXPECT_TRUE(got.err.ok());

  // A rejected link ends the chain with its error.
  auto failing = Pending();
  auto over_failing = Pending();
  over_failing->resolve(Holding(failing), true, false, {});
  failing->reject(NewError("no"));
  EXPECT_EQ(Chain(over_failing, kBackground).err.Message(), "no");
}

TEST(OutputStateTest, AChainWhoseNextLinkCanNeverSettleTakesTheTaskWithIt) {
  auto guard = std::make_shared<int>(0);
  struct Local {
    static internal::Task<void> Await(std::shared_ptr<OutputState> s, std::shared_ptr<int> g) {
      (void)co_await AwaitChain(std::move(s), kBackground);
      (void)g;
    }
  };
  auto outer = Pending();
  internal::Spawn(Local::Await(outer, guard));
  // The outer link settles to an output nobody else holds: once the outer state is gone too,
  // the inner one can never settle.
  outer->resolve(Holding(Pending()), true, false, {});
  outer.reset();
  internal::TaskTracker::WaitIdle();
  EXPECT_EQ(guard.use_count(), 1);
}

TEST(OutputStateTest, NullOutputsAwaitAsSettledAndUnknown) {
  Awaited a = Chain(nullptr, kBackground);
  EXPECT_TRUE(a.value.empty());
  EXPECT_FALSE(a.known);
  EXPECT_FALSE(a.secret);
  EXPECT_TRUE(a.deps.empty());
  EXPECT_TRUE(a.err.ok());
  // Held inside another output, the null output makes the chain unknown.
  auto s = Pending();
  s->resolve(Holding(nullptr), true, false, {});
  EXPECT_FALSE(s->await(kBackground).known);
}

TEST(OutputStateTest, ResolvingToAnOutputOfAnotherGroupKeepsTheCount) {
  auto group = std::make_shared<workGroup>();
  auto outer = Pending(group);
  auto inner = Pending();  // no group
  // The inner state is not counted in the group, so the outer one must keep its count of 1 until
  // the inner settles; otherwise the group would look finished too early.
  outer->resolve(Holding(inner), true, false, {});
  EXPECT_EQ(group->counter(), 1);  // still counted: the inner output is pending
  inner->resolve(Value::Of(std::string("done")), true, false, {});
  // Waiting first means the test does not assume that the count has already dropped when resolve
  // returns.
  group->Wait();
  EXPECT_EQ(group->counter(), 0);

  // Within the same group the outer output is done at once.
  auto same_inner = Pending(group);
  auto same_outer = Pending(group);
  // The count goes from 2 to 1: the inner state is counted in the same group and keeps it open
  // alone. Rejecting it below releases that last count just as resolving would.
  same_outer->resolve(Holding(same_inner), true, false, {});
  EXPECT_EQ(group->counter(), 1);
  same_inner->reject(NewError("x"));
  EXPECT_EQ(group->counter(), 0);
}

TEST(OutputStateTest, MergeDependencies) {
  auto x = FakeResource(), y = FakeResource(), z = FakeResource();
  EXPECT_TRUE(mergeDependencies({}, {}).empty());
  EXPECT_EQ(mergeDependencies({}, {x, x}), (Dependencies{x, x}));
  EXPECT_EQ(mergeDependencies({y, y}, {}), (Dependencies{y, y}));
  Dependencies u = mergeDependencies({x, y}, {y, z});
  ASSERT_EQ(u.size(), 3u);
  for (const auto& r : {x, y, z}) EXPECT_EQ(std::count(u.begin(), u.end(), r), 1);
  // A list that is the union already is shared; one with a resource twice is not.
  Dependencies xy{x, y};
  EXPECT_EQ(mergeDependencies(xy, {y}).begin(), xy.begin());
  EXPECT_EQ(mergeDependencies({x, x}, {x}), Dependencies{x});
  // Long lists take another road to the same union.
  Dependencies many, more{x};
  for (int i = 0; i < 10; ++i) {
    std::shared_ptr<Resource> r = FakeResource();
    many.insert(many.end(), {r, r});
  }
  more.insert(more.end(), many.begin(), many.end());
  Dependencies v = mergeDependencies(many, more);
  ASSERT_EQ(v.size(), 11u);
  for (const auto& r : v) EXPECT_EQ(std::count(v.begin(), v.end(), r), 1);

  // Merging into a list: taken over when empty, unchanged by an empty one.
  Dependencies into;
  mergeDependenciesInto(into, Dependencies{x, x});
  EXPECT_EQ(into, (Dependencies{x, x}));
  mergeDependenciesInto(into, {});
  EXPECT_EQ(into, (Dependencies{x, x}));
  mergeDependenciesInto(into, Dependencies{y});
  EXPECT_EQ(into.size(), 2u);
}

TEST(OutputStateTest, DependencyListsShareTheirElementsUntilOneChanges) {
  auto x = FakeResource(), y = FakeResource();
  Dependencies a{x};
  Dependencies b = a;
  EXPECT_EQ(b.begin(), a.begin());  // shared, not copied
  b.push_back(y);
  EXPECT_EQ(a, Dependencies{x});  // the copy changed alone
  EXPECT_EQ(b, (Dependencies{x, y}));
  // A list grown from its own elements reads them before it moves.
  b.insert(b.end(), b.begin(), b.end());
  EXPECT_EQ(b, (Dependencies{x, y, x, y}));
  b.insert(b.begin() + 1, {y});
  EXPECT_EQ(b, (Dependencies{x, y, y, x, y}));
  EXPECT_EQ(std::vector<std::shared_ptr<Resource>>(b).size(), 5u);
  Dependencies moved = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT: a moved-from list is empty
  moved.clear();
  EXPECT_EQ(moved, Dependencies());
  EXPECT_EQ(x.use_count(), 2);  // `x` and `a` alone
}

TEST(OutputStateTest, CancelledContextsReturnAtOnce) {
  auto [ctx, cancel] = CallContext::WithCancel(kBackground);
  cancel();
  auto s = Pending();
  Awaited a = s->awaitOnce(ctx);
  EXPECT_TRUE(a.err.Is(ContextCanceledError()));
  EXPECT_TRUE(a.known);
  Awaited b = Chain(s, ctx);
  EXPECT_TRUE(b.err.Is(ContextCanceledError()));
  EXPECT_EQ(s->state(), OutputState::kPending);  // untouched
}

TEST(OutputStateTest, ManyAwaitersOnManyThreadsAllWake) {
  for (int round = 0; round < 20; ++round) {
    auto group = std::make_shared<workGroup>();
    auto s = Pending(group);
    std::atomic<int> seen{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 4; ++i) {
      sleepers.emplace_back([&] {
        if (*s->await(kBackground).value.As<std::string>() == "go") ++seen;
      });
    }
    struct Local {
      // The state and the pointer are parameters, so they are copied into the coroutine frame and
      // stay valid across the suspension.
      static internal::Task<void> Await(std::shared_ptr<OutputState> s, std::atomic<int>* seen) {
        Awaited a = co_await OutputState::AwaitOnce(std::move(s), kBackground);
        if (*a.value.As<std::string>() == "go") ++*seen;
      }
    };
    for (int i = 0; i < 50; ++i) internal::Spawn(Local::Await(s, &seen));
    // Settling from another thread races with the waiters, so some may arrive before the value and
    // some after; both kinds must see "go".
    std::thread settler([&] { s->resolve(Value::Of(std::string("go")), true, false, {}); });
    settler.join();
    for (auto& t : sleepers) t.join();
    group->Wait();
    // The tasks write through a pointer to this round's counter, so they must finish before it is
    // read or destroyed. The total is 4 threads plus 50 tasks, 54.
    internal::TaskTracker::WaitIdle();
    EXPECT_EQ(seen, 54);
  }
}

TEST(OutputStateTest, AStateThatCanNeverSettleTakesItsWaitersWithIt) {
  auto guard = std::make_shared<int>(0);
  struct Local {
    static internal::Task<void> Await(std::shared_ptr<OutputState> s, std::shared_ptr<int> g) {
      (void)co_await OutputState::AwaitOnce(std::move(s), kBackground);
      (void)g;
    }
  };
  auto s = Pending();
  internal::Spawn(Local::Await(s, guard));
  s.reset();  // the task holds the last reference until it parks, and then gives it up
  internal::TaskTracker::WaitIdle();
  // The task's frame held a copy of guard, so a count of 1 shows that the frame was destroyed
  // although its await never completed.
  EXPECT_EQ(guard.use_count(), 1);
}

TEST(OutputStateTest, AChainDroppedWhileSuspendingOutlivesTheSuspension) {
  // The child gives up the only reference to what it waits for while its parent is still inside
  // its await of the child: the two frames are destroyed only once that has returned.
  auto guard = std::make_shared<int>(0);
  struct Local {
    static internal::Task<void> Child(std::shared_ptr<int> g) {
      (void)co_await OutputState::AwaitOnce(Pending(), kBackground);
      (void)g;
    }
    static internal::Task<void> Parent(std::shared_ptr<int> g) {
      co_await Child(g);
      (void)g;
    }
  };
  // Each parent and its child hold a copy of guard, up to 200 in all. Repeating the race gives an
  // early destruction more chances to show.
  for (int i = 0; i < 100; ++i) internal::Spawn(Local::Parent(guard));
  internal::TaskTracker::WaitIdle();
  EXPECT_EQ(guard.use_count(), 1);
}

TEST(OutputStateTest, RacingSettlersLeaveOneOutcomeThatEveryoneSees) {
  for (int round = 0; round < 50; ++round) {
    auto group = std::make_shared<workGroup>();
    auto s = Pending(group);
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (go.load() == 0) {
        }
        s->resolve(Value::Of(std::to_string(i)), true, false, {});
        (void)s->state();
      });
    }
    go = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(group->counter(), 0);
    const std::string first = *s->await(kBackground).value.As<std::string>();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*s->await(kBackground).value.As<std::string>(), first);
  }
}

TEST(OutputStateTest, StatesMadeTogetherSettleCountAndLiveApart) {
  auto group = std::make_shared<workGroup>();
  auto owner = FakeResource();
  const Type* const elements[] = {TypeOf<std::string>(), TypeOf<bool>(), TypeOf<std::string>()};
  std::shared_ptr<OutputState> states[3];
  internal::NewOutputStates(group, elements, 3, {owner}, states);
  EXPECT_EQ(group->counter(), 3);
  EXPECT_EQ(states[1]->elementType(), TypeOf<bool>());
  for (const auto& s : states) {
    EXPECT_EQ(s->dependencies(), Dependencies{owner});
    EXPECT_EQ(s->join(), group);
  }

  states[0]->resolve(Value::Of(std::string("zero")), true, false, {});
  EXPECT_EQ(group->counter(), 2);
  EXPECT_EQ(states[1]->state(), OutputState::kPending);
  states[1]->reject(NewError("no"));
  std::shared_ptr<OutputState> last = states[2];
  for (auto& s : states) s.reset();
  // The last one keeps working after the others' handles are gone.
  last->resolve(Value::Of(std::string("two")), true, true, {});
  EXPECT_EQ(group->counter(), 0);
  Awaited a = last->await(kBackground);
  EXPECT_EQ(*a.value.As<std::string>(), "two");
  EXPECT_TRUE(a.secret);
}

TEST(OutputStateTest, MoreStatesThanOneBlockHoldsAreMadeInSeveral) {
  // A resource class may have hundreds of outputs; a block holds at most 253 states.
  constexpr size_t kCount = 600;
  auto group = std::make_shared<workGroup>();
  auto owner = FakeResource();
  std::vector<const Type*> elements(kCount, TypeOf<std::string>());
  elements[kCount - 1] = TypeOf<bool>();
  std::vector<std::shared_ptr<OutputState>> states(kCount);
  internal::NewOutputStates(group, elements.data(), kCount, {owner}, states.data());
  EXPECT_EQ(group->counter(), static_cast<int>(kCount));
  EXPECT_EQ(states[kCount - 1]->elementType(), TypeOf<bool>());
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(states[i]->join(), group) << i;
    ASSERT_EQ(states[i]->dependencies(), Dependencies{owner}) << i;
    states[i]->resolve(i + 1 < kCount ? Value::Of(std::to_string(i)) : Value::Of(true), true, false,
                       {});
  }
  EXPECT_EQ(group->counter(), 0);
  EXPECT_EQ(*states[300]->await(kBackground).value.As<std::string>(), "300");
}

TEST(OutputStateTest, StatesMadeTogetherThatCanNeverSettleTakeTheirWaitersWithThem) {
  auto guard = std::make_shared<int>(0);
  struct Local {
    static internal::Task<void> Await(std::shared_ptr<OutputState> s, std::shared_ptr<int> g) {
      (void)co_await OutputState::AwaitOnce(std::move(s), kBackground);
      (void)g;
    }
  };
  const Type* const elements[] = {TypeOf<std::string>(), TypeOf<std::string>()};
  std::shared_ptr<OutputState> states[2];
  internal::NewOutputStates(nullptr, elements, 2, {}, states);
  std::weak_ptr<OutputState> first = states[0];
  internal::Spawn(Local::Await(states[0], guard));
  internal::Spawn(Local::Await(states[1], guard));
  states[0].reset();
  EXPECT_FALSE(first.expired());  // it lives while another state made with it is referenced
  states[1].reset();
  internal::TaskTracker::WaitIdle();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(guard.use_count(), 1);
}

}  // namespace
}  // namespace kestro
