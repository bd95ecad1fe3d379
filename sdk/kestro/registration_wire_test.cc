// Registrations as the engine sees them: a context over gRPC against fake services on
// 127.0.0.1 that keep every registration request and log message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <string>
#include <vector>

#include "kestro/context.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"
#include "kestro/testing/call_resources.h"
#include "proto/testing/fake_services.h"

namespace kestro {
namespace {

using kestrorpc::testing::FakeServices;
using kestrorpc::testing::Handlers;

// A custom resource with no outputs declared here. Its type string "test.Thing" is not what goes
// on the wire: the fake engine sees the type passed to RegisterResource, such as "t:index:T".
class Thing final : public CustomResourceState {
 public:
  static TypeDecl KestroDescribe() { return ResourceDecl<Thing>("test.Thing"); }
};
class Group final : public ResourceState {
 public:
  static TypeDecl KestroDescribe() { return ResourceDecl<Group>("test.Group"); }
};
class Aws final : public ProviderResourceState {
 public:
  static TypeDecl KestroDescribe() { return ResourceDecl<Aws>("test.Aws"); }
};

// A fake engine and a context connected to it, one pair per test. The handlers capture `this`, so
// the object has to stay where it was built; the mutex member already rules out copying and
// moving. Members are destroyed in reverse order: the context goes first, then the server, and
// only then the maps and the mutex that the handlers use.
struct Engine {
  std::mutex mu;
  // A later request with the same name replaces the earlier one, so a test that wants to see two
  // registrations must give them different names.
  std::map<std::string, kestrorpc::RegisterResourceRequest> registrations;  // by name
  std::vector<std::pair<kestrorpc::LogSeverity, std::string>> logs;
  // Read by the feature handler without the lock. That holds because it is set before the server
  // starts and does not change afterwards.
  std::set<std::string> features;
  bool dry_run = false;
  std::unique_ptr<FakeServices> server;
  std::unique_ptr<Context> ctx;

  explicit Engine(std::set<std::string> supported = {"resourceReferences"}, bool dry = false)
      : features(std::move(supported)), dry_run(dry) {
    Handlers h;
    // A feature outside the set is answered with "no support" and an OK status, so the context
    // sees a plain refusal and not a failed call.
    h.supports_feature =
        [this](const kestrorpc::SupportsFeatureRequest& req,
               kestrorpc::SupportsFeatureResponse* resp) -> std::optional<grpc::Status> {
      resp->set_hassupport(features.count(req.id()) > 0);
      return grpc::Status::OK;
    };
    h.register_resource =
        [this](const kestrorpc::RegisterResourceRequest& req,
               kestrorpc::RegisterResourceResponse* resp) -> std::optional<grpc::Status> {
      // Handlers run on the server's threads while the test body goes on, so everything they
      // record is written under the lock that Get and Logs take.
      std::lock_guard lock(mu);
      registrations[req.name()] = req;
      // The URN depends on type and name alone: type "t:index:T" and name "a" give
      // "urn:kestro:dev::proj::t:index:T::a". The parent's type plays no part, and "dev" and
      // "proj" must match the stack and project set in RunInfo below.
      resp->set_urn("urn:kestro:dev::proj::" + req.type() + "::" + req.name());
      // During a preview providers are not created yet: their ID is unknown.
      if (req.custom() && !dry_run) resp->set_id(req.name() + "-id");
      // A resource named "withdeps..." reports that its outputs "arn" and "name" depend on
      // another resource.
      if (req.name().starts_with("withdeps")) {
        (*resp->mutable_object()->mutable_fields())["arn"].set_string_value("arn:1");
        // "name" gets a dependency but no value in the answer's object. Dependencies are looked up
        // by property name when the output resolves, apart from where its value comes from.
        for (const char* prop : {"arn", "name"}) {
          (*resp->mutable_propertydependencies())[prop].add_urns(
              "urn:kestro:dev::proj::t:index:T::elsewhere");
        }
      }
      return grpc::Status::OK;
    };
    h.log = [this](const kestrorpc::LogRequest& req,
                   google::protobuf::Empty*) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      logs.emplace_back(req.severity(), req.message());
      return grpc::Status::OK;
    };
    // The server has to exist before RunInfo is filled in, because its address is used for both
    // the monitor and the engine.
    server = std::make_unique<FakeServices>(std::move(h));
    RunInfo info;
    info.Project = "proj";
    info.Stack = "dev";
    // The same flag drives the context and the fake's register handler, so a previewing context is
    // also the one that gets no IDs.
    info.DryRun = dry;
    info.MonitorAddr = server->address();
    info.EngineAddr = server->address();
    auto made = NewContext(CallContext::Background(), info);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    ctx = std::move(made).value();
  }

