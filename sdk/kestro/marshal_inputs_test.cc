/*
 * Marshals typed inputs into property values and checks the values, dependencies and errors that
 * come out. The earlier cases mostly use outputs and resources that have already settled, run the
 * walk synchronously through RunSync and inspect the result. The later ones leave outputs pending,
 * start the walk on a spawned task and settle the outputs from the test's thread, so there the
 * order of starting, settling and collecting matters. For whole-record cases, Args supplies the
 * inputs and its element type plainArgs supplies the destination types. The last case reads
 * settled outputs in place with output records turned off.
 */
#include "kestro/marshal_inputs.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/resource/asset.h"
#include "common/resource/plugin/marshal.h"
#include "kestro/asset.h"
#include "kestro/families.h"
#include "kestro/resource_state.h"
#include "kestro/testing/fake_resource.h"

namespace kestro {
namespace {

using resource::PropertyValue;

// The plain record the engine sees, and the argument record a program fills.
struct plainArgs {
  std::string Name;
  std::vector<std::string> Tags;
  std::optional<int> Count;
  std::map<std::string, std::string> Labels;
  Asset Code;
  // Declared without a tag here and in Args, so it never becomes a property, even when a program
  // sets it.
  std::string Untagged;
  static TypeDecl KestroDescribe() {
    return RecordDecl<plainArgs>("test.plainArgs")
        .Field<&plainArgs::Name>("Name", "name")
        .Field<&plainArgs::Tags>("Tags", "tags")
        .Field<&plainArgs::Count>("Count", "count")
        .Field<&plainArgs::Labels>("Labels", "labels")
        .Field<&plainArgs::Code>("Code", "code")
        .UntaggedField<&plainArgs::Untagged>("Untagged");
  }
};

// Each tagged field carries the same tag as its counterpart in plainArgs, because marshalInputs
// finds the destination type of a property by tag. A field added to one record needs its match in
// the other.
struct Args : InputValue {
  StringInput Name;
  StringArrayInput Tags;
  IntPtrInput Count;
  StringMapInput Labels;
  AssetInput Code;
  StringInput Untagged;
  static TypeDecl KestroDescribe() {
    // The ElementType link at the end of this chain is what leads from an input to its
    // destination: Count, an IntPtrInput, is marshalled for the std::optional<int> of plainArgs.
    return RecordDecl<Args>("test.Args")
        .Field<&Args::Name>("Name", "name")
        .Field<&Args::Tags>("Tags", "tags")
        .Field<&Args::Count>("Count", "count")
        .Field<&Args::Labels>("Labels", "labels")
        .Field<&Args::Code>("Code", "code")
        .UntaggedField<&Args::Untagged>("Untagged")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<plainArgs>);
  }
};

MarshalledInputs Marshal(const Args& args) {
  return internal::RunSync(marshalInputs(Value::Of(args)));
}

// Makes an output that has settled before the walk sees it, so there is nothing to wait for.
// Leaving out `v` gives an unknown output, and a failing `err` gives a rejected one even when `v`
// is set.
StringOutput Settled(std::optional<std::string> v, bool secret = false, Dependencies deps = {},
                     Error err = Error()) {
  StringOutput o = newOutput<StringOutput>(nullptr, {});
  // The value and the known flag both derive from `v`, so an unknown output always holds an empty
  // Value here.
  o.getState()->fulfill(v ? Value::Of(*v) : Value(), v.has_value(), secret, std::move(deps),
                        std::move(err));
  return o;
}

// An unset field leaves no entry at all, not a null property, so the dependency results stay empty
// along with the map.
TEST(MarshalInputsTest, UnsetFieldsGiveAnEmptyMap) {
  MarshalledInputs m = Marshal(Args{});
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  EXPECT_TRUE(m.props.empty());
  EXPECT_TRUE(m.propertyDeps.empty());
  EXPECT_TRUE(m.allDeps.empty());
}

TEST(MarshalInputsTest, PlainValuesByTag) {
  Args args;
  args.Name = String("logs");
  // The unset input sits at index 2 of four elements, so "c" must move from index 3 to index 2 in
  // the marshalled array. The settled output "b" must come through as a plain string beside the
  // literals.
  args.Tags = StringArray{String("a"), Settled("b"), StringInput(), String("c")};
  args.Count = Int(3);
  args.Labels = StringMap{{"env", String("dev")}};
  args.Code = NewFileAsset("main.py");
  args.Untagged = String("never sent");
  MarshalledInputs m = Marshal(args);
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  // Six fields were set, and the one without a tag is dropped.
  EXPECT_EQ(m.props.size(), 5u);
  EXPECT_EQ(m.props.at("name").StringValue(), "logs");
  // The empty element in the middle is left out.
  const auto& tags = m.props.at("tags").ArrayValue();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[1].StringValue(), "b");
  EXPECT_EQ(tags[2].StringValue(), "c");
  // Integers travel as numbers.
  EXPECT_EQ(m.props.at("count").NumberValue(), 3.0);
  EXPECT_EQ(m.props.at("labels").ObjectValue().at("env").StringValue(), "dev");
  EXPECT_EQ(m.props.at("code").AssetValue()->Path, "main.py");
  // A property with a value has an entry here even when it depends on nothing; at() would throw if
  // the entry were absent.
  EXPECT_TRUE(m.propertyDeps.at("name").empty());
}

