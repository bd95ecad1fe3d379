// The generated code of the sample schema (testdata/schema) against the mock monitor: what each
// shape of the generator does at run time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/resource/property_map.h"
#include "kestro/context.h"
#include "kestro/lift.h"
#include "kestro/module_registry.h"
#include "kestro/registry.h"
#include "kestro/run.h"
#include "kestro/testing/recording_monitor.h"
#include "sample/enums.h"
#include "sample/module.h"
#include "sample/pipeline.h"
#include "sample/provider.h"
#include "sample/queue.h"
#include "sample/results.h"

namespace sample {
namespace {

using kestro::mocks::MockResource;
using kestro::mocks::MockResourceArgs;
using kestro::resource::NewStringProperty;
using kestro::resource::PropertyMap;
using kestro::resource::PropertyValue;
using kestro::test_mocks::RecordedRun;

// The settled value of `o` and whether it is known.
template <class T>
std::pair<std::optional<T>, bool> Settled(const kestro::Output& o) {
  // A failed await is recorded as a test failure but does not stop the helper, which still returns
  // whatever value there is.
  kestro::Awaited a = kestro::awaitWithContext(kestro::CallContext::Background(), o);
  EXPECT_TRUE(a.err.ok()) << a.err.Message();
  const T* v = a.value.As<T>();
  return {v ? std::optional<T>(*v) : std::nullopt, a.known};
}
// Drops the known flag and puts T{} in place of a missing value, so an empty string and no value
// both read as "". Tests that must tell these apart call Settled.
template <class T>
T Get(const kestro::Output& o) {
  return Settled<T>(o).first.value_or(T{});
}

// An output of type O resolved with the plain value v.
template <class O>
O Resolved(typename O::element_type v) {
  // O cannot be deduced from a nested element_type, so callers name it. In return, v may be given
  // as a braced list or std::nullopt.
  return kestro::ToOutputT<O>(kestro::CallContext::Background(), kestro::Value::Of(std::move(v)));
}

class BindingsTest : public ::testing::Test {
 protected:
  // Runs before each test, so StartUp is called repeatedly in one process. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(kestro::internal::StartUp().ok()); }
};

TEST_F(BindingsTest, ElementTypesAreThePlainValuesTheFamiliesStandFor) {
  using kestro::TypeOf;
  const kestro::Type* handle = TypeOf<std::shared_ptr<Queue>>();
  EXPECT_EQ(handle->name(), "*sample.Queue");
  EXPECT_EQ(TypeOf<QueueArgs>()->ElementType(), TypeOf<queueArgs>());
  EXPECT_EQ(TypeOf<QueueOutput>()->ElementType(), handle);
  // A resource handle is already a plain value, so it is its own element type.
  EXPECT_EQ(handle->ElementType(), handle);
  EXPECT_EQ(TypeOf<QueueArray>()->ElementType(), TypeOf<std::vector<std::shared_ptr<Queue>>>());
  // The extra parentheses around the second argument keep the comma inside std::map's template
  // arguments from splitting the macro's arguments.
  EXPECT_EQ(TypeOf<QueueMapOutput>()->ElementType(),
            (TypeOf<std::map<std::string, std::shared_ptr<Queue>>>()));
  EXPECT_EQ(TypeOf<QueueRetentionArgs>()->ElementType(), TypeOf<QueueRetention>());
  EXPECT_EQ(TypeOf<QueueRetentionPtrOutput>()->ElementType(),
            TypeOf<std::optional<QueueRetention>>());
  EXPECT_EQ(TypeOf<QueueSubscriberArray>()->ElementType(), TypeOf<std::vector<QueueSubscriber>>());
  // The argument records carry no property names; their plain twins do.
  EXPECT_FALSE(TypeOf<QueueArgs>()->fields()[0].has_tag);
  // Index 0 is used on both records, so this relies on the order in which their fields are listed.
  EXPECT_EQ(TypeOf<queueArgs>()->fields()[0].tag, "retention");
  // The registry knows every family.
  EXPECT_EQ(kestro::OutputTypeFor(TypeOf<std::optional<QueueRetention>>()),
            TypeOf<QueueRetentionPtrOutput>());
  // An input interface resolves to a type that can be created: the handle for a queue and, for the
  // optional tier input, Tier itself rather than an optional.
  EXPECT_EQ(kestro::ConcreteTypeFor(TypeOf<QueueInput>()), handle);
  EXPECT_EQ(kestro::ConcreteTypeFor(TypeOf<TierPtrInput>()), TypeOf<Tier>());
}

// Registers one queue without arguments and one with arguments and a parent, then checks both
// directions: the outputs inside the run, the recorded requests after it.
TEST_F(BindingsTest, AConstructorRegistersItsArgumentsAndOptionsAndResolvesTheOutputs) {
  RecordedRun run;
  std::vector<MockResourceArgs> seen;
  std::mutex mu;
  run.mocks->new_resource = [&](const MockResourceArgs& args) -> kestro::Result<MockResource> {
    // The callback may run on another thread than the test, so both sides take this mutex before
    // touching seen.
    std::lock_guard lock(mu);
    seen.push_back(args);
    // The answer holds "premium" for both queues, whether or not a tier was sent, so the tier read
    // back below comes from this state and not from the arguments. The arn is derived from the
    // name: "rich" gives "arn:rich".
    PropertyMap state{{"arn", NewStringProperty("arn:" + args.Name)},
                      {"tier", NewStringProperty("premium")}};
    return MockResource{.ID = args.Name + "-id", .State = state};
  };
  ASSERT_TRUE(run.Start());
  std::shared_ptr<Queue> plain, rich;
  kestro::Error err = run.Body([&](kestro::Context& ctx) -> kestro::Error {
    auto a = NewQueue(ctx, "plain");
    if (!a.ok()) return a.error();
    plain = *a;
    QueueArgs args;
    args.Tier = Tier(TierPremium);
    // A record inside a record inside a list, to show that nested arguments are carried too.
    args.Subscribers = QueueSubscriberArray{QueueSubscriberArgs{
        .Endpoint = kestro::String("https://example.com"),
        .Filter = QueueSubscriberFilterArgs{.Tags = kestro::StringMap{{"k", kestro::String("v")}}},
    }};
    auto b = NewQueue(ctx, "rich", args, {kestro::Parent(plain)});
    if (!b.ok()) return b.error();
    rich = *b;
    // The outputs resolve from the engine's answer (read while the run still holds them).
    EXPECT_EQ(Get<std::string>(rich->Arn), "arn:rich");
    EXPECT_EQ(Get<Tier>(rich->Tier), Tier("premium"));
    // Turning the handle into an output and reading the field through it must give the same value
    // as the handle's own member.
    EXPECT_EQ(Get<std::string>(rich->ToQueueOutput().Arn()), "arn:rich");
    EXPECT_EQ(Get<std::string>(rich->Tier.ToStringOutput()), "premium");
    return kestro::Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();

  std::lock_guard lock(mu);
  // An ASSERT, because the lines below index into seen. They also rely on "plain" reaching the
  // mock before "rich".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].TypeToken, "sample:index/queue:Queue");
  EXPECT_TRUE(seen[0].Inputs.empty());  // absent args send no inputs
  EXPECT_EQ(seen[1].Name, "rich");
  // Retention was left unset and must not appear. The expected keys are in alphabetical order,
  // although Tier was assigned first.
  EXPECT_EQ(seen[1].Inputs.StableKeys(), (std::vector<std::string>{"subscribers", "tier"}));
  // An enumeration travels as its plain string.
  EXPECT_EQ(seen[1].Inputs.at("tier").StringValue(), "premium");
  const PropertyValue& sub = seen[1].Inputs.at("subscribers").ArrayValue().at(0);
  // Only the fields that were given travel.
  EXPECT_EQ(sub.ObjectValue().StableKeys(), (std::vector<std::string>{"endpoint", "filter"}));
}

TEST_F(BindingsTest, RecordAccessorsFollowTheirForm) {
  // Present and absent optional records.
  QueueRetentionPtrOutput present =
      Resolved<QueueRetentionPtrOutput>(QueueRetention{.Days = 7, .Archive = true});
  QueueRetentionPtrOutput absent = Resolved<QueueRetentionPtrOutput>(std::nullopt);
  EXPECT_EQ(Get<std::optional<int>>(present.Days()), std::optional<int>(7));
  // Settled is used here because the value is itself an optional, so there are two levels to tell
  // apart: no value found, and a value that is empty.
  auto [days, known] = Settled<std::optional<int>>(absent.Days());
  EXPECT_TRUE(known);
  // With no value at all, value_or(7) would give 7 and the check would fail. It passes only when a
  // value was found and that value is an empty optional.
  EXPECT_EQ(days.value_or(7), std::nullopt);
  // Elem of an absent record gives the zero record, with Days 0 and Archive unset, and no error.
  QueueRetention empty = Get<QueueRetention>(absent.Elem());
  EXPECT_EQ(empty.Days, 0);
  EXPECT_EQ(empty.Archive, std::nullopt);
  EXPECT_EQ(Get<std::optional<bool>>(present.Archive()), std::optional<bool>(true));

  // A list of records, indexed in and out of range.
  QueueSubscriberArrayOutput subs = Resolved<QueueSubscriberArrayOutput>(
      {QueueSubscriber{.Endpoint = "a"}, QueueSubscriber{.Endpoint = "b"}});
  EXPECT_EQ(Get<std::string>(subs.Index(kestro::Int(1)).Endpoint()), "b");
  // Index 5 is past the two elements. The result must be an empty string, and not an error, since
  // Settled reports any error as a failure.
  EXPECT_EQ(Get<std::string>(subs.Index(kestro::Int(5)).Endpoint()), "");
  // A record of neither form, reached through its holder.
  using Tags = std::map<std::string, std::string>;
  // No subscriber sets a filter, so reading its tags must pass through the absent record and give
  // an empty map. The Tags alias also keeps a template comma out of the macro.
  EXPECT_EQ(Get<Tags>(subs.Index(kestro::Int(0)).Filter().Tags()), Tags{});

  // Arguments lift into the record they stand for.
  QueueRetentionArgs args{.Days = kestro::Int(3)};
  // An argument record converts straight to the optional form of the output, with the wrapped
  // Int(3) arriving as a plain 3.
  EXPECT_EQ(Get<std::optional<QueueRetention>>(args.ToQueueRetentionPtrOutput())->Days, 3);

  // Enumerations are strings of their own type.
  EXPECT_EQ(Get<std::string>(Tier(TierStandard).ToStringOutput()), "standard");
  // An absent enumeration unwraps to the empty Tier.
  EXPECT_EQ(Get<Tier>(Resolved<TierPtrOutput>(std::nullopt).Elem()), Tier(""));
  EXPECT_EQ(
      Get<std::optional<std::string>>(Resolved<TierOutput>(Tier("premium")).ToStringPtrOutput()),
      std::optional<std::string>("premium"));

  // Results are taken apart field by field.
  GetQueueResultOutput result = Resolved<GetQueueResultOutput>(GetQueueResult{.Id = "q"});
  // Only Id was filled in, so Depth below must come back as an empty optional and not as 0.
  EXPECT_EQ(Get<std::string>(result.Id()), "q");
  EXPECT_EQ(Get<std::optional<int>>(result.Depth()), std::nullopt);
}

TEST_F(BindingsTest, ResourceCollectionsIndexToTheirResources) {
  RecordedRun run;
  ASSERT_TRUE(run.Start());
  kestro::Error err = run.Body([&](kestro::Context& ctx) -> kestro::Error {
    auto q = NewQueue(ctx, "q");
    if (!q.ok()) return q.error();
    QueueMapOutput map = QueueMap{{"a", *q}}.ToQueueMapOutput();
    // A key that is not in the map settles to a known null handle. An error would be reported
    // inside Settled, and an unknown result would fail the next check.
    auto [missing, known] = Settled<std::shared_ptr<Queue>>(map.MapIndex(kestro::String("b")));
    EXPECT_TRUE(known);
    EXPECT_EQ(missing.value_or(nullptr), nullptr);
    // Compares pointers: the collection must hand back the very handle that was put in, not a copy
    // of the resource.
    EXPECT_EQ(Get<std::shared_ptr<Queue>>(map.MapIndex(kestro::String("a"))), *q);
    QueueArrayOutput list = QueueArray{*q, *q}.ToQueueArrayOutput();
    EXPECT_EQ(Get<std::shared_ptr<Queue>>(list.Index(kestro::Int(1))), *q);
    return kestro::Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
}

TEST_F(BindingsTest, TheModuleRebuildsEveryTypeItKnowsByURN) {
  // Loading with a default-constructed version still finds the registered module, whose own
  // version is 2.0.0.
  std::optional<std::shared_ptr<const kestro::ResourceModule>> module =
      kestro::resourceModules().Load("sample:index/queue", kestro::semver::Version());
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ((*module)->Version(), kestro::semver::Version(2, 0, 0));
  std::optional<std::shared_ptr<const kestro::ResourcePackage>> pkg =
      kestro::resourcePackages().Load("sample", kestro::semver::Version());
  ASSERT_TRUE(pkg.has_value());

  RecordedRun run;
  // The engine knows every URN asked for.
  run.monitor->on_invoke = [](const kestrorpc::ResourceInvokeRequest& req)
      -> std::optional<kestro::Result<kestrorpc::InvokeResponse>> {
    // Echoes the requested URN with a fixed id, so a lookup succeeds whatever is asked and a
    // failure below comes from the type alone.
    kestrorpc::InvokeResponse resp;
    auto& f = *resp.mutable_return_()->mutable_fields();
    f["urn"].set_string_value(req.args().fields().at("urn").string_value());
    f["id"].set_string_value("found");
    return resp;
  };
  std::vector<kestro::ConstructedResource> made;
  kestro::ConstructedProvider provider, wrong_provider;
  ASSERT_TRUE(run.Start());
  kestro::Error err = run.Body([&](kestro::Context& ctx) -> kestro::Error {
    // Two types the module knows, and a third that shares the queue module's prefix but names no
    // known type.
    for (const char* type : {"sample:index/queue:Queue", "sample:index/pipeline:Pipeline",
                             "sample:index/queue:Other"}) {
      // For the first type the URN is "urn:kestro:dev::proj::sample:index/queue:Queue::n". A
      // refusal is kept in the returned record, so the loop goes on and the body still succeeds.
      made.push_back((*module)->Construct(ctx, "n", type,
                                          std::string("urn:kestro:dev::proj::") + type + "::n"));
    }
    provider = (*pkg)->ConstructProvider(ctx, "p", "kestro:providers:sample",
                                         "urn:kestro:dev::proj::kestro:providers:sample::p");
    // The package builds only its own provider type. This other token must be refused.
    wrong_provider = (*pkg)->ConstructProvider(ctx, "p", "kestro:providers:other", "urn:x");
    return kestro::Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(made.size(), 3u);
  // The casts check the concrete class, since the module returns its resources through a common
  // base type.
  EXPECT_NE(std::dynamic_pointer_cast<Queue>(made[0].resource), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Pipeline>(made[1].resource), nullptr);
  EXPECT_EQ(made[2].resource, nullptr);
  EXPECT_EQ(made[2].err.Message(), "unknown resource type: sample:index/queue:Other");
  EXPECT_NE(std::dynamic_pointer_cast<Provider>(provider.resource), nullptr);
  EXPECT_EQ(wrong_provider.err.Message(), "unknown provider type: kestro:providers:other");
}

TEST_F(BindingsTest, VersionAndDefaultOptions) {
  EXPECT_EQ(*PkgVersion(), kestro::semver::Version(2, 0, 0));
  // While SdkVersion is unset, options pass through with nothing added: none stay none, and two
  // stay two.
  EXPECT_TRUE(PkgResourceDefaultOpts({}).empty());
  EXPECT_EQ(PkgResourceDefaultOpts({kestro::Protect(true), kestro::Protect(false)}).size(), 2u);
  SdkVersion = kestro::semver::Version(2, 4, 1);
  // With SdkVersion set, one option becomes two, so a default has been added to the caller's own.
  EXPECT_EQ(PkgResourceDefaultOpts({kestro::Protect(true)}).size(), 2u);
  EXPECT_EQ(*PkgVersion(), kestro::semver::Version(2, 4, 1));
  // SdkVersion is shared by the whole process, so it is put back for the other tests. The checks
  // above are EXPECTs, which let a failing test still reach this line.
  SdkVersion = kestro::semver::Version();
}

}  // namespace
}  // namespace sample