  // Runs `body` on this context and returns its error. The tests read requests and logs only after
  // this returns, so they rely on the registrations made in the body having arrived by then.
  Error Body(const RunFunc& body) { return RunWithContext(*ctx, body); }
  // Returns a copy, so the caller can inspect it without the lock. A name that was never
  // registered makes at() throw, which fails the test.
  kestrorpc::RegisterResourceRequest Get(const std::string& name) {
    std::lock_guard lock(mu);
    return registrations.at(name);
  }
  std::vector<std::pair<kestrorpc::LogSeverity, std::string>> Logs() {
    std::lock_guard lock(mu);
    return logs;
  }
};

// What the fake's URN pattern gives for type "kestro:kestro:Stack" and name "proj-dev", the
// project and the stack joined by a dash. It is the parent expected for a resource without a
// usable one.
const char kStack[] = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev";

// Two providers for the same package are given to one resource, p1 by Provider and p2 by
// Providers, and the test checks which of them ends up where.
TEST(RegistrationWireTest, AConflictingProviderIsWarnedAboutOnceAndTheMapWins) {
  Engine engine;
  Error err = engine.Body([](Context& ctx) -> Error {
    auto p1 = std::make_shared<Aws>(), p2 = std::make_shared<Aws>();
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "p1", Input(), p1)) return e;
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "p2", Input(), p2)) return e;
    auto thing = std::make_shared<Thing>();
    if (Error e = ctx.RegisterResource("aws:s3/bucket:Bucket", "b", Input(), thing,
                                       {Provider(p1), Providers(p2)})) {
      return e;
    }
    // The explicit provider serves the resource itself; the map's entry goes to its children.
    EXPECT_EQ(thing->getProvider(), p1);
    EXPECT_EQ(thing->getProviders().at("aws"), p2);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto logs = engine.Logs();
  // Exactly one entry also shows that registering the two providers logged nothing.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, kestrorpc::WARNING);
  EXPECT_EQ(logs[0].second,
            "Provider for aws conflicts with providers map. This will become an error in a future "
            "version. See docs/providers.md in the Kestro SDK for details.");
  // A provider reference is its URN, "::" and its ID. The fake answers p1 with the ID "p1-id",
  // hence the ending "::p1::p1-id".
  EXPECT_EQ(engine.Get("b").provider(), "urn:kestro:dev::proj::kestro:providers:aws::p1::p1-id");
}