// A bare property value has no place for a secret flag or for being unknown, so either one forces
// an output record. A known, non-secret output without dependencies needs none and travels as its
// value.
TEST(MarshalInputsTest, OutputsBecomeOutputRecordsWhenTheyCarryMore) {
  auto dep = test_types::FakeResource();
  struct Case {
    const char* name;
    StringOutput out;
    bool record;  // an output record rather than the plain value
    bool known;
    bool secret;
  };
  std::vector<Case> cases = {
      {"plain", Settled("v"), false, true, false},
      {"secret", Settled("v", true), true, true, true},
      {"unknown", Settled(std::nullopt), true, false, false},
  };
  for (const Case& c : cases) {
    Args args;
    args.Name = c.out;
    MarshalledInputs m = Marshal(args);
    ASSERT_TRUE(m.err.ok()) << c.name << ": " << m.err.Message();
    ASSERT_EQ(m.props.count("name"), 1u) << c.name;
    const PropertyValue& v = m.props.at("name");
    // This has to stop the test on a mismatch, because the checks below read the value as a string
    // or as a record depending on `record`.
    ASSERT_EQ(v.IsOutput(), c.record) << c.name;
    if (!c.record) {
      EXPECT_EQ(v.StringValue(), "v");
      continue;
    }
    EXPECT_EQ(v.OutputValue().Known, c.known) << c.name;
    EXPECT_EQ(v.OutputValue().Secret, c.secret) << c.name;
    // The element is null exactly when the value is unknown: the secret case still holds its "v",
    // while the unknown case holds nothing.
    EXPECT_EQ(v.OutputValue().Element.IsNull(), !c.known) << c.name;
  }
}

TEST(MarshalInputsTest, RejectedOutputsAndOutputsInInvokesFail) {
  Args args;
  args.Name = Settled("x", false, {}, NewError("boom"));
  MarshalledInputs m = Marshal(args);
  EXPECT_EQ(m.err.Message(), "awaiting input property \"name\": boom");
  // The rejected property leaves no entry behind, not even a null one.
  EXPECT_TRUE(m.props.empty());

  // This output has settled with a known value and is still refused: with `await` false, being an
  // output is enough to fail. The message names the output type held inside the StringInput, not
  // the wrapper.
  MarshalledInput invoke = internal::RunSync(
      marshalInput(Value::Of(StringInput(Settled("x"))), TypeOf<std::string>(), false));
  EXPECT_EQ(invoke.err.Message(),
            "cannot marshal Output value of type kestro.StringOutput; please use Apply to access "
            "the Output's value");
}

