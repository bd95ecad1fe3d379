// The metaprovider component binding against the mock monitor: the constructor's checks and
// registration, and the method that hands out an aws provider.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "kestro/aws/provider.h"
#include "kestro/context.h"
#include "kestro/module_registry.h"
#include "kestro/registry.h"
#include "kestro/run.h"
#include "kestro/testing/recording_monitor.h"
#include "metaprovider/configurer.h"
#include "metaprovider/module.h"
#include "metaprovider/provider.h"

namespace metaprovider {
namespace {

using kestro::mocks::MockResource;
using kestro::mocks::MockResourceArgs;
using kestro::resource::PropertyMap;
using kestro::test_mocks::RecordedRun;

// Exercises a component whose work is done behind the monitor: its constructor sends a
// registration, and its method sends a call that on_call answers. ProviderAnswer builds that
// answer as a reference to kProviderURN, which the binding turns into a typed aws provider with
// the help of the aws package that StartUp registers and of a lookup answered by on_invoke. Two
// tests stop earlier on that path, at the argument checks and at a failing call, and the last one
// reads the registries without starting a run.
constexpr char kProviderURN[] = "urn:kestro:dev::proj::kestro:providers:aws::configured";

kestrorpc::CallResponse ProviderAnswer() {
  PropertyMap ret{{"resource", kestro::resource::MakeCustomResourceReference(
                                   kestro::resource::URN(kProviderURN), "p-id", "")}};
  // KeepResources makes the entry go out as a resource reference, which is what the caller needs
  // to rebuild a provider object from it.
  auto wire = kestro::resource::plugin::MarshalProperties(ret, {.KeepResources = true});
  kestrorpc::CallResponse response;
  *response.mutable_return_() = wire.value();
  return response;
}

TEST(MetaproviderTest, TheConstructorChecksItsArgumentsBeforeSendingAnything) {
  RecordedRun run;
  ASSERT_TRUE(run.Start());
  std::vector<std::string> errors;
  kestro::Error err = run.Body([&](kestro::Context& ctx) -> kestro::Error {
    // One case has no arguments and the other two lack one required argument each, so the case
    // that sets the region is reported against AwsProfile and the other way round.
    const std::optional<ConfigurerArgs> cases[] = {
        std::nullopt,
        ConfigurerArgs{.AwsRegion = kestro::String("eu-west-1")},
        ConfigurerArgs{.AwsProfile = kestro::String("dev")},
    };
    for (const auto& args : cases)
      errors.push_back(NewConfigurer(ctx, "c", args).error().Message());
    return kestro::Error();
  });
  // The errors were collected, not returned, so the run itself must end well: a constructor
  // refused for its arguments does not fail the run by itself.
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "missing one or more required arguments",
                        "invalid value for required argument 'AwsProfile'",
                        "invalid value for required argument 'AwsRegion'",
                    }));
  EXPECT_EQ(run.mocks->new_resources, 0);
}

