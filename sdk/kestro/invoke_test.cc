/*
 * Runs invokes against a recording monitor and checks the request that was sent and the result or
 * error that came back. A test sets up any mock or monitor behaviour first, then calls Start, and
 * issues its invokes inside Body, which supplies the Context. Invoke blocks until the answer is
 * in, so its result can be checked right after the call. Requests are read from the monitor once
 * Body has returned; an empty list shows that a call was refused before it reached the wire.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro/context.h"
#include "kestro/dependency_resource.h"
#include "kestro/internal/context_state.h"
#include "kestro/testing/call_resources.h"
#include "kestro/testing/recording_monitor.h"

namespace kestro {
namespace {

using mocks::MockCallArgs;
using resource::NewStringProperty;
using resource::PropertyMap;
using test_mocks::RecordedRun;
using test_types::Bucket;
using test_types::BucketArgs;
using test_types::Component;
using test_types::TestProvider;

constexpr char kGetRegion[] = "aws:index/getRegion:getRegion";

// The arguments and result of a provider function, as a binding declares them.
struct GetRegionArgs {
  std::optional<std::string> Name;
  // Pairs each member with two names; the second is the key used on the wire, as the check on
  // `fields().at("name")` below relies on.
  static TypeDecl KestroDescribe() {
    return RecordDecl<GetRegionArgs>("test.GetRegionArgs")
        .Field<&GetRegionArgs::Name>("Name", "name");
  }
};

struct GetRegionResult {
  std::string Id;
  std::string Name;
  // Optional because the mock answer has no "endpoint": a missing key must leave it empty and not
  // fail the invoke.
  std::optional<std::string> Endpoint;
  static TypeDecl KestroDescribe() {
    return RecordDecl<GetRegionResult>("test.GetRegionResult")
        .Field<&GetRegionResult::Id>("Id", "id")
        .Field<&GetRegionResult::Name>("Name", "name")
        .Field<&GetRegionResult::Endpoint>("Endpoint", "endpoint");
  }
};

// Answers every function with the id "r-1" and the argument "name" (or "default").
void AnswerRegions(RecordedRun& run) {
  // Echoes the argument, so a test can tell from the result alone that its arguments arrived.
  run.mocks->call = [](const MockCallArgs& args) -> Result<PropertyMap> {
    auto name = args.Args.find("name");
    return PropertyMap{
        {"id", NewStringProperty("r-1")},
        {"name", name != args.Args.end() ? name->second : NewStringProperty("default")}};
  };
}

// The reference expected for an aws provider, its URN and ID joined by "::". For "own" it ends in
// "aws::own::own-id". The type is fixed, so it does not fit providers of other packages.
std::string ProviderRef(const std::string& name) {
  return "urn:kestro:dev::proj::kestro:providers:aws::" + name + "::" + name + "-id";
}

TEST(InvokeTest, InvokesTheFunctionAndFillsTheResult) {
  RecordedRun run;
  AnswerRegions(run);
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto aws = std::make_shared<TestProvider>();
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "aws", Input(), aws)) return e;
    GetRegionResult region;
    if (Error e = ctx.Invoke(
            kGetRegion, GetRegionArgs{.Name = "us-east-1"}, &region,
            {Provider(aws), Version("5.0.0"), PluginDownloadURL("https://example.com/plugins")})) {
      return e;
    }
    EXPECT_EQ(region.Id, "r-1");
    EXPECT_EQ(region.Name, "us-east-1");
    EXPECT_FALSE(region.Endpoint.has_value());
    // No arguments, and a map as the result.
    std::map<std::string, std::string> plain;
    // An empty Value is not an object, so InvokeTask leaves the property map empty and sends no
    // fields. The map result takes whatever keys the answer has, under their wire names.
    if (Error e = ctx.Invoke(kGetRegion, Value(), &plain)) return e;
    EXPECT_EQ(plain, (std::map<std::string, std::string>{{"id", "r-1"}, {"name", "default"}}));
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();

  std::vector<kestrorpc::ResourceInvokeRequest> invokes = run.monitor->invokes();
  ASSERT_EQ(invokes.size(), 2u);
  // Invokes run one after the other in Body, so the list order is the call order.
  const kestrorpc::ResourceInvokeRequest& req = invokes[0];
  EXPECT_EQ(req.tok(), kGetRegion);
  ASSERT_EQ(req.args().fields_size(), 1);
  EXPECT_EQ(req.args().fields().at("name").string_value(), "us-east-1");
  EXPECT_EQ(req.provider(), ProviderRef("aws"));
  EXPECT_EQ(req.version(), "5.0.0");
  EXPECT_EQ(req.plugindownloadurl(), "https://example.com/plugins");
  EXPECT_TRUE(req.acceptresources());
  // InvokeTask does not fill in a source position.
  EXPECT_FALSE(req.has_sourceposition());
  EXPECT_EQ(invokes[1].args().fields_size(), 0);
  // The second invoke names neither a provider nor a parent, so no provider reference is resolved
  // for it.
  EXPECT_EQ(invokes[1].provider(), "");
}

TEST(InvokeTest, BadTokensResultsAndArgumentsAreRefusedBeforeTheCall) {
  RecordedRun run;
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto bucket = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), bucket)) return e;
    GetRegionResult region;
    std::string text;
    std::optional<GetRegionResult> indirect;
    BucketArgs with_output;
    // Puts an output where an invoke accepts plain values only.
    with_output.Name = bucket->Arn;

    // The result is a valid one here, so only the token can be the reason for the refusal.
    EXPECT_EQ(ctx.Invoke("", Value(), &region).Message(), "invoke token must not be empty");
    // The first two have a type that is neither a record nor a map: a string, and an optional
    // around a record. The third has an accepted type but points at nothing, so it is the validity
    // check that catches it.
    for (ValueRef result : {ValueRef::To(text), ValueRef::To(indirect),
                            ValueRef(TypeOf<GetRegionResult>(), nullptr)}) {
      EXPECT_EQ(ctx.Invoke(kGetRegion, Value(), result).Message(),
                "result must be a pointer to a struct or map value");
    }
    // This one passes the checks in runInvoke and fails inside the task, where the arguments are
    // marshalled without awaiting outputs. The error still arrives before a request is built.
    const std::string message = ctx.Invoke(kGetRegion, with_output, &region).Message();
    // `rfind` with position 0 tests for a prefix. The start and the hint are checked separately,
    // which leaves the type name in between open.
    EXPECT_EQ(message.rfind("marshaling arguments: cannot marshal Output value of type ", 0), 0u)
        << message;
    EXPECT_NE(message.find("; please use Apply to access the Output's value"), std::string::npos)
        << message;
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(run.monitor->invokes().empty());
}

// The dry-run flag decides how InvokeTask marshals: a preview keeps unknowns and sends the
// request, an update rejects them and sends nothing.
TEST(InvokeTest, AnUnknownArgumentFailsOnlyInAnUpdate) {
  for (bool dry : {false, true}) {
    RecordedRun run;
    AnswerRegions(run);
    // Without references a resource travels as its ID, here an unknown one.
    run.monitor->features["resourceReferences"] = false;
    // Start comes after the feature is switched off, so the run begins with resource references
    // already unsupported.
    ASSERT_TRUE(run.Start(dry));
    Error err = run.Body([&](Context& ctx) -> Error {
      std::shared_ptr<Resource> pending = newDependencyCustomResource(
          internal::stateOf(ctx).join(), URN("urn:kestro:dev::proj::test:index:Bucket::b"), ID(""));
      std::map<std::string, Any> args{{"res", Any(pending)}};
      GetRegionResult region;
      // The error is kept and not returned from Body, since the update pass expects one.
      Error invoked = ctx.Invoke(kGetRegion, args, &region);
      if (dry) {
        EXPECT_TRUE(invoked.ok()) << invoked.Message();
      } else {
        EXPECT_EQ(invoked.Message(),
                  "marshaling arguments: unexpected unknown property value for \"res\"");
      }
      return Error();
    });
    ASSERT_TRUE(err.ok()) << err.Message();
    std::vector<kestrorpc::ResourceInvokeRequest> invokes = run.monitor->invokes();
    // One request in the preview; none in the update, because marshalling failed first.
    ASSERT_EQ(invokes.size(), dry ? 1u : 0u);
    if (dry) {
      // Pins the exact text that stands for the unknown ID on the wire.
      EXPECT_EQ(invokes[0].args().fields().at("res").string_value(),
                "04da6b54-80e4-46f7-96ec-b56ff0331ba9");
    }
  }
}

// Each case fails its invoke in a different way, yet Body returns success and the run must too:
// runInvoke hands the failure to the caller and does not record it in the context.
TEST(InvokeTest, FailedInvokesReturnTheirErrorWithoutFailingTheRun) {
  // Takes pairs of property and reason, while the message prints them the other way round:
  // {"name", "unknown region"} becomes "unknown region (name)".
  auto failures = [](std::vector<std::pair<std::string, std::string>> list) {
    kestrorpc::InvokeResponse response;
    for (const auto& [property, reason] : list) {
      kestrorpc::CheckFailure* f = response.add_failures();
      f->set_property(property);
      f->set_reason(reason);
    }
    return response;
  };
  struct Case {
    const char* name;
    std::optional<Result<kestrorpc::InvokeResponse>> answer;  // else the mocks answer
    std::function<Result<PropertyMap>(const MockCallArgs&)> call;
    std::string message;
  };
  // The first three rows answer from the monitor, so their `call` is null; the last two leave
  // `answer` empty and go through the mocks. Check failures are gathered into one error with a
  // count and a bullet for each, whereas a call error is passed on unchanged.
  const std::vector<Case> cases = {
      {"one failure", failures({{"name", "unknown region"}}), nullptr,
       "1 error occurred:\n\t* aws:index/getRegion:getRegion invoke failed: unknown region "
       "(name)\n\n"},
      {"two failures", failures({{"name", "too long"}, {"id", "missing"}}), nullptr,
       "2 errors occurred:\n\t* aws:index/getRegion:getRegion invoke failed: too long (name)\n\t"
       "* aws:index/getRegion:getRegion invoke failed: missing (id)\n\n"},
      {"call error", Result<kestrorpc::InvokeResponse>(NewError("connection reset")), nullptr,
       "connection reset"},
      {"secret result", std::nullopt,
       [](const MockCallArgs&) -> Result<PropertyMap> {
         // The answer decodes with its secret kept, and the invoke is then refused because a plain
         // string field cannot carry that mark.
         return PropertyMap{{"name", resource::MakeSecret(NewStringProperty("hidden"))}};
       },
       "unexpected secret result returned to invoke call"},
      {"result of the wrong kind", std::nullopt,
       [](const MockCallArgs&) -> Result<PropertyMap> {
         // Valid on the wire, but the field is declared as a string, so the error comes from
         // filling the result.
         return PropertyMap{{"name", resource::NewNumberProperty(3)}};
       },
       "expected a string, got a number"},
  };
  for (const Case& c : cases) {
    RecordedRun run;
    // Holds the case by reference, which works because `cases` outlives the run created in this
    // iteration.
    run.monitor->on_invoke = [&c](const kestrorpc::ResourceInvokeRequest&) { return c.answer; };
    run.mocks->call = c.call;
    ASSERT_TRUE(run.Start());
    Error err = run.Body([&](Context& ctx) -> Error {
      GetRegionResult region;
      EXPECT_EQ(ctx.Invoke(kGetRegion, Value(), &region).Message(), c.message) << c.name;
      return Error();
    });
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.Message();
  }
}

// The provider is picked by the token's package, here aws, from the parent's providers merged with
// the one given in the options.
TEST(InvokeTest, TheProviderForTheTokensPackageIsInheritedFromTheParent) {
  RecordedRun run;
  AnswerRegions(run);
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto inherited = std::make_shared<TestProvider>();
    auto own = std::make_shared<TestProvider>();
    auto gcp = std::make_shared<TestProvider>();
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "inherited", Input(), inherited)) {
      return e;
    }
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "own", Input(), own)) return e;
    if (Error e = ctx.RegisterResource("kestro:providers:gcp", "gcp", Input(), gcp)) return e;
    auto group = std::make_shared<Component>();
    // The group carries only the aws provider "inherited", which its invokes can pick up through
    // the Parent option.
    if (Error e =
            ctx.RegisterComponentResource("test:index:Group", "g", group, {Providers(inherited)})) {
      return e;
    }
    GetRegionResult region;
    // A provider of another package leaves the parent's in place; one of the same replaces it.
    for (const std::vector<InvokeOption>& options :
         {std::vector<InvokeOption>{Parent(group), Provider(gcp)},
          std::vector<InvokeOption>{Parent(group), Provider(own)}}) {
      if (Error e = ctx.Invoke(kGetRegion, Value(), &region, options)) return e;
    }
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  std::vector<kestrorpc::ResourceInvokeRequest> invokes = run.monitor->invokes();
  ASSERT_EQ(invokes.size(), 2u);
  // The gcp provider is filed under another package, so the lookup for aws still finds the
  // parent's.
  EXPECT_EQ(invokes[0].provider(), ProviderRef("inherited"));
  EXPECT_EQ(invokes[1].provider(), ProviderRef("own"));
}

// Guards against a deadlock: if blocked appliers used up the pool, the tasks they wait for could
// never run.
TEST(InvokeTest, AppliersMayInvokeWhileManyOthersDoToo) {
  RecordedRun run;
  AnswerRegions(run);
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto bucket = std::make_shared<Bucket>();
    BucketArgs args;
    args.Name = String("eu-west-1");
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", args, bucket)) return e;
    // More blocked appliers than the pool has workers: each blocks a worker in a blocking
    // region while its invoke's task runs elsewhere.
    std::vector<StringOutput> regions;
    for (int i = 0; i < 64; ++i) {
      regions.push_back(bucket->Name.ApplyT([&ctx](const std::string& name) -> Result<std::string> {
        // Each applier fills its own result, so concurrent invokes share no output storage.
        GetRegionResult region;
        if (Error e = ctx.Invoke(kGetRegion, GetRegionArgs{.Name = name}, &region)) return e;
        return region.Name;
      }));
    }
    for (const StringOutput& r : regions) {
      // Waits inside Body, while `ctx`, which the appliers hold by reference, is still in use.
      Awaited a = awaitWithContext(CallContext::Background(), r);
      EXPECT_TRUE(a.err.ok()) << a.err.Message();
      // The name has gone from the bucket's output into the arguments, through the mock and back,
      // so a mix-up or loss on the way would show here.
      EXPECT_EQ(a.value.As<std::string>() ? *a.value.As<std::string>() : "", "eu-west-1");
    }
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  // One request for each applier: no invoke was dropped or sent twice.
  EXPECT_EQ(run.monitor->invokes().size(), 64u);
}

}  // namespace
}  // namespace kestro