TEST(MarshalInputsTest, InvalidAssetsAndMismatchedInputsAreErrors) {
  // Calling marshalInput directly gives the bare error. The "awaiting input property" prefix is
  // added only when marshalInputs walks a named property.
  MarshalledInput invalid =
      internal::RunSync(marshalInput(Value::Of(NewInvalidAsset()), TypeOf<Asset>(), true));
  EXPECT_EQ(invalid.err.Message(), "invalid asset");
  MarshalledInput archive =
      internal::RunSync(marshalInput(Value::Of(NewInvalidArchive()), TypeOf<Archive>(), true));
  EXPECT_EQ(archive.err.Message(), "invalid archive");

  // The input check compares element types before any conversion: Int has element type int32, and
  // that is not turned into text for a string destination.
  MarshalledInput mismatch =
      internal::RunSync(marshalInput(Value::Of(Int(1)), TypeOf<std::string>(), true));
  EXPECT_EQ(mismatch.err.Message(),
            "cannot marshal an input of type kestro.Int with element type int32 as a value of type "
            "string");
  // A String is an input but has no properties to walk, so the error concerns the whole argument
  // and names no property.
  EXPECT_EQ(internal::RunSync(marshalInputs(Value::Of(String("x")))).err.Message(),
            "cannot marshal Input that is not a struct or map, saw type kestro.String");
}

// Members of both kinds, a text asset and a nested archive, must keep their kind. Each is held in
// a variant, so std::get throws if one came back as the other.
TEST(MarshalInputsTest, ArchivesCarryTheirMembers) {
  Archive site =
      NewAssetArchive({{"index.html", NewStringAsset("<p>")}, {"img", NewFileArchive("img")}});
  MarshalledInput m = internal::RunSync(marshalInput(Value::Of(site), TypeOf<Archive>(), true));
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  const auto& members = *m.value.ArchiveValue()->Assets;
  EXPECT_EQ(std::get<std::shared_ptr<resource::Asset>>(members.at("index.html"))->Text, "<p>");
  EXPECT_EQ(std::get<std::shared_ptr<resource::Archive>>(members.at("img"))->Path, "img");
}

TEST(MarshalInputsTest, MapsOfInputsMarshalByKey) {
  // An empty Input behaves like an unset record field: three keys go in and "c" is left out, so
  // two properties come back.
  Map props{{"a", String("x")}, {"b", Int(2).ToIntOutput()}, {"c", Input()}};
  MarshalledInputs m = internal::RunSync(marshalInputs(Value::Of(props)));
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  EXPECT_EQ(m.props.size(), 2u);
  EXPECT_EQ(m.props.at("a").StringValue(), "x");
  EXPECT_EQ(m.props.at("b").NumberValue(), 2.0);
}

// Resources with settled URNs (and IDs), built the way registration leaves them.
template <class S>
std::shared_ptr<S> Registered(const std::string& urn, std::optional<std::string> id = "") {
  auto r = std::make_shared<S>();
  r->urn_ = newOutput<URNOutput>(nullptr, {});
  r->urn_.getState()->resolve(Value::Of(URN(urn)), true, false, {});
  // Only custom resources have an ID. For a component this branch is discarded at compile time and
  // `id` is ignored.
  if constexpr (std::is_base_of_v<CustomResourceState, S>) {
    r->id_ = newOutput<IDOutput>(nullptr, {});
    // Passing std::nullopt settles the ID as unknown rather than leaving it pending, so the walk
    // can finish without waiting for it.
    r->id_.getState()->fulfill(id ? Value::Of(ID(*id)) : Value(), id.has_value(), false, {},
                               Error());
  }
  return r;
}

// Expansion gives URNs in no defined order, so tests compare this sorted list of texts with a
// literal one.
std::vector<std::string> Sorted(const urnSet& set) {
  std::vector<std::string> out;
  for (const URN& u : set.sortedValues()) out.emplace_back(std::string_view(u));
  return out;
}

