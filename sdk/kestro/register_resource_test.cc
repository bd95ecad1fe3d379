/*
 * Runs resource declarations through a context whose resource monitor is mocked, and checks both
 * what is sent and what comes back. In the usual path a TestRun builds the context, Body runs a
 * lambda that declares resources and awaits their outputs, and the mock's handler records the
 * request and answers with the inputs plus a made-up ID and "arn". Assertions on outputs sit
 * inside the body, while those on recorded requests come after Body has returned, when the wait
 * for RPCs is over. Some tests swap the handler or wrap the monitor client to get failures, odd
 * answers or missing values. The last tests check how source files and lines become position URIs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/resource/plugin/signatures.h"
#include "kestro/context.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"
#include "kestro/source_position.h"
#include "kestro/testing/call_resources.h"
#include "kestro/testing/forwarding_monitor.h"
#include "kestro/testing/func_mocks.h"

namespace kestro {
namespace {

using mocks::MockResource;
using mocks::MockResourceArgs;
using resource::NewStringProperty;
using resource::PropertyMap;

using test_types::Bucket;
using test_types::BucketArgs;
using Group = test_types::Component;
using test_types::TestProvider;

// Records the registration requests the mock monitor received.
struct Recorder {
  // Held by both Add and Get, so a test can read a request while the mock's handler is recording
  // another.
  std::mutex mu;
  // A second request under the same name replaces the first, so resources whose requests a test
  // reads need distinct names.
  std::map<std::string, kestrorpc::RegisterResourceRequest> requests;  // by name
  void Add(const MockResourceArgs& args) {
    std::lock_guard lock(mu);
    // Calls that carry no registration request are skipped. The request is copied, so the record
    // does not depend on how long the caller's pointer stays valid.
    if (args.RegisterRPC != nullptr) requests[args.Name] = *args.RegisterRPC;
  }
  // Returns a copy made under the lock. For a name that was not recorded, at() throws
  // std::out_of_range, which fails the test instead of handing back an empty request.
  kestrorpc::RegisterResourceRequest Get(const std::string& name) {
    std::lock_guard lock(mu);
    return requests.at(name);
  }
};

// Bundles the mocks, the recorder and a context connected to them. Members are destroyed in
// reverse order, so ctx, declared last, goes before this object drops its hold on the mocks and
// the recorder.
struct TestRun {
  std::shared_ptr<test_mocks::FuncMocks> mocks = std::make_shared<test_mocks::FuncMocks>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<Context> ctx;

  // Installs a default handler and then creates the context. A test that needs other answers
  // assigns mocks->new_resource after construction but before it declares anything.
  explicit TestRun(bool dry_run = false) {
    // The handler captures this copy of the shared pointer rather than `this`, so the recorder
    // lives as long as the handler does.
    auto rec = recorder;
    mocks->new_resource = [rec](const MockResourceArgs& args) -> Result<MockResource> {
      rec->Add(args);
      // The answer starts from the inputs, which is why outputs such as Name and Tags resolve to
      // what was passed in.
      PropertyMap state = args.Inputs;
      // For a custom resource named "logs" this adds "arn:logs", and the next line gives the ID
      // "logs-id". A component gets no "arn" and an empty ID.
      if (args.Custom) state["arn"] = NewStringProperty("arn:" + args.Name);
      return MockResource{.ID = args.Custom ? args.Name + "-id" : "", .State = state};
    };
    RunInfo info;
    info.Project = "proj";
    info.Stack = "dev";
    info.DryRun = dry_run;
    info.Mocks = mocks;
    Result<std::unique_ptr<Context>> made = NewContext(CallContext::Background(), info);
    // An EXPECT rather than an ASSERT, since gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(made.ok()) << made.error().Message();
    ctx = std::move(made).value();
  }
  // Runs `body` as the program would (stack, body, outputs, wait).
  Error Body(const RunFunc& body) {
    // The returned error also covers the wait for RPCs, so it can be set even when the body itself
    // returned no error.
    Error err = RunWithContext(*ctx, body);
    return err;
  }
};

// Blocks until the output settles and returns its value as a T. A rejected output is recorded as a
// test failure, and a value of another type gives a default T, so a comparison with a non-default
// value then fails as well.
template <class T>
T Get(const Output& o) {
  Awaited a = awaitWithContext(CallContext::Background(), o);
  EXPECT_TRUE(a.err.ok()) << a.err.Message();
  const T* v = a.value.As<T>();
  return v ? *v : T{};
}

// Checks one registration from both ends: the outputs are awaited inside the body, and the request
// that produced them is examined after the run.
TEST(RegisterResourceTest, ACustomResourceIsRegisteredAndItsOutputsResolve) {
  TestRun run;
  auto bucket = std::make_shared<Bucket>();
  Error err = run.Body([&](Context& ctx) -> Error {
    BucketArgs args;
    args.Name = String("logs");
    args.Tags = StringArray{String("a")};
    // An Error converts to true when it holds an error, so this pattern leaves the body early and
    // Body then reports the failure.
    if (Error e = ctx.RegisterResource("test:index:Bucket", "logs", args, bucket)) return e;
    // The URN is put together from stack, project, type and name: "dev", "proj",
    // "test:index:Bucket" and "logs".
    EXPECT_EQ(Get<URN>(bucket->URN()), URN("urn:kestro:dev::proj::test:index:Bucket::logs"));
    EXPECT_EQ(Get<ID>(bucket->ID()), ID("logs-id"));
    EXPECT_EQ(Get<std::string>(bucket->Arn), "arn:logs");
    EXPECT_EQ(Get<std::string>(bucket->Name), "logs");
    EXPECT_EQ(Get<std::vector<std::string>>(bucket->Tags), (std::vector<std::string>{"a"}));
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  kestrorpc::RegisterResourceRequest req = run.recorder->Get("logs");
  EXPECT_TRUE(req.custom());
  // No parent option was given, so the resource hangs under the stack's own resource, which is
  // named from project and stack as "proj-dev".
  EXPECT_EQ(req.parent(), "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev");
  EXPECT_TRUE(req.acceptsecrets());
  EXPECT_EQ(req.object().fields().at("name").string_value(), "logs");
  EXPECT_TRUE(req.has_customtimeouts());
  EXPECT_TRUE(req.has_sourceposition());
  // Searching backwards from position 0 can match at index 0 and nowhere else, so this tests for a
  // prefix.
  EXPECT_EQ(req.sourceposition().uri().rfind("project://", 0), 0u);
  EXPECT_NE(req.sourceposition().uri().find("register_resource_test.cc"), std::string::npos);
}

// The T that `v` holds, or nothing when it holds no T.
template <class T>
std::optional<T> Held(const Value& v) {
  const T* p = v.As<T>();
  return p != nullptr ? std::optional<T>(*p) : std::nullopt;
}

// A resource with an output of each kind an answered plain value can be kept as.
class Gadget final : public CustomResourceState {
 public:
  StringOutput Name;
  StringPtrOutput Note;
  Float64Output Size;
  IntOutput Count;
  BoolPtrOutput Flag;
  URNOutput Owner;
  // The mock answers this property with a number, so this is the output whose conversion has to
  // fail.
  StringOutput Label;
  // Ties each member to the key it is read from; the second string of each pair must match a key
  // in the mock's answer, such as "owner" for Owner.
  static TypeDecl KestroDescribe() {
    return ResourceDecl<Gadget>("test.Gadget")
        .Field<&Gadget::Name>("Name", "name")
        .Field<&Gadget::Note>("Note", "note")
        .Field<&Gadget::Size>("Size", "size")
        .Field<&Gadget::Count>("Count", "count")
        .Field<&Gadget::Flag>("Flag", "flag")
        .Field<&Gadget::Owner>("Owner", "owner")
        .Field<&Gadget::Label>("Label", "label");
  }
};

// The raw outputs hold every answered property as a plain value (strings, doubles, bools, maps,
// secrets as their records, null as nothing), "urn" and "id" included; each output gets its own
// type, sharing the value the raw outputs hold where that value is of the output's type.
TEST(RegisterResourceTest, TheRawOutputsHoldTheWholeAnswerAndTheOutputsShareItsValues) {
  TestRun run;
  const std::string owner = "urn:kestro:dev::proj::test:index:Owner::a-rather-long-owner-name";
  // Replaces the handler set by TestRun, so this test records no requests and makes its checks on
  // outputs alone.
  run.mocks->new_resource = [&](const MockResourceArgs& args) -> Result<MockResource> {
    PropertyMap nested{{"x", NewStringProperty("y")}};
    PropertyMap state{
        {"name", NewStringProperty("gadget")},
        {"note", NewStringProperty("a note long enough to live outside the string")},
        {"size", resource::NewNumberProperty(2.5)},
        {"count", resource::NewNumberProperty(3)},
        {"flag", resource::NewBoolProperty(true)},
        {"owner", NewStringProperty(owner)},
        {"label", resource::NewNumberProperty(7)},
        {"pw", resource::MakeSecret(NewStringProperty("hunter2"))},
        {"gone", resource::PropertyValue()},
        {"nested", resource::PropertyValue(nested)},
    };
    return MockResource{.ID = args.Name + "-id", .State = state};
  };
  Error err = run.Body([&](Context& ctx) -> Error {
    auto g = std::make_shared<Gadget>();
    if (Error e = ctx.RegisterResource("test:index:Gadget", "g", Input(), g)) return e;
    auto awaited = [](const Output& o) { return awaitWithContext(CallContext::Background(), o); };
    // Must stay in scope for the rest of the body: `map` points into it, and the references and
    // addresses compared below belong to values it holds.
    const Awaited raw = awaited(g->state().rawOutputs_);
    const auto* map = raw.value.As<std::map<std::string, Any>>();
    // ASSERT macros return void and cannot be used in a lambda that returns Error, so conditions
    // that later dereferences rely on are turned into returned errors.
    if (map == nullptr) return NewError("the raw outputs are not a map of any values");
    std::vector<std::string> keys;
    for (const auto& [k, v] : *map) keys.push_back(k);
    // The ten answered properties plus "id" and "urn" make twelve keys. They come out
    // alphabetically because std::map iterates in key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "flag", "gone", "id", "label", "name",
                                              "nested", "note", "owner", "pw", "size", "urn"}));
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // Value, while the address checks below need the one inside the map.
    auto plain = [&](const std::string& key) -> const Value& { return map->at(key).value(); };
    EXPECT_EQ(Held<std::string>(plain("name")), "gadget");
    EXPECT_EQ(Held<double>(plain("size")), 2.5);
    // The raw map keeps the number as a double although the Count output is an int; the conversion
    // to 3 as an int shows up in the check on g->Count.
    EXPECT_EQ(Held<double>(plain("count")), 3);
    EXPECT_EQ(Held<bool>(plain("flag")), true);
    EXPECT_EQ(Held<std::string>(plain("owner")), owner);
    EXPECT_EQ(Held<std::string>(plain("id")), "g-id");
    EXPECT_EQ(Held<std::string>(plain("urn")), "urn:kestro:dev::proj::test:index:Gadget::g");
    // A null property keeps its key in the map and has an empty value, so it differs from a
    // property that was not answered at all.
    EXPECT_TRUE(plain("gone").empty());
    auto pw = Held<std::shared_ptr<const resource::Secret>>(plain("pw"));
    EXPECT_TRUE(pw && (*pw)->Element.IsString() && (*pw)->Element.StringValue() == "hunter2");
    auto inner = Held<std::map<std::string, Any>>(plain("nested"));
    EXPECT_TRUE(inner && inner->count("x") == 1 &&
                Held<std::string>(inner->at("x").value()) == "y");

    // The outputs, each of its own type, holding the very values of the raw outputs.
    Awaited name = awaited(g->Name), note = awaited(g->Note), owner_out = awaited(g->Owner),
            urn = awaited(g->URN()), id = awaited(g->ID()), flag = awaited(g->Flag);
    // Compares addresses, not text: equal pointers prove that the output and the raw map share one
    // string, where an equal copy would not pass.
    EXPECT_EQ(name.value.data(), plain("name").data());
    if (note.value.As<std::optional<std::string>>() == nullptr) {
      return NewError("Note is not an optional string");
    }
    // The first star reaches the optional and the second the string inside it, so this shows that
    // even the optional wraps the shared string and not a copy.
    EXPECT_EQ(&**note.value.As<std::optional<std::string>>(), plain("note").data());
    if (owner_out.value.As<URN>() == nullptr) return NewError("Owner is not a URN");
    EXPECT_EQ(&owner_out.value.As<URN>()->String(), plain("owner").data());
    if (urn.value.As<URN>() == nullptr) return NewError("the URN is not a URN");
    EXPECT_EQ(&urn.value.As<URN>()->String(), plain("urn").data());
    if (id.value.As<ID>() == nullptr) return NewError("the ID is not an ID");
    EXPECT_EQ(&id.value.As<ID>()->String(), plain("id").data());
    EXPECT_EQ(Held<std::optional<bool>>(flag.value), std::make_optional(std::optional(true)));
    EXPECT_EQ(Get<double>(g->Size), 2.5);
    EXPECT_EQ(Get<int>(g->Count), 3);
    // A plain value of another type than the output's is converted, and refused when it cannot.
    EXPECT_EQ(awaited(g->Label).err.Message(), "expected a string, got a number");
    return Error();
  });
  // The refused conversion rejects the Label output alone; the registration succeeded, so the run
  // still ends without an error.
  ASSERT_TRUE(err.ok()) << err.Message();
}

// Invalid declarations come back from the call itself. They are not added to the run's error
// either, which is why the body can go through several of them and the run still succeeds.
TEST(RegisterResourceTest, DeclarationErrorsAreReturned) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto b = std::make_shared<Bucket>();
    EXPECT_EQ(ctx.RegisterResource("", "n", Input(), b).Message(),
              "resource type argument cannot be empty");
    EXPECT_EQ(ctx.RegisterResource("t:m:T", "", Input(), b).Message(),
              "resource name argument (for URN creation) cannot be empty");
    // The type is well formed but lacks the prefix required of a provider, and it is the
    // TestProvider object passed as the resource that brings this rule into play.
    EXPECT_EQ(
        ctx.RegisterResource("test:index:Provider", "p", Input(), std::make_shared<TestProvider>())
            .Message(),
        "provider resource type must begin with \"kestro:providers:\"");
    EXPECT_EQ(ctx.RegisterResource("t:m:T", "n", String("x"), b).Message(),
              "props must be a struct or map or a pointer to a struct or map");
    return Error();
  });
  EXPECT_TRUE(err.ok()) << err.Message();
}

// Follows one provider down a tree: the group is given aws, and the remote component and the
// bucket name the group as their parent. The bucket must end up with aws without naming it.
TEST(RegisterResourceTest, ComponentsRemoteComponentsAndProviders) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto aws = std::make_shared<TestProvider>();
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "aws", Input(), aws)) return e;
    auto group = std::make_shared<Group>();
    if (Error e = ctx.RegisterComponentResource("test:index:Group", "g", group, {Providers(aws)})) {
      return e;
    }
    auto remote = std::make_shared<Group>();
    if (Error e = ctx.RegisterRemoteComponentResource("test:index:Remote", "r", Map{}, remote,
                                                      {Parent(group)})) {
      return e;
    }
    // The remote component reports true and the locally built group false, although both are
    // objects of the same class.
    EXPECT_TRUE(remote->keepDependency());
    EXPECT_FALSE(group->keepDependency());
    // The package is the part of the type after the provider prefix, so "kestro:providers:aws"
    // gives "aws".
    EXPECT_EQ(aws->getPackage(), "aws");
    // A child of the group inherits the group's providers: an aws resource uses aws.
    auto bucket = std::make_shared<Bucket>();
    // The package of this resource is the first part of its type, "aws", and that is what is
    // matched against the providers inherited from the group.
    if (Error e =
            ctx.RegisterResource("aws:s3/bucket:Bucket", "b", Input(), bucket, {Parent(group)})) {
      return e;
    }
    EXPECT_EQ(bucket->getProvider(), aws);
    (void)Get<URN>(bucket->URN());
    (void)Get<URN>(remote->URN());
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto group = run.recorder->Get("g");
  EXPECT_FALSE(group.custom());
  EXPECT_EQ(group.object().fields_size(), 0);
  // A provider reference is the provider's URN, then "::", then its ID. Here the URN ends in
  // "kestro:providers:aws::aws", and the mock's ID for the name "aws" is "aws-id".
  EXPECT_EQ(group.providers().at("aws"), "urn:kestro:dev::proj::kestro:providers:aws::aws::aws-id");
  auto remote = run.recorder->Get("r");
  EXPECT_TRUE(remote.remote());
  EXPECT_EQ(remote.parent(), "urn:kestro:dev::proj::test:index:Group::g");
  auto bucket = run.recorder->Get("b");
  EXPECT_EQ(bucket.provider(), "urn:kestro:dev::proj::kestro:providers:aws::aws::aws-id");
  EXPECT_EQ(bucket.parent(), "urn:kestro:dev::proj::test:index:Group::g");
}

TEST(RegisterResourceTest, AProviderForAnotherPackageIsPassedOnButNotUsed) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto gcp = std::make_shared<TestProvider>();
    if (Error e = ctx.RegisterResource("kestro:providers:gcp", "gcp", Input(), gcp)) return e;
    auto bucket = std::make_shared<Bucket>();
    if (Error e =
            ctx.RegisterResource("aws:s3/bucket:Bucket", "b", Input(), bucket, {Provider(gcp)})) {
      return e;
    }
    // The bucket's package is "aws" and the provider's is "gcp", so the provider is not picked for
    // the bucket itself. It is still kept under its own package name, as the next check shows.
    EXPECT_EQ(bucket->getProvider(), nullptr);
    EXPECT_EQ(bucket->getProviders().at("gcp"), gcp);
    (void)Get<URN>(bucket->URN());
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(run.recorder->Get("b").provider(), "");
}

// The new resource reaches b twice, through an input and through DependsOn, and a once, so two
// entries are expected. Both the declarations and DependsOn put b first, so the order a, b can
// only come from sorting.
TEST(RegisterResourceTest, DependenciesAreUniqueAndSorted) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto a = std::make_shared<Bucket>(), b = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), b)) return e;
    if (Error e = ctx.RegisterResource("test:index:Bucket", "a", Input(), a)) return e;
    BucketArgs args;
    args.Name = b->Arn;  // depends on b through an input
    auto c = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "c", args, c, {DependsOn({b, a})})) {
      return e;
    }
    (void)Get<URN>(c->URN());
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto c = run.recorder->Get("c");
  ASSERT_EQ(c.dependencies_size(), 2);
  EXPECT_EQ(c.dependencies(0), "urn:kestro:dev::proj::test:index:Bucket::a");
  EXPECT_EQ(c.dependencies(1), "urn:kestro:dev::proj::test:index:Bucket::b");
  EXPECT_EQ(c.propertydependencies().at("name").urns(0),
            "urn:kestro:dev::proj::test:index:Bucket::b");
}

TEST(RegisterResourceTest, EachPropertyListsOnlyItsOwnDependenciesSorted) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto a = std::make_shared<Bucket>(), b = std::make_shared<Bucket>();
    auto d = std::make_shared<Bucket>();
    // Registered as b, a, d on purpose, so that the sorted lists checked below cannot be mistaken
    // for declaration order.
    for (auto& [name, r] : {std::pair{"b", b}, std::pair{"a", a}, std::pair{"d", d}}) {
      if (Error e = ctx.RegisterResource("test:index:Bucket", name, Input(), r)) return e;
    }
    BucketArgs args;
    args.Name = String("plain");
    // Two of the three elements come from b, so the list for "tags" must hold b once and put a
    // before it.
    args.Tags = StringArray{b->Arn, a->Arn, b->Arn};
    auto c = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "c", args, c, {DependsOn({d})})) {
      return e;
    }
    (void)Get<URN>(c->URN());
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  const std::string prefix = "urn:kestro:dev::proj::test:index:Bucket::";
  auto c = run.recorder->Get("c");
  // Here d appears through DependsOn alone. It belongs in the resource's overall list but not in
  // the list of any property, as the check on "tags" shows.
  EXPECT_THAT(c.dependencies(), testing::ElementsAre(prefix + "a", prefix + "b", prefix + "d"));
  ASSERT_EQ(c.propertydependencies().count("tags"), 1u);
  EXPECT_THAT(c.propertydependencies().at("tags").urns(),
              testing::ElementsAre(prefix + "a", prefix + "b"));
  // A property with a value but no dependency is still listed, with no URN.
  ASSERT_EQ(c.propertydependencies().count("name"), 1u);
  EXPECT_EQ(c.propertydependencies().at("name").urns_size(), 0);
}

// A registration reads inputs that have settled in place and waits for those that have not: the
// request is the same either way, and what it sends of a dependent output is its plain value.
TEST(RegisterResourceTest, InputsSettlingAfterTheDeclarationAreSentAsSettledOnesAre) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto a = std::make_shared<Bucket>(), b = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "a", Input(), a)) return e;
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), b)) return e;
    (void)Get<URN>(a->URN());
    (void)Get<URN>(b->URN());
    // The first pass settles the inputs before the declaration and the second after it; the names
    // "early" and "late" keep the two recorded requests apart.
    for (bool settled_first : {true, false}) {
      // Created unresolved: this output and `tag` stay pending until settle() resolves them, which
      // lets the test choose the moment.
      StringOutput name = newOutput<StringOutput>(nullptr, {});
      StringOutput tag = newOutput<StringOutput>(nullptr, {});
      auto settle = [&] {
        // The last argument gives the resources the value depends on. It is what makes a's URN
        // appear under "name" in the request, and b's under "tags" in the line after.
        name.getState()->resolve(Value::Of(std::string("n")), true, false, {a});
        tag.getState()->resolve(Value::Of(std::string("t")), true, false, {b});
      };
      if (settled_first) settle();
      BucketArgs args;
      args.Name = name;
      // Mixes a plain string, an output that may still be pending and one that settled before the
      // loop, all within one list.
      args.Tags = StringArray{String("plain"), tag, b->Arn};
      auto c = std::make_shared<Bucket>();
      if (Error e = ctx.RegisterResource("test:index:Bucket", settled_first ? "early" : "late",
                                         args, c)) {
        return e;
      }
      // Has to come before the Get below: the registration waits for these inputs, so c's outputs
      // could not settle without it.
      if (!settled_first) settle();
      EXPECT_EQ(Get<std::string>(c->Name), "n");
    }
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  const std::string prefix = "urn:kestro:dev::proj::test:index:Bucket::";
  auto early = run.recorder->Get("early");
  auto late = run.recorder->Get("late");
  for (const auto* r : {&early, &late}) {
    EXPECT_EQ(r->object().fields().at("name").string_value(), "n");
    const auto& tags = r->object().fields().at("tags").list_value();
    ASSERT_EQ(tags.values_size(), 3);
    EXPECT_EQ(tags.values(1).string_value(), "t");
    EXPECT_EQ(tags.values(2).string_value(), "arn:b");
    EXPECT_THAT(r->dependencies(), testing::ElementsAre(prefix + "a", prefix + "b"));
    EXPECT_THAT(r->propertydependencies().at("name").urns(), testing::ElementsAre(prefix + "a"));
    // Two elements of the list depend on b, through `tag` and through its Arn, yet b is listed
    // once.
    EXPECT_THAT(r->propertydependencies().at("tags").urns(), testing::ElementsAre(prefix + "b"));
  }
}

// The mock answers with neither an ID nor any state. A normal run must still produce known values,
// while a dry run must mark them as unknown.
TEST(RegisterResourceTest, DryRunsLeaveMissingValuesUnknown) {
  for (bool dry : {false, true}) {
    TestRun run(dry);
    run.mocks->new_resource = [](const MockResourceArgs&) -> Result<MockResource> {
      return MockResource{.ID = "", .State = PropertyMap{}};
    };
    Error err = run.Body([&](Context& ctx) -> Error {
      auto bucket = std::make_shared<Bucket>();
      BucketArgs args;
      args.Name = String("from-input");
      if (Error e = ctx.RegisterResource("test:index:Bucket", "b", args, bucket)) return e;
      Awaited id = awaitWithContext(CallContext::Background(), bucket->ID());
      Awaited name = awaitWithContext(CallContext::Background(), bucket->Name);
      EXPECT_EQ(id.known, !dry) << dry;
      EXPECT_EQ(name.known, !dry) << dry;
      // The values are dereferenced in a normal run only, since in a dry run they are expected to
      // be unknown.
      if (!dry) {
        EXPECT_EQ(*id.value.As<ID>(), ID(""));
        EXPECT_EQ(*name.value.As<std::string>(), "from-input");  // the input stands in
      }
      return Error();
    });
    EXPECT_TRUE(err.ok()) << err.Message();
  }
}

// Declaring the bucket starts the call, and the mock's refusal arrives later, so the error is
// looked for in the result of the whole run.
TEST(RegisterResourceTest, AFailedRegistrationRejectsTheOutputsAndFailsTheWait) {
  TestRun run;
  run.mocks->new_resource = [](const MockResourceArgs&) -> Result<MockResource> {
    return NewError("quota exceeded");
  };
  auto bucket = std::make_shared<Bucket>();
  Error err = run.Body([&](Context& ctx) -> Error {
    return ctx.RegisterResource("test:index:Bucket", "b", Input(), bucket);
  });
  // The prefix shows that the error was reported by the wait for RPCs and not by the body.
  EXPECT_EQ(err.Message().rfind("waiting for RPCs: ", 0), 0u) << err.Message();
  EXPECT_NE(err.Message().find("quota exceeded"), std::string::npos);
}

// A context may go as soon as the outputs its body waited for have settled: the registration's
// task still has outputs to settle and its call to end, and the context waits for that before it
// frees anything (run under the address sanitizer).
TEST(RegisterResourceTest, AContextDestroyedRightAfterAnOutputSettledOutlivesItsRegistration) {
  // The outcome depends on how the registration's task and the destruction interleave, so the case
  // is repeated with a fresh context each time.
  for (int i = 0; i < 50; ++i) {
    TestRun run;
    auto bucket = std::make_shared<Bucket>();
    // Calls the context directly rather than through Body, so no run-level wait finishes the
    // registration before the context is destroyed.
    ASSERT_TRUE(run.ctx->RegisterResource("test:index:Bucket", "b", Input(), bucket).ok());
    // "arn" settles first of the bucket's outputs; "id", "name", "tags" and "urn" follow.
    EXPECT_EQ(Get<std::string>(bucket->Arn), "arn:b");
    // Taken before the reset so that the state can be examined once the context is gone; the
    // shared pointer keeps it alive.
    std::shared_ptr<OutputState> urn = bucket->URN().getState();
    run.ctx.reset();
    // The registration had ended before the context went: its last output is settled.
    EXPECT_EQ(urn->state(), OutputState::kResolved);
  }
}

// Answers registrations and reads (not the stack's) with an object that cannot be decoded: its
// "arn" is a secret without a value.
class UndecodableAnswers final : public test_mocks::ForwardingMonitor {
 protected:
  // Turns "arn" into an object that holds the secret signature and nothing else. Missing entries
  // are created on the way, and a value of another kind is replaced, so it works whether or not
  // the answer had an "arn".
  static void Spoil(google::protobuf::Struct& object) {
    auto& sig = (*(*object.mutable_fields())["arn"]
                      .mutable_struct_value()
                      ->mutable_fields())[std::string(resource::plugin::SignatureKey)];
    sig.set_string_value(std::string(resource::plugin::SecretSignature));
  }
  void StartRegisterResource(
      const CallContext& ctx, kestrorpc::RegisterResourceRequest request,
      kestrorpc::Callback<kestrorpc::RegisterResourceResponse> done) override {
    // Read before the request is moved from on the next line. The stack's answer is left intact so
    // that the failure comes from the resource under test.
    const bool stack = request.type() == "kestro:kestro:Stack";
    // The callback captures `done` by value because it may run after this method has returned.
    ForwardingMonitor::StartRegisterResource(
        ctx, std::move(request), [stack, done](Result<kestrorpc::RegisterResourceResponse> r) {
          // An error result has no object to alter, so it is passed on as it came.
          if (r.ok() && !stack) Spoil(*r.value().mutable_object());
          done(std::move(r));
        });
  }
  void StartReadResource(const CallContext& ctx, kestrorpc::ReadResourceRequest request,
                         kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) override {
    ForwardingMonitor::StartReadResource(ctx, std::move(request),
                                         [done](Result<kestrorpc::ReadResourceResponse> r) {
                                           if (r.ok()) Spoil(*r.value().mutable_properties());
                                           done(std::move(r));
                                         });
  }
};

// Nobody awaits the resource's outputs here: only the call's accounting can fail the run.
TEST(RegisterResourceTest, AnAnswerThatCannotBeDecodedFailsTheRun) {
  const std::string decoding = "malformed RPC secret: missing value for \"arn\"";
  struct Case {
    const char* name;
    std::function<Error(Context&, const std::shared_ptr<Bucket>&)> declare;
  };
  // Registering and reading are separate calls with separate answers, and both must report the
  // same decoding error.
  const Case cases[] = {
      {"registration",
       [](Context& ctx, const std::shared_ptr<Bucket>& b) {
         return ctx.RegisterResource("test:index:Bucket", "b", Input(), b);
       }},
      {"read",
       [](Context& ctx, const std::shared_ptr<Bucket>& b) {
         return ctx.ReadResource("test:index:Bucket", "b", ID("b-1"), Input(), b);
       }},
  };
  for (const Case& c : cases) {
    auto mocks = std::make_shared<test_mocks::FuncMocks>();
    mocks->new_resource = [](const MockResourceArgs& args) -> Result<MockResource> {
      return MockResource{.ID = args.Name + "-id", .State = {}};
    };
    RunInfo info;
    info.Project = "proj";
    info.Stack = "dev";
    info.Mocks = mocks;
    // Places the spoiling monitor between the context and the mock's client: calls are forwarded
    // to `inner`, and the answers are altered on their way back.
    info.wrapResourceMonitorClient = [](std::shared_ptr<kestrorpc::ResourceMonitorClient> inner) {
      auto spoiling = std::make_shared<UndecodableAnswers>();
      spoiling->Wrap(std::move(inner));
      return std::shared_ptr<kestrorpc::ResourceMonitorClient>(spoiling);
    };
    Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), info);
    ASSERT_TRUE(ctx.ok()) << ctx.error().Message();
    auto bucket = std::make_shared<Bucket>();
    Error err =
        RunWithContext(*ctx.value(), [&](Context& body) { return c.declare(body, bucket); });
    EXPECT_EQ(err.Message(), "waiting for RPCs: " + decoding) << c.name;
    // The URN itself was not altered, yet its output is rejected too: one property that cannot be
    // decoded fails the whole answer. The outputs carry the bare error, without the prefix the run
    // adds.
    Awaited urn = awaitWithContext(CallContext::Background(), bucket->URN());
    EXPECT_EQ(urn.err.Message(), decoding) << c.name;
  }
}

TEST(RegisterResourceTest, TransformationsRewriteInputsAndMayNotChangeTheParent) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    if (Error e =
            ctx.RegisterStackTransformation([](const ResourceTransformationArgs& args)
                                                -> std::optional<ResourceTransformationResult> {
              // Returning nothing leaves the resource as declared. This keeps the group and the
              // "test:index:Thing" below out of the rewrite.
              if (args.Type != "test:index:Bucket") return std::nullopt;
              BucketArgs changed;
              changed.Name = String("renamed");
              // The returned properties and options take the place of the declared ones, so the
              // original options are handed back to keep them.
              return ResourceTransformationResult{changed, args.Opts};
            })) {
      return e;
    }
    auto bucket = std::make_shared<Bucket>();
    BucketArgs args;
    args.Name = String("original");
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", args, bucket)) return e;
    EXPECT_EQ(Get<std::string>(bucket->Name), "renamed");

    auto other = std::make_shared<Group>();
    if (Error e = ctx.RegisterComponentResource("test:index:Group", "o", other)) return e;
    auto moved = std::make_shared<Bucket>();
    // The resource was declared without a parent and its own transformation supplies one. The call
    // itself returns the error, so the run still ends cleanly afterwards.
    EXPECT_EQ(
        ctx.RegisterResource("test:index:Thing", "m", Input(), moved,
                             {Transformations({[other](const ResourceTransformationArgs&)
                                                   -> std::optional<ResourceTransformationResult> {
                               return ResourceTransformationResult{Input(), {Parent(other)}};
                             }})})
            .Message(),
        "transformations cannot currently be used to change the `parent` of a resource");
    return Error();
  });
  EXPECT_TRUE(err.ok()) << err.Message();
}

TEST(RegisterResourceTest, ALookupByURNReplacesTheRegistration) {
  TestRun run;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto first = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), first)) return e;
    // Waits for the first registration, since its URN is needed for the lookup; it also ensures
    // that the mock has counted that registration before the counter is read.
    const URN urn = Get<URN>(first->URN());
    const int before = run.mocks->new_resources.load();
    auto again = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), again,
                                       {URN_(std::string(std::string_view(urn)))})) {
      return e;
    }
    EXPECT_EQ(Get<URN>(again->URN()), urn);
    // The ID and "arn" are those of the first registration, so the lookup fills the second object
    // from the existing resource.
    EXPECT_EQ(Get<ID>(again->ID()), ID("b-id"));
    EXPECT_EQ(Get<std::string>(again->Arn), "arn:b");
    EXPECT_EQ(run.mocks->new_resources.load(), before);  // looked up, not registered
    return Error();
  });
  EXPECT_TRUE(err.ok()) << err.Message();
}

// No mocks are set, so the context has no monitor. The body declares nothing, which means the
// error stems from what RunWithContext does on its own, and creating the context still succeeds.
TEST(RegisterResourceTest, WithoutAMonitorRegistrationsFail) {
  RunInfo info;
  info.Project = "proj";
  info.Stack = "dev";
  auto ctx = NewContext(CallContext::Background(), info);
  ASSERT_TRUE(ctx.ok());
  Error err = RunWithContext(*ctx.value(), [](Context&) { return Error(); });
  EXPECT_EQ(err.Message(), "waiting for RPCs: no resource monitor is connected");
}

TEST(RunWithContextTest, AnExceptionOutOfTheBodyIsItsError) {
  TestRun run;
  // The exception must not escape RunWithContext: it is turned into an error and reported in the
  // list format, with a count and one bullet.
  Error err = run.Body([](Context&) -> Error { throw std::runtime_error("oops"); });
  EXPECT_EQ(err.Message(), "1 error occurred:\n\t* oops\n\n");
}

TEST(SourcePositionTest, PathsBecomeEscapedProjectURIs) {
  struct Case {
    const char* file;
    uint32_t line;
    const char* uri;  // null: no position
  };
  // A leading slash is dropped, "." and doubled slashes vanish, and "x/.." cancels out, so
  // "/src/my app/./x/../main.cc" becomes "src/my%20app/main.cc". A question mark is escaped as
  // %3F. An empty path or a line of 0 gives no position.
  for (const Case& c :
       {Case{"/src/app/main", 12, "project://src/app/main"},
        Case{"/src/my app/./x/../main.cc", 3, "project://src/my%20app/main.cc"},
        Case{"a//b?c", 1, "project://a/b%3Fc"}, Case{"", 5, nullptr}, Case{"/x.cc", 0, nullptr}}) {
    auto pos = getSourcePosition(c.file, c.line);
    if (c.uri == nullptr) {
      EXPECT_FALSE(pos.has_value()) << c.file;
      // There is no position to examine, so the checks below, which dereference it, are passed
      // over.
      continue;
    }
    ASSERT_TRUE(pos.has_value()) << c.file;
    EXPECT_EQ(pos->uri(), c.uri);
    EXPECT_EQ(pos->line(), static_cast<int32_t>(c.line));
    EXPECT_EQ(pos->column(), 0);
  }
}

// The URI of a file is built once and reused; each call keeps its own line.
TEST(SourcePositionTest, ALocationGivesItsFilesURIAndItsOwnLine) {
  // The two locations are taken on separate lines so that they share a file but differ in line
  // number.
  const std::source_location first = std::source_location::current();
  const std::source_location second = std::source_location::current();
  // Coming back to `first` after `second` would reveal a line number kept along with the reused
  // URI.
  for (const std::source_location& loc : {first, second, first}) {
    auto pos = getSourcePosition(loc);
    // The overload taking a path and a line serves as the reference, so the test does not depend
    // on where the source tree lies.
    auto expected = getSourcePosition(loc.file_name(), loc.line());
    ASSERT_TRUE(pos.has_value() && expected.has_value());
    EXPECT_EQ(pos->uri(), expected->uri());
    EXPECT_EQ(pos->line(), static_cast<int32_t>(loc.line()));
  }
}

}  // namespace
}  // namespace kestro