TEST(RegistrationWireTest, AnUnregisteredParentIsIgnoredWithAWarning) {
  Engine engine;
  Error err = engine.Body([](Context& ctx) -> Error {
    // Never passed to RegisterResource, so it has no URN that could be sent as a parent.
    auto never = std::make_shared<Group>();
    auto thing = std::make_shared<Thing>();
    return ctx.RegisterResource("t:index:T", "b", Input(), thing, {Parent(never)});
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto logs = engine.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, kestrorpc::WARNING);
  // Only the start of the message and a later piece are compared, which leaves the text between
  // them free to change.
  EXPECT_EQ(logs[0].second.rfind("Ignoring component resource ", 0), 0u) << logs[0].second;
  EXPECT_NE(logs[0].second.find("Group (parent of b :: t:index:T) because it was not registered "
                                "with RegisterResource"),
            std::string::npos)
      << logs[0].second;
  EXPECT_EQ(engine.Get("b").parent(), kStack);
}

// The second registration of one object logs an error, yet the call itself succeeds and the
// request for "b2" still reaches the engine.
TEST(RegistrationWireTest, RegisteringAnObjectTwiceIsReportedAndRegistersAgain) {
  Engine engine;
  Error err = engine.Body([](Context& ctx) -> Error {
    auto thing = std::make_shared<Thing>();
    if (Error e = ctx.RegisterResource("t:index:T", "b", Input(), thing)) return e;
    return ctx.RegisterResource("t:index:T", "b2", Input(), thing);
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto logs = engine.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, kestrorpc::ERROR);
  EXPECT_EQ(logs[0].second,
            "The resource named b2 (type: t:index:T) was initialized multiple times.");
  EXPECT_EQ(engine.Get("b2").type(), "t:index:T");
}

// In a dry run the fake leaves the ID empty, and resolve turns an empty ID into an unknown value.
// The reference still needs something after the last "::", and the fixed string expected below
// stands where "p1-id" stands in a normal run.
TEST(RegistrationWireTest, APreviewReferencesAProviderWithoutAnIDByTheUnknownSentinel) {
  Engine engine({"resourceReferences"}, /*dry=*/true);
  Error err = engine.Body([](Context& ctx) -> Error {
    auto aws = std::make_shared<Aws>();
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "aws", Input(), aws)) return e;
    auto thing = std::make_shared<Thing>();
    return ctx.RegisterResource("aws:s3/bucket:Bucket", "b", Input(), thing, {Provider(aws)});
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(
      engine.Get("b").provider(),
      "urn:kestro:dev::proj::kestro:providers:aws::aws::04da6b54-80e4-46f7-96ec-b56ff0331ba9");
}

TEST(RegistrationWireTest, RemoteComponentsSendOutputValuesOnlyWhenSupported) {
  for (bool supported : {false, true}) {
    std::set<std::string> features{"resourceReferences"};
    if (supported) features.insert("outputValues");
    Engine engine(features);
    Error err = engine.Body([](Context& ctx) -> Error {
      auto src = std::make_shared<Thing>();
      if (Error e = ctx.RegisterResource("t:index:T", "src", Input(), src)) return e;
      auto remote = std::make_shared<Group>();
      // The input is an output of `src`, not a plain string, so it has a dependency to carry in
      // either encoding.
      return ctx.RegisterRemoteComponentResource("my:index:Remote", "r", Map{{"id", src->ID()}},
                                                 remote);
    });
    ASSERT_TRUE(err.ok()) << err.Message();
    auto r = engine.Get("r");
    EXPECT_TRUE(r.remote());
    const auto& id = r.object().fields().at("id");
    // An output value is an object with the output signature; otherwise the plain ID.
    EXPECT_EQ(id.has_struct_value(), supported) << supported;
    if (!supported) {
      EXPECT_EQ(id.string_value(), "src-id");
    }
    // Holds in both rounds: without output values the dependency on `src` is still listed on the
    // request itself.
    EXPECT_EQ(r.dependencies_size(), 1);
  }
}

// Covers both directions: dependencies in an answer are attached to the outputs, but are left out
// when such an output later serves as an input.
TEST(RegistrationWireTest, DependenciesReportedByTheEngineDoNotCountAsInputDependencies) {
  Engine engine;
  Error err = engine.Body([](Context& ctx) -> Error {
    auto first = std::make_shared<test_types::Bucket>();
    if (Error e = ctx.RegisterResource("t:index:T", "withdeps", Input(), first)) return e;
    Awaited arn = awaitWithContext(CallContext::Background(), first->Arn);
    EXPECT_EQ(*arn.value.As<std::string>(), "arn:1");
    // The resource itself, and a plain component state standing for the reported URN: one for
    // every property that names it.
    Awaited name = awaitWithContext(CallContext::Background(), first->Name);
    EXPECT_EQ(arn.deps.size(), 2u);
    EXPECT_EQ(name.deps.size(), 2u);
    // The dependency of `a` that is not `owner`, the resource `a` belongs to.
    auto reported = [](const Awaited& a, const std::shared_ptr<Resource>& owner) {
      // Compares by pointer and yields null when the owner is the only dependency.
      for (const std::shared_ptr<Resource>& d : a.deps) {
        if (d != owner) return d;
      }
      return std::shared_ptr<Resource>();
    };
    // Needed before the equality checks below, since two null results would compare equal and
    // prove nothing.
    EXPECT_NE(reported(arn, first), nullptr);
    EXPECT_EQ(reported(arn, first), reported(name, first));
    // Another answer naming the same URN gets the same stand-in.
    auto again = std::make_shared<test_types::Bucket>();
    if (Error e = ctx.RegisterResource("t:index:T", "withdeps2", Input(), again)) return e;
    EXPECT_EQ(reported(awaitWithContext(CallContext::Background(), again->Arn), again),
              reported(arn, first));
    test_types::BucketArgs args;
    args.Name = first->Arn;
    auto second = std::make_shared<test_types::Bucket>();
    return ctx.RegisterResource("t:index:T", "second", args, second);
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  // Marshalling the output counts the resource it belongs to, not the reported URN.
  auto second = engine.Get("second");
  ASSERT_EQ(second.dependencies_size(), 1);
  EXPECT_EQ(second.dependencies(0), "urn:kestro:dev::proj::t:index:T::withdeps");
}

// Every list that names a dependency carries its URNs on the wire (the request builds them from
// one string per URN), and the declaration's position goes with them.
TEST(RegistrationWireTest, EachListOfDependenciesArrivesWithItsURNs) {
  Engine engine;
  uint32_t line = 0;
  Error err = engine.Body([&](Context& ctx) -> Error {
    auto a = std::make_shared<test_types::Bucket>();
    auto b = std::make_shared<test_types::Bucket>();
    if (Error e = ctx.RegisterResource("t:index:T", "a", Input(), a)) return e;
    if (Error e = ctx.RegisterResource("t:index:T", "b", Input(), b)) return e;
    test_types::BucketArgs args;
    args.Name = a->Arn;
    // `b` is listed before `a` on purpose: the lists expected below have `a` first, so their order
    // does not follow the order of the elements.
    args.Tags = StringArray{b->Name, a->Name};
    auto c = std::make_shared<test_types::Bucket>();
    // The +1 points at the RegisterResource call, so that call must stay on the line directly
    // after this one. Even a comment between them would break the check on the source position.
    line = std::source_location::current().line() + 1;
    return ctx.RegisterResource("t:index:T", "c", args, c);
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  const std::string a = "urn:kestro:dev::proj::t:index:T::a";
  const std::string b = "urn:kestro:dev::proj::t:index:T::b";
  auto c = engine.Get("c");
  // `a` is used by both "name" and "tags" but appears once, as the request's own list is the union
  // over its properties.
  EXPECT_THAT(c.dependencies(), ::testing::ElementsAre(a, b));
  ASSERT_EQ(c.propertydependencies_size(), 2);
  EXPECT_THAT(c.propertydependencies().at("name").urns(), ::testing::ElementsAre(a));
  EXPECT_THAT(c.propertydependencies().at("tags").urns(), ::testing::ElementsAre(a, b));
  EXPECT_THAT(c.sourceposition().uri(),
              ::testing::AllOf(::testing::StartsWith("project://"),
                               ::testing::EndsWith("/kestro/registration_wire_test.cc")));
  EXPECT_EQ(c.sourceposition().line(), static_cast<int32_t>(line));
}

// The same two aliases are sent to an engine with and without "aliasSpecs"; each round also checks
// that the field for the other form stays empty.
TEST(RegistrationWireTest, AliasesTravelAsSpecificationsOrAsURNs) {
  for (bool specs : {false, true}) {
    std::set<std::string> features{"resourceReferences"};
    if (specs) features.insert("aliasSpecs");
    Engine engine(features);
    Error err = engine.Body([](Context& ctx) -> Error {
      auto thing = std::make_shared<Thing>();
      Alias renamed;
      // Only the name is set. Where URNs are sent, the rest comes from the resource being
      // registered: its type "t:index:T" and the project and stack give
      // "urn:kestro:dev::proj::t:index:T::old".
      renamed.Name = String("old");
      Alias by_urn;
      by_urn.URN = URN("urn:kestro:dev::proj::t:index:T::older");
      return ctx.RegisterResource("t:index:T", "b", Input(), thing, {Aliases({renamed, by_urn})});
    });
    ASSERT_TRUE(err.ok()) << err.Message();
    auto b = engine.Get("b");
    if (specs) {
      ASSERT_EQ(b.aliases_size(), 2) << specs;
      EXPECT_EQ(b.aliasurns_size(), 0);
      EXPECT_EQ(b.aliases(0).spec().name(), "old");
      // An alias given as a URN is passed through unchanged in both forms, and the order of the
      // aliases is kept.
      EXPECT_EQ(b.aliases(1).urn(), "urn:kestro:dev::proj::t:index:T::older");
    } else {
      EXPECT_EQ(b.aliases_size(), 0);
      ASSERT_EQ(b.aliasurns_size(), 2);
      EXPECT_EQ(b.aliasurns(0), "urn:kestro:dev::proj::t:index:T::old");
      EXPECT_EQ(b.aliasurns(1), "urn:kestro:dev::proj::t:index:T::older");
    }
  }
}

}  // namespace
}  // namespace kestro