TEST(MarshalInputsTest, ResourcesBecomeReferences) {
  auto bucket = Registered<CustomResourceState>("urn:kestro:s::p::aws:s3/bucket:Bucket::b", "b-1");
  MarshalledInput m = internal::RunSync(marshalInput(Value::Of(std::shared_ptr<Resource>(bucket)),
                                                     TypeOf<std::shared_ptr<Resource>>(), true));
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  const auto& ref = m.value.ResourceReferenceValue();
  EXPECT_EQ(std::string_view(ref.URN), "urn:kestro:s::p::aws:s3/bucket:Bucket::b");
  EXPECT_EQ(ref.ID.StringValue(), "b-1");
  // The dependency is the resource itself, not its URN; expanding it to URNs is a separate step
  // that marshalInput leaves to its caller.
  EXPECT_EQ(m.deps, (Dependencies{bucket}));

  // An ID not yet known is a computed string.
  auto pending =
      Registered<CustomResourceState>("urn:kestro:s::p::aws:s3/bucket:Bucket::c", std::nullopt);
  MarshalledInput u = internal::RunSync(marshalInput(Value::Of(std::shared_ptr<Resource>(pending)),
                                                     TypeOf<std::shared_ptr<Resource>>(), true));
  ASSERT_TRUE(u.err.ok()) << u.err.Message();
  EXPECT_TRUE(u.value.ResourceReferenceValue().ID.IsComputed());

  // A component has no ID.
  auto group = Registered<ResourceState>("urn:kestro:s::p::my:index:Group::g");
  MarshalledInput c = internal::RunSync(marshalInput(Value::Of(std::shared_ptr<Resource>(group)),
                                                     TypeOf<std::shared_ptr<Resource>>(), true));
  EXPECT_TRUE(c.value.ResourceReferenceValue().ID.IsNull());
}

// The same known, non-secret "v" without a dependency marshals to a plain string, so here the
// dependency alone is what calls for a record.
TEST(MarshalInputsTest, AnOutputWithADependencyCarriesItsURN) {
  auto dep = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::d");
  Args args;
  args.Name = Settled("v", false, {dep});
  MarshalledInputs m = Marshal(args);
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  const resource::Output& out = m.props.at("name").OutputValue();
  EXPECT_TRUE(out.Known);
  EXPECT_FALSE(out.Secret);
  EXPECT_EQ(out.Element.StringValue(), "v");
  ASSERT_EQ(out.Dependencies.size(), 1u);
  EXPECT_EQ(std::string_view(out.Dependencies[0]), "urn:kestro:s::p::t:index:T::d");
  // The single URN shows up in three places: inside the output record, under its property and in
  // the union over all properties.
  EXPECT_EQ(m.propertyDeps.at("name").size(), 1u);
  EXPECT_EQ(m.allDeps.size(), 1u);
}

TEST(MarshalInputsTest, ComponentsStandForTheCustomResourcesBelowThem) {
  auto group = Registered<ResourceState>("urn:kestro:s::p::my:index:Group::g");
  auto a = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::a");
  auto inner = Registered<ResourceState>("urn:kestro:s::p::my:index:Group$my:index:Inner::i");
  auto b = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::b");
  auto remote = Registered<ResourceState>("urn:kestro:s::p::my:index:Remote::r");
  auto c = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::c");
  // The tree is `group` over `a` and `inner`, with `b` below `inner`. Expanding `group` therefore
  // has to pass through a nested component to find `b`, and neither component's own URN may
  // appear. `remote` is a separate root over `c`.
  group->addChild(a);
  group->addChild(inner);
  inner->addChild(b);
  remote->addChild(c);
  // Without this mark `remote` would expand to `c` alone, just as `group` expands only to the
  // custom resources below it.
  remote->setKeepDependency();

  Result<urnSet> local = internal::RunSync(expandDependencies(CallContext::Background(), {group}));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(Sorted(local.value()), (std::vector<std::string>{"urn:kestro:s::p::t:index:T::a",
                                                             "urn:kestro:s::p::t:index:T::b"}));
  // A kept component counts itself too, after its descendants.
  Result<urnSet> kept = internal::RunSync(expandDependencies(CallContext::Background(), {remote}));
  // The expected list is in text order, the order Sorted gives, and not the order in which the
  // URNs are added.
  EXPECT_EQ(Sorted(kept.value()), (std::vector<std::string>{"urn:kestro:s::p::my:index:Remote::r",
                                                            "urn:kestro:s::p::t:index:T::c"}));
  // The resource being registered is never added or looked into.
  urnSet set;
  // `group` is passed both as the resource and as `from`, so even its children `a` and `b` must
  // stay out of the set.
  EXPECT_TRUE(
      internal::RunSync(addDependency(CallContext::Background(), set, group, group.get())).ok());
  EXPECT_TRUE(set.empty());
}

