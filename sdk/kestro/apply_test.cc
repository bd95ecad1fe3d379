/*
 * Exercises ApplyT end to end. A test makes a source output, settles it through its state by hand,
 * attaches an applier, then awaits the derived output and checks its value, known and secret
 * flags, dependencies or error. Sources are settled before the apply in some tests and after it in
 * others, so both a ready and a parked apply are covered. The choice of output type is checked at
 * build time with static_assert, next to the run-time checks. The tests that count live tasks
 * first wait for the tracker to go idle, since that count is shared by the whole process.
 */
#include "kestro/apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include "common/types/testing/label.h"
#include "kestro/blocking.h"
#include "kestro/families.h"
#include "kestro/lift.h"
#include "kestro/testing/await_output.h"
#include "kestro/testing/fake_resource.h"

namespace kestro {
namespace {

using StrOut = StringOutput;
using IntOut = IntOutput;
using test_outputs::Await;
using test_types::FakeResource;
using test_types::Label;

// A known source that is settled before it is returned, so an apply on it has nothing to wait for.
// It joins no group. Tests that need a pending, unknown or failed source build one themselves.
StrOut Resolved(std::string v, bool secret = false, Dependencies deps = {}) {
  StrOut o = newOutput<StrOut>(nullptr, {});
  o.getState()->resolve(Value::Of(std::move(v)), true, secret, std::move(deps));
  return o;
}

TEST(ApplyTest, TransformsTheValueAndPicksTheOutputType) {
  auto dep = FakeResource();
  IntOut length = Resolved("hello", true, {dep}).ApplyT([](const std::string& s) {
    return static_cast<int>(s.size());
  });
  static_assert(std::is_same_v<decltype(length), IntOut>);
  Awaited a = Await(length);
  // "hello" has five characters. The secret flag and the dependency come from the source, as the
  // applier returns a bare int.
  EXPECT_EQ(*a.value.As<int>(), 5);
  EXPECT_TRUE(a.known);
  EXPECT_TRUE(a.secret);
  EXPECT_EQ(a.deps, (Dependencies{dep}));

  // An element type without a registered output gives AnyOutput.
  auto labelled = length.ApplyT([](int n) { return Label(std::to_string(n)); });
  static_assert(std::is_same_v<decltype(labelled), AnyOutput>);
  EXPECT_EQ(*Await(labelled).value.As<Label>(), Label("5"));
}

TEST(ApplyTest, UnknownAndFailedSourcesPassThroughWithoutCallingTheApplier) {
  // Atomic because appliers run on tasks of their own. Both lambdas capture it by reference, so
  // each result is awaited before the test returns.
  std::atomic<int> calls{0};
  auto dep = FakeResource();
  StrOut unknown = newOutput<StrOut>(nullptr, {});
  // The arguments after the value are known, secret and dependencies: this source is settled, but
  // as unknown.
  unknown.getState()->resolve(Value(), false, true, {dep});
  Awaited a = Await(unknown.ApplyT([&](const std::string& s) {
    ++calls;
    return s;
  }));
  EXPECT_FALSE(a.known);
  EXPECT_TRUE(a.secret);
  EXPECT_EQ(a.deps, (Dependencies{dep}));

  StrOut failed = newOutput<StrOut>(nullptr, {});
  failed.getState()->reject(NewError("boom"));
  Awaited b = Await(failed.ApplyT([&](const std::string& s) {
    ++calls;
    return s;
  }));
  EXPECT_EQ(b.err.Message(), "boom");
  // Read only after both awaits, when any call would already have been counted.
  EXPECT_EQ(calls, 0);
}

TEST(ApplyTest, ApplierErrorsRejectWithoutSecretOrDependencies) {
  // Result<std::string> counts as two results, a value and an error, so the output type is picked
  // from std::string alone.
  auto check = [](const std::string& s) -> Result<std::string> {
    if (s == "x") return NewError("bad x");
    return s;
  };
  Awaited a = Await(Resolved("x", true).ApplyT(check));
  EXPECT_EQ(a.err.Message(), "bad x");
  EXPECT_TRUE(a.known);
  // The source was secret, but its flag does not reach a rejected result, which still counts as
  // known.
  EXPECT_FALSE(a.secret);
  EXPECT_TRUE(a.deps.empty());
  // A rejection keeps what the result was created with: the source's dependencies at the time
  // of the apply, and nothing the applier adds.
  auto dep = FakeResource();
  Awaited b = Await(Resolved("x", true, {dep}).ApplyT(check));
  EXPECT_EQ(b.deps, (Dependencies{dep}));

  // An empty Error in the second place means success, so the result is the first element, "y!".
  Awaited t = Await(Resolved("y").ApplyT(
      [](const std::string& s) { return std::tuple<std::string, Error>(s + "!", Error()); }));
  EXPECT_EQ(*t.value.As<std::string>(), "y!");

  // The explicit int is needed: a body that only throws would deduce void, which the shape check
  // refuses because it counts zero results.
  Awaited thrown = Await(Resolved("z").ApplyT(
      [](const std::string&) -> int { throw std::runtime_error("exploded"); }));
  EXPECT_EQ(thrown.err.Message(), "applier failed: exploded");
}

TEST(ApplyTest, ReturningAnOutputFollowsItAndCarriesBothDependencies) {
  auto d1 = FakeResource(), d2 = FakeResource();
  StrOut inner = Resolved("inner", false, {d2});
  StrOut outer = Resolved("outer", false, {d1});
  auto result = outer.ApplyT([inner](const std::string&) { return inner; });
  // An applier that returns an output gives that same output type, not an output nested in
  // another.
  static_assert(std::is_same_v<decltype(result), StrOut>);
  Awaited a = Await(result);
  EXPECT_EQ(*a.value.As<std::string>(), "inner");
  // One dependency is d1 from the source, the other d2 from the output that was followed.
  EXPECT_EQ(a.deps.size(), 2u);
}

TEST(ApplyTest, InputResultsTakeTheOutputOfTheirElementType) {
  auto dep = FakeResource();
  StrOut inner = Resolved("inner", false, {dep});

  auto named = Resolved("a").ApplyT([](const std::string& s) { return String(s + "!"); });
  static_assert(std::is_same_v<decltype(named), StringOutput>);
  EXPECT_EQ(*Await(named).value.As<std::string>(), "a!");

  // An interface stands for its registered concrete type: StringPtrInput for String.
  auto ptr = Resolved("b").ApplyT([](const std::string& s) -> StringPtrInput { return String(s); });
  // The applier's declared return type makes R the interface. Without it the lambda would return
  // String and repeat the case above.
  static_assert(std::is_same_v<decltype(ptr), StringOutput>);
  EXPECT_EQ(*Await(ptr).value.As<std::string>(), "b");

  // An interface holding an output is followed, with that output's dependencies.
  auto held = Resolved("c").ApplyT([inner](const std::string&) -> StringInput { return inner; });
  static_assert(std::is_same_v<decltype(held), StringOutput>);
  Awaited h = Await(held);
  EXPECT_EQ(*h.value.As<std::string>(), "inner");
  EXPECT_EQ(h.deps, (Dependencies{dep}));

  // A plain container of inputs is lifted: its outputs are awaited.
  auto list = Resolved("d").ApplyT([inner](const std::string& s) {
    return StringArray{String(s), inner};
  });
  static_assert(std::is_same_v<decltype(list), StringArrayOutput>);
  EXPECT_EQ(*Await(list).value.As<std::vector<std::string>>(),
            (std::vector<std::string>{"d", "inner"}));
}

TEST(ApplyTest, NumericParametersOfTheElementsKind) {
  IntOut n = newOutput<IntOut>(nullptr, {});
  n.getState()->resolve(Value::Of(41), true, false, {});
  // int64_t and int are both integers, so the element is cast to the wider type: 41 becomes 42.
  // The cast back to int keeps the result an int output.
  auto wide = n.ApplyT([](int64_t v) { return static_cast<int>(v + 1); });
  EXPECT_EQ(*Await(wide).value.As<int>(), 42);
  auto named = n.ApplyT([](Int v) { return static_cast<int>(v) * 2; });
  EXPECT_EQ(*Await(named).value.As<int>(), 82);

  Float64Output x = newOutput<Float64Output>(nullptr, {});
  x.getState()->resolve(Value::Of(1.5), true, false, {});
  auto narrow = x.ApplyT([](float f) { return static_cast<double>(f) * 2; });
  // Exact comparison works because 1.5 has an exact float form; a value such as 0.1 would change
  // on the way through float.
  EXPECT_EQ(*Await(narrow).value.As<double>(), 3.0);
  // An integer parameter for a double output (another kind) is refused when the program is
  // built, as is a boolean for an integer.
  static_assert(!apply_internal::kConvertible<int, double>);
  // The trait is tested directly, since an ApplyT with such a parameter would not compile. bool
  // needs its own exclusion because std::is_integral_v holds for it too.
  static_assert(!apply_internal::kConvertible<bool, int>);
}

TEST(ApplyTest, ContextAndNamedFormAppliers) {
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  auto with_ctx =
      Resolved("a").ApplyTWithContext(ctx, [](const CallContext& c, const std::string& s) {
        return s + (c.Cancelled() ? "-cancelled" : "-live");
      });
  EXPECT_EQ(*Await(with_ctx).value.As<std::string>(), "a-live");

  // Label is neither the element type nor arithmetic, so the string reaches it through convert().
  auto named = Resolved("b").ApplyT([](Label l) { return std::string(std::string_view(l)) + "?"; });
  EXPECT_EQ(*Await(named).value.As<std::string>(), "b?");

  // An Any parameter gets the value wrapped as it is, and the applier unwraps it with the exact
  // element type.
  auto any = Resolved("c").ApplyT([](const Any& a) { return *a.value().As<std::string>(); });
  EXPECT_EQ(*Await(any).value.As<std::string>(), "c");
}

TEST(ApplyTest, ResultsCountInTheSourcesGroup) {
  auto group = std::make_shared<workGroup>();
  StrOut source = newOutput<StrOut>(group, {});
  auto derived = source.ApplyT([](const std::string& s) { return s; });
  // The result joins the group of its source, so two outputs are pending: the source and the
  // derived one.
  EXPECT_EQ(group->counter(), 2);
  // This has to come before Wait, which returns only when both outputs have settled.
  source.getState()->resolve(Value::Of(std::string("v")), true, false, {});
  group->Wait();
  EXPECT_EQ(*Await(derived).value.As<std::string>(), "v");
}

TEST(ApplyTest, LongChainsAndManyPendingApplies) {
  StrOut head = newOutput<StrOut>(nullptr, {});
  IntOut chain = head.ApplyT([](const std::string& s) { return static_cast<int>(s.size()); });
  // Reassigning chain drops the handle to each middle output; the apply parked on its source keeps
  // that output's state alive. The total is 3 characters plus 10,000 increments.
  for (int i = 0; i < 10'000; ++i) chain = chain.ApplyT([](int n) { return n + 1; });
  head.getState()->resolve(Value::Of(std::string("abc")), true, false, {});
  EXPECT_EQ(*Await(chain).value.As<int>(), 10'003);
}

TEST(ApplyTest, DroppingTheHeadOfALongPendingChainFreesItWithoutRecursion) {
  // Lets tasks left by earlier tests finish, so that the baseline holds none of them.
  internal::TaskTracker::WaitIdle();
  const int64_t before = internal::TaskTracker::Live();
  {
    IntOut head = newOutput<IntOut>(nullptr, {});
    IntOut chain = head;
    // Each pending state owns the apply parked on it, which owns the next state. Freeing that by
    // nested destructors would go 300,000 levels deep and could exhaust the stack.
    for (int i = 0; i < 300'000; ++i) chain = chain.ApplyT([](int n) { return n + 1; });
  }  // nothing can settle the head any more: every apply behind it goes
  EXPECT_EQ(internal::TaskTracker::Live(), before);
}

TEST(ApplyTest, AParkedApplyReadsItsSourceAfterTheLastHandleIsGoneAndThenLetsItGo) {
  std::shared_ptr<OutputState> state;
  IntOut result;
  {
    StrOut source = newOutput<StrOut>(nullptr, {});
    result = source.ApplyT([](const std::string& s) { return static_cast<int>(s.size()); });
    // Keeps the state reachable for settling once the source handle is gone.
    state = source.getState();
  }
  std::weak_ptr<OutputState> watch = state;
  state->resolve(Value::Of(std::string("four")), true, false, {});
  state.reset();  // the settled source lives on only for the apply
  EXPECT_EQ(*Await(result).value.As<int>(), 4);
  // The result can be settled slightly before the task that settled it ends and drops its hold on
  // the source, so the check waits for idle.
  internal::TaskTracker::WaitIdle();
  EXPECT_TRUE(watch.expired());

  // On a context that has ended, a pending source is not waited for: the result is its error.
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  // Cancelled before the apply is made. The source below is never settled, so only the context can
  // end the wait.
  cancel();
  StrOut pending = newOutput<StrOut>(nullptr, {});
  auto cancelled = pending.ApplyTWithContext(ctx, [](const std::string& s) { return s; });
  EXPECT_TRUE(Await(cancelled).err.Is(ContextCanceledError()));
}

TEST(ApplyTest, AnEmptyValueReachesTheApplierAsTheZeroValue) {
  StrOut empty = newOutput<StrOut>(nullptr, {});
  // Known, but with no value: ElementArgument puts a default std::string in its place, so the
  // applier appends to "".
  empty.getState()->resolve(Value(), true, false, {});
  EXPECT_EQ(
      *Await(empty.ApplyT([](const std::string& s) { return s + "|"; })).value.As<std::string>(),
      "|");
}

// The examples of docs/architecture.md, kept compiling and true: when one changes there, change
// it here too.
TEST(DocsExamplesTest, WritingAnApplier) {
  StrOut name = Resolved("logs");
  IntOut length = name.ApplyT([](const std::string& s) { return static_cast<int>(s.size()); });
  auto checked = name.ApplyT([](const std::string& s) -> Result<std::string> {
    if (s.empty()) return NewError("empty name");
    return s;
  });
  EXPECT_EQ(*Await(length).value.As<int>(), 4);
  EXPECT_EQ(*Await(checked).value.As<std::string>(), "logs");
}

TEST(DocsExamplesTest, JoiningInputs) {
  StrOut name = Resolved("logs");
  ArrayOutput both = All({Input(name), Input(name)});
  Awaited a = Await(both);
  // Stops the test here if the value is unknown, as the next line dereferences it.
  ASSERT_TRUE(a.known);
  EXPECT_EQ(a.value.As<std::vector<Any>>()->size(), 2u);
}

// The examples of docs/writing-programs.md (appliers; joining outputs).
TEST(DocsExamplesTest, AppliersAndJoins) {
  StrOut name = Resolved("jobs");
  StrOut arn = Resolved("arn:jobs");
  IntOut retention = newOutput<IntOut>(nullptr, {});
  retention.getState()->resolve(Value::Of(7), true, false, {});

  StringOutput url =
      name.ApplyT([](const std::string& n) { return "https://" + n + ".example.com"; });
  // The capture copies the output handle. The value of name is ignored, and the result takes that
  // of arn.
  StringOutput both = name.ApplyT([other = arn](const std::string&) { return other; });
  auto checked = name.ApplyT([](const std::string& n) -> Result<int> {
    if (n.empty()) return NewError("empty name");
    return static_cast<int>(n.size());
  });
  std::promise<std::string> found;
  // Set in advance, so the get() inside the applier returns at once.
  found.set_value("found");
  std::shared_future<std::string> lookup = found.get_future().share();
  auto looked_up = name.ApplyT([&lookup](const std::string&) -> Result<std::string> {
    // Must stay alive across the blocking get(). Its status is checked first, and an error there
    // rejects the result without blocking.
    BlockingScope blocking;
    if (blocking.status()) return blocking.status();
    return lookup.get();
  });
  // This form of All hands each value to the applier as a separate typed parameter.
  StringOutput label = All(name, retention).ApplyT([](const std::string& n, int days) {
    return n + " keeps " + std::to_string(days) + "d";
  });
  ArrayOutput parts = All({name, Int(7)});
  // The joined values arrive as Any in argument order, so each must be unwrapped with its own
  // type: the Int(7) input is read as a plain int.
  StringOutput text = parts.ApplyT([](const std::vector<Any>& values) {
    return *values[0].value().As<std::string>() + "/" +
           std::to_string(*values[1].value().As<int>());
  });

  EXPECT_EQ(*Await(url).value.As<std::string>(), "https://jobs.example.com");
  EXPECT_EQ(*Await(both).value.As<std::string>(), "arn:jobs");
  EXPECT_EQ(*Await(checked).value.As<int>(), 4);
  // Awaited while lookup is still in scope, since the applier holds it by reference.
  EXPECT_EQ(*Await(looked_up).value.As<std::string>(), "found");
  EXPECT_EQ(*Await(label).value.As<std::string>(), "jobs keeps 7d");
  EXPECT_EQ(*Await(text).value.As<std::string>(), "jobs/7");
}

}  // namespace
}  // namespace kestro
