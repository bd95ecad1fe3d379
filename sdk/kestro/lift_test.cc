#include "kestro/lift.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "kestro/families.h"
#include "kestro/registry.h"
#include "kestro/testing/fake_resource.h"

namespace kestro {
namespace {

// A small family: a named string input, its output, and an interface handle for either.
class Text : public InputValue {
 public:
  using representation_type = std::string;
  Text() = default;
  explicit Text(std::string s) : s_(std::move(s)) {}
  operator std::string_view() const { return s_; }
  static TypeDecl KestroDescribe() {
    // The element type is what a lift reads to learn that a Text stands for a std::string.
    return NamedScalarDecl<Text, std::string>("test.Text")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<std::string>);
  }

 private:
  std::string s_;
};

class TextOutput : public OutputOf<TextOutput, std::string> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() { return OutputDecl<TextOutput>("test.TextOutput"); }
};

// Holds either a Text or a TextOutput as a type-erased value, so one field can take a plain or a
// pending string. Default-constructed, it is an absent input.
class TextInput {
 public:
  TextInput() = default;
  TextInput(Text t) : v_(Value::Of(std::move(t))) {}        // NOLINT
  TextInput(TextOutput o) : v_(Value::Of(std::move(o))) {}  // NOLINT
  static TypeDecl KestroDescribe() {
    TypeOps ops = type_internal::BasicOps<TextInput>();
    // Null tells the lift that the handle is empty; a pointer to an empty value would not take
    // that path.
    ops.held = [](const void* p) -> const Value* {
      const auto* in = static_cast<const TextInput*>(p);
      return in->v_.empty() ? nullptr : &in->v_;
    };
    ops.hold = [](void* p, Value v) { static_cast<TextInput*>(p)->v_ = std::move(v); };
    return TypeDecl(Kind::kAny, "test.TextInput").Interface().Implements(&InputInterface).Ops(ops);
  }

 private:
  Value v_;
};

// The plain counterpart of Args, with the same field names but strings in place of inputs. Lifting
// an Args fills one of these.
struct PlainArgs {
  std::string Name;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  static TypeDecl KestroDescribe() {
    return RecordDecl<PlainArgs>("test.plainArgs")
        .Field<&PlainArgs::Name>("Name", "name")
        .Field<&PlainArgs::Tags>("Tags", "tags")
        .Field<&PlainArgs::Labels>("Labels", "labels");
  }
};

// The list and map forms of the family: named containers of the interface.
struct TextArray : std::vector<TextInput>, InputValue {
  using vector::vector;
  static TypeDecl KestroDescribe() {
    // The element type is the whole plain list, not the type of one item.
    return NamedContainerDecl<TextArray, std::vector<TextInput>>("test.TextArray")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<std::vector<std::string>>);
  }
};
struct TextMap : std::map<std::string, TextInput>, InputValue {
  using map::map;
  static TypeDecl KestroDescribe() {
    return NamedContainerDecl<TextMap, std::map<std::string, TextInput>>("test.TextMap")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<std::map<std::string, std::string>>);
  }
};

struct TextArgs : InputValue {
  TextInput Name;
  TextArray Tags;
  TextMap Labels;
  static TypeDecl KestroDescribe() {
    return RecordDecl<TextArgs>("test.Args")
        .Field<&TextArgs::Name>("Name", "name")
        .Field<&TextArgs::Tags>("Tags", "tags")
        .Field<&TextArgs::Labels>("Labels", "labels")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<PlainArgs>);
  }
};

using test_types::FakeResource;

TextOutput SettledText(std::string v, bool known = true, bool secret = false,
                       Dependencies deps = {}, Error err = Error(),
                       std::shared_ptr<workGroup> group = nullptr) {
  TextOutput o = newOutput<TextOutput>(std::move(group), {});
  o.getState()->fulfill(known ? Value::Of(std::move(v)) : Value(), known, secret, std::move(deps),
                        std::move(err));
  return o;
}

// Blocks until the output settles. This overload takes an output held in a Value, as ToOutput
// returns it; the other takes a typed one.
Awaited AwaitValue(const Value& out) {
  return getOutputState(out)->await(CallContext::Background());
}
Awaited AwaitValue(const Output& out) { return awaitWithContext(CallContext::Background(), out); }