// Waiting for a URN ends with the call context: a cancelled one fails the expansion at once.
TEST(MarshalInputsTest, ExpandingPendingDependenciesEndsWithTheCallContext) {
  // Nothing ever settles this URN, so only the context can end the wait.
  auto later = std::make_shared<CustomResourceState>();
  later->urn_ = newOutput<URNOutput>(nullptr, {});
  auto [ctx, cancel] = CallContext::WithCancel(CallContext::Background());
  // Cancelled before the expansion starts, so the wait meets a context that has already ended.
  cancel();
  Result<urnSet> expanded = internal::RunSync(expandDependencies(ctx, {later}));
  ASSERT_FALSE(expanded.ok());
  EXPECT_EQ(expanded.error().Message(), ContextCanceledError().Message());
  urnSet set;
  Error added = internal::RunSync(addDependency(ctx, set, later, nullptr));
  EXPECT_EQ(added.Message(), ContextCanceledError().Message());
}

// Whether two marshalled values are the same on the wire with everything kept (output records
// with their dependencies, secrets, unknowns, references), with the same error and dependencies.
testing::AssertionResult SameOnTheWire(const MarshalledInput& a, const MarshalledInput& b) {
  if (a.err.Message() != b.err.Message()) {
    return testing::AssertionFailure() << a.err.Message() << " vs " << b.err.Message();
  }
  if (a.deps != b.deps) return testing::AssertionFailure() << "different dependencies";
  // MarshalProperties takes a map, so the value is wrapped under one key; a null value is left
  // out, which makes two null results compare as equal empty maps. Every keep option is on so that
  // a difference in a flag, a dependency or a reference is not dropped before the comparison.
  auto wire = [](const MarshalledInput& m) {
    resource::PropertyMap props;
    if (!m.value.IsNull()) props["v"] = m.value;
    return resource::plugin::MarshalProperties(props, {.KeepUnknowns = true,
                                                       .KeepSecrets = true,
                                                       .KeepResources = true,
                                                       .KeepOutputValues = true});
  };
  Result<google::protobuf::Struct> x = wire(a), y = wire(b);
  // A value that cannot be converted fails the comparison, even if both sides fail in the same
  // way.
  if (!x.ok() || !y.ok()) return testing::AssertionFailure() << "cannot go on the wire";
  if (!google::protobuf::util::MessageDifferencer::Equals(x.value(), y.value())) {
    return testing::AssertionFailure()
           << x.value().DebugString() << " vs " << y.value().DebugString();
  }
  return testing::AssertionSuccess();
}

// The walk started on a task while its input is pending; the result arrives once it has waited.
std::future<MarshalledInput> WalkOnATask(Value input, const Type* dest) {
  // The task shares ownership of the promise because this function returns while the walk may
  // still be suspended, long before the result is set.
  auto done = std::make_shared<std::promise<MarshalledInput>>();
  std::future<MarshalledInput> result = done->get_future();
  // The lambda captures nothing and takes its data as parameters on purpose. A coroutine keeps its
  // parameters in its own frame, but captures live in the lambda object, a temporary that is gone
  // after this statement while the walk may still be waiting.
  internal::Spawn([](Value in, const Type* d,
                     std::shared_ptr<std::promise<MarshalledInput>> p) -> internal::Task<void> {
    // Awaiting is on and the input check is kept, matching the flags that the in-place reads are
    // given when the two results are compared.
    p->set_value(co_await marshalInputImpl(std::move(in), d, true, false));
  }(std::move(input), dest, std::move(done)));
  return result;
}