TEST(MetaproviderTest, AwsProviderCallsTheMethodAndReturnsATypedProviderEachTime) {
  // Needed before the method is called: the aws package must be registered for the returned
  // reference to become an aws Provider.
  ASSERT_TRUE(kestro::internal::StartUp().ok());
  RecordedRun run;
  std::mutex mu;
  std::vector<MockResourceArgs> seen;
  run.mocks->new_resource = [&](const MockResourceArgs& args) -> kestro::Result<MockResource> {
    std::lock_guard lock(mu);
    seen.push_back(args);
    return MockResource{.ID = args.Name + "-id", .State = {}};
  };
  run.monitor->on_call =
      [](const kestrorpc::CallRequest&) -> kestro::Result<kestrorpc::CallResponse> {
    // The answer ignores the request, so both calls name the same provider.
    return ProviderAnswer();
  };
  // The engine knows the provider the method names, and hands it out by URN.
  run.monitor->on_invoke = [](const kestrorpc::ResourceInvokeRequest& req)
      -> std::optional<kestro::Result<kestrorpc::InvokeResponse>> {
    // Each invoke is answered as a lookup without checking its token. The URN is echoed, and the
    // ID is the one the reference carries.
    kestrorpc::InvokeResponse resp;
    auto& f = *resp.mutable_return_()->mutable_fields();
    f["urn"].set_string_value(req.args().fields().at("urn").string_value());
    f["id"].set_string_value("p-id");
    return resp;
  };
  ASSERT_TRUE(run.Start());
  std::shared_ptr<kestro::aws::Provider> first, second;
  kestro::Error err = run.Body([&](kestro::Context& ctx) -> kestro::Error {
    // The region is empty but set. The constructor refuses a missing argument, not an empty one,
    // so this must succeed.
    auto c = NewConfigurer(
        ctx, "configurer",
        ConfigurerArgs{.AwsProfile = kestro::String("dev"), .AwsRegion = kestro::String("")});
    if (!c.ok()) return c.error();
    auto p1 = (*c)->AwsProvider(ctx);
    if (!p1.ok()) return p1.error();
    auto p2 = (*c)->AwsProvider(ctx);
    if (!p2.ok()) return p2.error();
    first = *p1;
    second = *p2;
    return kestro::Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_NE(first, nullptr);
  // Both results stand for one URN but are separate objects, so the method does not hand back a
  // cached provider. The two recorded calls below confirm that each use reaches the monitor.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->getPackage(), "aws");

  std::vector<kestrorpc::CallRequest> calls = run.monitor->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The call's token is the component's type token followed by a slash and the method's name.
  EXPECT_EQ(calls[0].tok(), "metaprovider:index:Configurer/awsProvider");
  // The method has no arguments of its own, so the single field is the component it is called on.
  ASSERT_EQ(calls[0].args().fields_size(), 1);
  EXPECT_TRUE(calls[0].args().fields().contains("__self__"));

  std::lock_guard lock(mu);
  // The component (remote, with exactly its two arguments) and the two rebuilt providers.
  ASSERT_GE(seen.size(), 1u);
  // The component comes first because the method can be called only after its constructor has
  // returned. The size has just a lower bound, which leaves the number of later registrations
  // open.
  EXPECT_EQ(seen[0].TypeToken, "metaprovider:index:Configurer");
  EXPECT_EQ(seen[0].Inputs.StableKeys(), (std::vector<std::string>{"awsProfile", "awsRegion"}));
  // An empty but present input is sent as it is.
  EXPECT_EQ(seen[0].Inputs.at("awsRegion").StringValue(), "");
  EXPECT_FALSE(seen[0].Custom);
}

TEST(MetaproviderTest, AFailedCallIsTheMethodsError) {
  // StartUp is not called here: the method fails at the call, before there is a reference to
  // rebuild.
  RecordedRun run;
  run.monitor->on_call =
      [](const kestrorpc::CallRequest&) -> kestro::Result<kestrorpc::CallResponse> {
    return kestro::NewError("the component is gone");
  };
  ASSERT_TRUE(run.Start());
  // The message is carried out of the body because the run's own result is dropped; the test fixes
  // what the method reports, not how the run ends.
  std::string message;
  (void)run.Body([&](kestro::Context& ctx) -> kestro::Error {
    auto c = NewConfigurer(ctx, "configurer",
                           ConfigurerArgs{.AwsProfile = kestro::String("dev"),
                                          .AwsRegion = kestro::String("eu-west-1")});
    if (!c.ok()) return c.error();
    auto p = (*c)->AwsProvider(ctx);
    EXPECT_FALSE(p.ok());
    // EXPECT_FALSE does not stop the body, so the error is read only if there is one.
    if (!p.ok()) message = p.error().Message();
    return kestro::Error();
  });
  EXPECT_NE(message.find("the component is gone"), std::string::npos) << message;
}

TEST(MetaproviderTest, ThePackageReportsVersionOneAndRegistersItsModuleAndProvider) {
  ASSERT_TRUE(kestro::internal::StartUp().ok());
  EXPECT_EQ(*PkgVersion(), kestro::semver::Version(1, 0, 0));
  auto module = kestro::resourceModules().Load("metaprovider:index", kestro::semver::Version());
  ASSERT_TRUE(module.has_value());
  // The module was asked for with a default version, and it reports the version it was registered
  // with.
  EXPECT_EQ((*module)->Version(), kestro::semver::Version(1, 0, 0));
  auto pkg = kestro::resourcePackages().Load("metaprovider", kestro::semver::Version());
  ASSERT_TRUE(pkg.has_value());
  // An input type must lead to the shared pointer of its resource class, not to the class itself.
  EXPECT_EQ(kestro::ConcreteTypeFor(kestro::TypeOf<ConfigurerInput>()),
            kestro::TypeOf<std::shared_ptr<Configurer>>());
  EXPECT_EQ(kestro::ConcreteTypeFor(kestro::TypeOf<ProviderInput>()),
            kestro::TypeOf<std::shared_ptr<Provider>>());
  // An empty list of options stays empty, so the package adds no defaults of its own.
  EXPECT_TRUE(PkgResourceDefaultOpts({}).empty());
}

}  // namespace
}  // namespace metaprovider