TEST(LiftTest, ARecordOfInputsBecomesAnOutputOfThePlainRecord) {
  auto dep = FakeResource();
  TextArgs args;
  args.Name = SettledText("bucket", true, true, {dep});
  args.Tags = {Text("a"), SettledText("b")};
  args.Labels = {{"env", Text("dev")}};
  Value out = ToOutput(Value::Of(args));
  EXPECT_EQ(out.type(), TypeOf<AnyOutput>());  // no output type registered for the plain record
  Awaited a = AwaitValue(out);
  ASSERT_TRUE(a.err.ok()) << a.err.Message();
  ASSERT_TRUE(a.known);
  EXPECT_TRUE(a.secret);
  EXPECT_EQ(a.deps, (Dependencies{dep}));
  const PlainArgs* plain = a.value.As<PlainArgs>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Name, "bucket");
  EXPECT_EQ(plain->Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain->Labels.at("env"), "dev");
}

TEST(LiftTest, AnUnknownOrFailedPartSettlesTheWhole) {
  TextArgs unknown;
  unknown.Labels = {{"a", Text("x")}, {"b", SettledText("", false)}};
  Awaited u = AwaitValue(ToOutput(Value::Of(unknown)));
  EXPECT_FALSE(u.known);
  EXPECT_TRUE(u.value.empty());

  TextArgs failed;
  failed.Labels = {{"a", SettledText("", true, false, {}, NewError("first"))},
                   {"b", SettledText("", true, false, {}, NewError("second"))}};
  Awaited f = AwaitValue(ToOutput(Value::Of(failed)));
  EXPECT_EQ(f.err.Message(), "first");  // the first in iteration order
}

TEST(LiftTest, NullInputsStayZero) {
  TextArgs args;  // every input absent
  Awaited a = AwaitValue(ToOutput(Value::Of(args)));
  ASSERT_TRUE(a.known);
  EXPECT_EQ(a.value.As<PlainArgs>()->Name, "");
}

TEST(LiftTest, AllJoinsInputsIntoAListOfAnyValues) {
  Awaited empty = AwaitValue(All({}));
  ASSERT_TRUE(empty.known);
  EXPECT_TRUE(empty.value.As<std::vector<Any>>()->empty());
  EXPECT_EQ(All({}).getState()->join(), nullptr);

  auto d1 = FakeResource(), d2 = FakeResource();
  Awaited mixed =
      AwaitValue(All({SettledText("k", true, false, {d1}), SettledText("", false, false, {d2})}));
  EXPECT_FALSE(mixed.known);
  EXPECT_EQ(mixed.deps.size(), 2u);

  Awaited both = AwaitValue(All({Text("x"), SettledText("y")}));
  const auto* list = both.value.As<std::vector<Any>>();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(*(*list)[0].value().As<std::string>(), "x");
  EXPECT_EQ(*(*list)[1].value().As<std::string>(), "y");
}

TEST(LiftTest, OutputsOfSeveralGroupsAreHeldUntilTheLiftSettles) {
  auto g1 = std::make_shared<workGroup>(), g2 = std::make_shared<workGroup>();
  TextOutput a = newOutput<TextOutput>(g1, {});
  TextOutput b = newOutput<TextOutput>(g2, {});
  ArrayOutput out = All({a, b});
  // Two groups are involved, so the result belongs to a third, private one.
  EXPECT_NE(out.getState()->join(), g1);
  EXPECT_NE(out.getState()->join(), g2);
  EXPECT_EQ(g1->counter(), 2);  // a itself, and the lift's hold
  // Settling `a` takes g1 from 2 to 1. The last count goes only when the lift has settled and
  // released its holds, so the waits below cover the lift too.
  a.getState()->resolve(Value::Of(std::string("1")), true, false, {});
  b.getState()->resolve(Value::Of(std::string("2")), true, false, {});
  g1->Wait();
  g2->Wait();
  EXPECT_TRUE(AwaitValue(out).known);

  // One group: the lift joins it.
  TextOutput c = newOutput<TextOutput>(g1, {});
  EXPECT_EQ(All({c}).getState()->join(), g1);
  c.getState()->resolve(Value::Of(std::string("3")), true, false, {});
  g1->Wait();
}