// Read in place, a pending input gives up and names the state to wait for; the walk on a task
// waits for it, and gives what the read in place gives once everything has settled.
TEST(MarshalInputsTest, PendingInputsMarshalOnATaskAsSettledOnesReadInPlace) {
  auto dep = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::d");
  auto group = Registered<ResourceState>("urn:kestro:s::p::my:index:Group::g");
  group->addChild(dep);
  auto later = std::make_shared<CustomResourceState>();  // its URN and ID settle later
  later->urn_ = newOutput<URNOutput>(nullptr, {});
  later->id_ = newOutput<IDOutput>(nullptr, {});
  auto pending_string = [] { return newOutput<StringOutput>(nullptr, {}); };

  struct Case {
    const char* name;
    Value input;
    const Type* dest;
    // The first pending state the walk meets, which the in-place read must report.
    std::shared_ptr<OutputState> waits_for;
    // Settles whatever the case left pending; it is run only after the walk has been started.
    std::function<void()> settle;
  };
  std::vector<Case> cases;
  // Each call makes its own pending output, and `make_input` places it in the input, either
  // directly or inside a list. The remaining arguments say how that output settles later.
  auto add_string = [&](const char* name, auto make_input, const Type* dest, bool known,
                        bool secret, Dependencies deps, Error err) {
    StringOutput o = pending_string();
    // The closure runs in the loop below, after this call has returned, so it must hold copies of
    // the output handle, flags, dependencies and error.
    cases.push_back(Case{name, make_input(o), dest, o.getState(), [=] {
                           o.getState()->fulfill(known ? Value::Of(std::string("v")) : Value(),
                                                 known, secret, deps, err);
                         }});
  };
  auto as_input = [](StringOutput o) { return Value::Of(StringInput(o)); };
  add_string("plain", as_input, TypeOf<std::string>(), true, false, {}, Error());
  add_string("dependent", as_input, TypeOf<std::string>(), true, false, {dep}, Error());
  add_string("on a component", as_input, TypeOf<std::string>(), true, false, {group}, Error());
  add_string("secret", as_input, TypeOf<std::string>(), true, true, {dep}, Error());
  add_string("unknown", as_input, TypeOf<std::string>(), false, false, {dep}, Error());
  add_string("rejected", as_input, TypeOf<std::string>(), true, false, {}, NewError("boom"));
  add_string(
      "in a list",
      [](StringOutput o) {
        // A plain element comes first, so the in-place read has already converted something when
        // it meets the pending output and must still give up on the whole list.
        return Value::Of(StringArray{String("a"), o});
      },
      TypeOf<std::vector<std::string>>(), true, false, {dep}, Error());
  {
    // An output settled to another output continues with that one.
    StringOutput inner = pending_string();
    StringOutput outer = pending_string();
    // `outer` is settled at once, to a value that is itself pending. The state to wait for is
    // therefore that of `inner`, not of the output the input holds.
    outer.getState()->resolve(Value::Of(inner), true, false, {dep});
    cases.push_back(
        Case{"a chain", Value::Of(StringInput(outer)), TypeOf<std::string>(), inner.getState(),
             [=] { inner.getState()->resolve(Value::Of(std::string("v")), true, true, {}); }});
  }
  // Both the URN and the ID are pending. The URN is met first, so its state is the one expected,
  // and `settle` has to resolve both for the walk to finish.
  cases.push_back(Case{"a resource", Value::Of(std::shared_ptr<Resource>(later)),
                       TypeOf<std::shared_ptr<Resource>>(), later->urn_.getState(), [=] {
                         later->urn_.getState()->resolve(
                             Value::Of(URN("urn:kestro:s::p::t:index:T::l")), true, false, {});
                         later->id_.getState()->resolve(Value::Of(ID("l-1")), true, false, {});
                       }});

  for (Case& c : cases) {
    MarshalledInput early;
    std::shared_ptr<OutputState> pending;
    // This read must come before settle(): it checks that nothing is waited for and that the
    // blocking state is named.
    EXPECT_FALSE(internal::marshalSettledInput(c.input, c.dest, false, true, early, &pending))
        << c.name;
    EXPECT_EQ(pending, c.waits_for) << c.name;
    // The task may reach the value before or after settle() runs on this thread; the result must
    // be the same either way.
    std::future<MarshalledInput> waited = WalkOnATask(c.input, c.dest);
    c.settle();
    MarshalledInput now;
    ASSERT_TRUE(internal::marshalSettledInput(c.input, c.dest, false, true, now)) << c.name;
    // get() blocks until the walk on the task is done, then its result is compared with the
    // in-place one, errors included.
    EXPECT_TRUE(SameOnTheWire(now, waited.get())) << c.name;
  }
}

// A component whose first URN read is announced: a walk has reached it.
struct AnnouncedComponent : ResourceState {
  URNOutput URN() const override {
    // The walk goes over its input again after waiting, so the URN can be read more than once,
    // while a promise accepts only one value and throws on a second. call_once keeps the later
    // reads harmless.
    std::call_once(once, [this] { reached.set_value(); });
    return ResourceState::URN();
  }
  // Mutable, like the promise, because URN() is const and still has to record the first read.
  mutable std::once_flag once;
  mutable std::promise<void> reached;
};