TEST(LiftTest, TypedAllHandsTheApplierEachValue) {
  auto d1 = FakeResource(), d2 = FakeResource();
  // The dependencies are given at creation and none at resolution; the join must still report
  // both.
  StringOutput name = newOutput<StringOutput>(nullptr, {d1});
  IntOutput size = newOutput<IntOutput>(nullptr, {d2});
  name.getState()->resolve(Value::Of(std::string("logs")), true, true, {});
  size.getState()->resolve(Value::Of(3), true, false, {});
  auto label = All(name, size).ApplyT([](const std::string& n, int s) {
    return n + ":" + std::to_string(s);
  });
  // The applier's std::string result selects StringOutput at compile time, with no cast by the
  // caller.
  static_assert(std::is_same_v<decltype(label), StringOutput>);
  Awaited a = AwaitValue(label);
  EXPECT_EQ(*a.value.As<std::string>(), "logs:3");
  EXPECT_TRUE(a.secret);
  EXPECT_EQ(a.deps.size(), 2u);

  auto checked =
      AllWithContext(CallContext::Background(), name, size)
          .ApplyTWithContext(CallContext::Background(),
                             [](const CallContext&, const std::string&, int s) -> Result<int> {
                               // The size is 3, so this branch is taken and the returned error
                               // becomes the rejection of the new output.
                               if (s > 2) return NewError("too big");
                               return s;
                             });
  EXPECT_EQ(AwaitValue(checked).err.Message(), "too big");
}

TEST(LiftTest, TypedAllCarriesUnknownFailedAndEmptyParts) {
  auto dep = FakeResource();
  StringOutput known = newOutput<StringOutput>(nullptr, {});
  known.getState()->resolve(Value::Of(std::string("k")), true, false, {});
  StringOutput unknown = newOutput<StringOutput>(nullptr, {dep});
  unknown.getState()->resolve(Value(), false, false, {});
  StringOutput failed = newOutput<StringOutput>(nullptr, {});
  failed.getState()->reject(NewError("first"));
  StringOutput empty = newOutput<StringOutput>(nullptr, {});
  empty.getState()->resolve(Value(), true, false, {});

  // Counts applier runs. It must still be 0 after the unknown and the failed join, since neither
  // has values to pass on.
  std::atomic<int> calls{0};
  auto count = [&](const std::string&, const std::string&) { return ++calls; };
  Awaited u = AwaitValue(All(known, unknown).ApplyT(count));
  EXPECT_FALSE(u.known);
  EXPECT_EQ(u.deps, (Dependencies{dep}));
  // The second part is unknown, yet the error is what gets reported: a failure is carried along
  // with the unknown state.
  EXPECT_EQ(AwaitValue(All(failed, unknown).ApplyT(count)).err.Message(), "first");
  EXPECT_EQ(calls, 0);
  // An empty value is the zero value; the null output is unknown.
  Awaited e = AwaitValue(All(known, empty).ApplyT([](const std::string& a, const std::string& b) {
    return a + "|" + b;
  }));
  EXPECT_EQ(*e.value.As<std::string>(), "k|");
  // A default-constructed output has no state to wait for, and the join must cope with that null
  // part.
  EXPECT_FALSE(AwaitValue(All(known, StringOutput())).known);
}

TEST(LiftTest, TypedAllJoinsTheWorkGroupsOfItsParts) {
  auto g1 = std::make_shared<workGroup>(), g2 = std::make_shared<workGroup>();
  StringOutput a = newOutput<StringOutput>(g1, {});
  IntOutput b = newOutput<IntOutput>(g2, {});
  auto joined = All(a, b);
  EXPECT_NE(joined.getState()->join(), g1);
  // This is read before the next join is made, because that one belongs to g1 and would add its
  // own count.
  EXPECT_EQ(g1->counter(), 2);  // a itself, and the join's hold
  // The same group appears twice but counts once, so no private group is needed.
  EXPECT_EQ(All(a, a).getState()->join(), g1);
  a.getState()->resolve(Value::Of(std::string("1")), true, false, {});
  b.getState()->resolve(Value::Of(2), true, false, {});
  // Returns only after `a`, the join of `a` with itself and the hold of the mixed join are all
  // finished.
  g1->Wait();
  g2->Wait();
  EXPECT_TRUE(AwaitValue(joined).known);
}

TEST(LiftTest, TypedLiftsNeedNoRegistration) {
  // The caller names the output type, so the lift never looks one up in the registry.
  TextOutput out = ToOutputT<TextOutput>(CallContext::Background(), Value::Of(Text("typed")));
  EXPECT_EQ(*awaitWithContext(CallContext::Background(), out).value.As<std::string>(), "typed");
}

TEST(LiftTest, RegisteredOutputTypesAreUsed) {
  // The value families are registered: a plain string list lifts to its family's output.
  Value out = ToOutput(Value::Of(StringArray{String("a"), String("b").ToStringOutput()}));
  ASSERT_NE(out.As<StringArrayOutput>(), nullptr);
  EXPECT_EQ(*AwaitValue(out).value.As<std::vector<std::string>>(),
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kestro