// A walk on a task meets many pending values at once and waits for them in walk order; the first
// failure ends it even when a value after it never settles, and a chain settled link by link is
// followed to its end.
TEST(MarshalInputsTest, AWalkOnATaskEndsAtTheFirstFailureAndFollowsChains) {
  auto pending_string = [] { return newOutput<StringOutput>(nullptr, {}); };
  {
    std::vector<std::shared_ptr<Resource>> list;
    // Walk order follows list order: a hundred components that will resolve at indexes 0 to 99,
    // then `fails` at 100 and `never` at 101. Since `never` is last, a read of its URN shows that
    // the walk has passed the others.
    for (int i = 0; i < 100; ++i) {
      auto r = std::make_shared<ResourceState>();
      r->urn_ = newOutput<URNOutput>(nullptr, {});
      list.push_back(r);
    }
    auto fails = std::make_shared<ResourceState>();
    fails->urn_ = newOutput<URNOutput>(nullptr, {});
    auto never = std::make_shared<AnnouncedComponent>();
    never->urn_ = newOutput<URNOutput>(nullptr, {});
    std::future<void> reached = never->reached.get_future();
    list.push_back(fails);
    list.push_back(never);
    std::future<MarshalledInput> walked = WalkOnATask(Value::Of(list), AnyType());
    // Settled only once the walk has met them all pending.
    reached.wait();
    for (size_t i = 0; i < 100; ++i) {
      list[i]->URN().getState()->resolve(Value::Of(URN("urn:kestro:s::p::my:index:C::c")), true,
                                         false, {});
    }
    // The earlier hundred have resolved, so waiting in order brings the walk to this rejection
    // while `never` is still pending behind it.
    fails->urn_.getState()->reject(NewError("boom"));
    // The wait is bounded because a walk that went on to `never` would not end; a bare get() would
    // hang the test instead of failing it.
    ASSERT_EQ(walked.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the walk waits for a value after a failure";
    EXPECT_EQ(walked.get().err.Message(), "boom");
  }
  {
    StringOutput head = pending_string(), middle = pending_string(), last = pending_string();
    std::future<MarshalledInput> walked =
        WalkOnATask(Value::Of(StringInput(head)), TypeOf<std::string>());
    // Each link resolves to an output that is still pending at that moment, so a walk that has
    // waited for `head` may find `middle` unsettled and has to wait again, down to the plain
    // string.
    head.getState()->resolve(Value::Of(middle), true, false, {});
    middle.getState()->resolve(Value::Of(last), true, false, {});
    last.getState()->resolve(Value::Of(std::string("end")), true, false, {});
    MarshalledInput m = walked.get();
    ASSERT_TRUE(m.err.ok()) << m.err.Message();
    EXPECT_EQ(m.value.StringValue(), "end");
  }
}

// Where the request does not keep output values, a known output that is not secret is read as
// its value alone: all the wire sends of it. It still reports what it depends on.
TEST(MarshalInputsTest, WithoutOutputRecordsAKnownPlainOutputIsItsValue) {
  auto dep = Registered<CustomResourceState>("urn:kestro:s::p::t:index:T::d");
  struct Case {
    const char* name;
    StringOutput out;
    bool record;
  };
  std::vector<Case> cases = {
      {"dependent", Settled("v", false, {dep}), false},
      {"secret", Settled("v", true, {dep}), true},
      {"unknown", Settled(std::nullopt, false, {dep}), true},
  };
  for (const Case& c : cases) {
    MarshalledInput m;
    // The input check stays on and output records are turned off; these are the two flags after
    // the destination type.
    ASSERT_TRUE(internal::marshalSettledInput(Value::Of(StringInput(c.out)), TypeOf<std::string>(),
                                              false, false, m))
        << c.name;
    EXPECT_EQ(m.value.IsOutput(), c.record) << c.name;
    if (!c.record) {
      EXPECT_EQ(m.value.StringValue(), "v");
    }
    // Checked for the plain value as well: with its record gone, `deps` is the only place where
    // the dependency of the "dependent" case can still be seen.
    EXPECT_EQ(m.deps, (Dependencies{dep})) << c.name;
  }
}

}  // namespace
}  // namespace kestro
