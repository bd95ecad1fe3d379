/*
 * Applies lists of options to empty records and compares the resulting fields, for registrations
 * and for invokes. Most tests stop at the record, since applying options needs neither an engine
 * nor a registration. The dependency tests go one step further: they run the sets collected in
 * `DependsOn` to completion on the calling thread and compare the URNs gathered. Providers and
 * custom resources are built directly with their package, URN and ID in place, so awaiting them
 * does not depend on a registration.
 */
#include "kestro/resource_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/dependency_resource.h"
#include "kestro/resource_state.h"
#include "kestro/transformation.h"
#include "kestro/urn_set.h"

namespace kestro {
namespace {

using ProviderMap = std::map<std::string, std::shared_ptr<ProviderResource>>;

// The package is written straight into the state because no registration runs here; it becomes the
// key under which `Provider` and `Providers` file the resource.
std::shared_ptr<ProviderResource> NewProviderResource(const std::string& pkg) {
  auto p = std::make_shared<ProviderResourceState>();
  p->pkg_ = pkg;
  return p;
}

// Only the last part of the URN varies, so sorted URNs come out in the order of their names. The
// expected lists below rely on this.
std::string URNOf(const std::string& name) {
  return "urn:kestro:dev::proj::aws:s3/bucket:Bucket::" + name;
}

std::shared_ptr<CustomResourceState> Custom(const std::string& name) {
  return newDependencyCustomResource(nullptr, URN(URNOf(name)), ID(name + "-id"));
}

// Functions that take one kind of option, as registration and invokes do.
resourceOptions ForResource(std::vector<ResourceOption> opts) { return applyResourceOptions(opts); }
InvokeOptions ForInvoke(std::vector<InvokeOption> opts) { return applyInvokeOptions(opts); }

TEST(ResourceOptionsTest, ProviderAsResourceOptionAlsoGoesIntoProviders) {
  auto aws = NewProviderResource("aws");
  resourceOptions r = ForResource({Provider(aws)});
  EXPECT_EQ(r.Provider, aws);
  EXPECT_EQ(r.Providers, (ProviderMap{{"aws", aws}}));

  InvokeOptions i = ForInvoke({Provider(aws)});
  EXPECT_EQ(i.Provider, aws);
  EXPECT_EQ(i.Parent, nullptr);
}

TEST(ResourceOptionsTest, ProvidersMergeByPackageAndTheLaterWins) {
  auto aws1 = NewProviderResource("aws");
  auto aws2 = NewProviderResource("aws");
  auto gcp = NewProviderResource("gcp");
  struct Case {
    const char* name;
    std::vector<ResourceOption> opts;
    std::shared_ptr<ProviderResource> provider;
    ProviderMap providers;
  };
  // The third case shows the two fields parting: `Provider(aws1)` sets both `Provider` and the
  // "aws" entry, then `Providers(aws2)` replaces the entry alone, leaving `Provider` at aws1. In
  // the last case `Provider(nullptr)` has no package to file under, so the map keeps just gcp.
  const Case cases[] = {
      {"same package in one option keeps the later",
       {Providers(aws1, aws2)},
       nullptr,
       {{"aws", aws2}}},
      {"two options merge",
       {Providers(aws1, gcp), Providers(aws2)},
       nullptr,
       {{"aws", aws2}, {"gcp", gcp}}},
      {"Providers after Provider replaces the entry only",
       {Provider(aws1), Providers(aws2)},
       aws1,
       {{"aws", aws2}}},
      {"Provider after Providers replaces the entry",
       {Providers(aws2, gcp), Provider(aws1)},
       aws1,
       {{"aws", aws1}, {"gcp", gcp}}},
      {"the list form and null providers",
       {Providers({nullptr, gcp}), Provider(nullptr)},
       nullptr,
       {{"gcp", gcp}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resourceOptions r = applyResourceOptions(c.opts);
    EXPECT_EQ(r.Provider, c.provider);
    EXPECT_EQ(r.Providers, c.providers);
  }
}

TEST(ResourceOptionsTest, AppliedInOrderWithAbsentOptionsSkipped) {
  // An option can be absent in two ways: default-constructed, or wrapping an empty
  // `std::function`. Both must be skipped, because calling an empty `std::function` throws.
  resourceOptions r = ForResource({Version("1.0.0"), ResourceOption(), Protect(true),
                                   ResourceOption(std::function<void(resourceOptions&)>()),
                                   Version("2.0.0"), Protect(false), URN_("urn:a"), URN_("urn:b"),
                                   Import(ID("old")), Import(IDInput())});
  EXPECT_EQ(r.Version, "2.0.0");
  EXPECT_FALSE(r.Protect);
  EXPECT_EQ(r.URN, "urn:b");
  EXPECT_FALSE(r.Import.has_value());  // an empty handle clears the option

  // `ResourceOrInvokeOption()` holds nothing either, and must still count as absent after its
  // conversion to an `InvokeOption`.
  InvokeOptions i =
      ForInvoke({Version("1"), InvokeOption(), ResourceOrInvokeOption(), Version("2")});
  EXPECT_EQ(i.Version, "2");
}

TEST(ResourceOptionsTest, OptionsOfBothKindsSetTheirFieldInEitherRecord) {
  auto parent = std::make_shared<ResourceState>();
  auto aws = NewProviderResource("aws");
  std::vector<ResourceOrInvokeOption> both = {Parent(parent), Provider(aws), Version("3.1.0"),
                                              PluginDownloadURL("https://get.example/p")};
  // The iterator pair builds a vector of the target kind, converting element by element. `both` is
  // read twice, so the conversion has to leave the source options usable.
  resourceOptions r = applyResourceOptions({both.begin(), both.end()});
  InvokeOptions i = applyInvokeOptions({both.begin(), both.end()});
  EXPECT_EQ(r.Parent, parent);
  EXPECT_EQ(r.Provider, aws);
  EXPECT_EQ(r.Version, "3.1.0");
  EXPECT_EQ(r.PluginDownloadURL, "https://get.example/p");
  EXPECT_EQ(i.Parent, parent);
  EXPECT_EQ(i.Provider, aws);
  EXPECT_EQ(i.Version, "3.1.0");
  EXPECT_EQ(i.PluginDownloadURL, "https://get.example/p");
}

TEST(ResourceOptionsTest, EveryResourceOptionSetsItsField) {
  auto a = Custom("a");
  auto deleted_with = Custom("gone");
  // Counts calls of the transformation. The lambda holds it by reference, so it must outlive every
  // copy of `t`, including those in `r`.
  int transformed = 0;
  ResourceTransformation t =
      [&transformed](
          const ResourceTransformationArgs& args) -> std::optional<ResourceTransformationResult> {
    ++transformed;
    return ResourceTransformationResult{args.Props, args.Opts};
  };
  resourceOptions r = ForResource({
      AdditionalSecretOutputs({"password"}),
      AdditionalSecretOutputs({"token"}),
      Aliases({Alias{.Name = String("old")}}),
      Aliases({Alias{.NoParent = Bool(true)}}),
      Timeouts({.Create = "5m", .Update = "", .Delete = "1h"}),
      DeleteBeforeReplace(true),
      DependsOn({a}),
      DependsOnInputs(ResourceArray{a}),
      IgnoreChanges({"tags"}),
      IgnoreChanges({"acl"}),
      Import(ID("bucket-1")),
      Protect(true),
      ReplaceOnChanges({"name"}),
      Transformations({t}),
      Transformations({t}),
      RetainOnDelete(true),
      DeletedWith(deleted_with),
  });
  // The list-valued options accumulate.
  EXPECT_EQ(r.AdditionalSecretOutputs, (std::vector<std::string>{"password", "token"}));
  // Fatal, because the next checks index the vector. The two aliases set different fields, so
  // those checks prove the order as well as the number.
  ASSERT_EQ(r.Aliases.size(), 2u);
  EXPECT_FALSE(r.Aliases[0].Name.empty());
  EXPECT_TRUE(r.Aliases[0].NoParent.empty());
  EXPECT_FALSE(r.Aliases[1].NoParent.empty());
  EXPECT_EQ(r.IgnoreChanges, (std::vector<std::string>{"tags", "acl"}));
  EXPECT_EQ(r.ReplaceOnChanges, (std::vector<std::string>{"name"}));
  // One set from `DependsOn` and one from `DependsOnInputs`: both options append to the same list.
  EXPECT_EQ(r.DependsOn.size(), 2u);
  ASSERT_EQ(r.Transformations.size(), 2u);
  EXPECT_TRUE(r.Transformations[1](ResourceTransformationArgs{.Resource = a}).has_value());
  // Exactly one call, the explicit one above: applying the options stores transformations without
  // running them.
  EXPECT_EQ(transformed, 1);
  // The others are set.
  ASSERT_TRUE(r.CustomTimeouts.has_value());
  EXPECT_EQ(r.CustomTimeouts->Create, "5m");
  EXPECT_EQ(r.CustomTimeouts->Delete, "1h");
  EXPECT_TRUE(r.DeleteBeforeReplace);
  ASSERT_TRUE(r.Import.has_value());
  EXPECT_FALSE(r.Import->empty());
  EXPECT_TRUE(r.Protect);
  EXPECT_TRUE(r.RetainOnDelete);
  EXPECT_EQ(r.DeletedWith, deleted_with);
  // And nothing else.
  EXPECT_EQ(r.Parent, nullptr);
  EXPECT_EQ(r.Provider, nullptr);
  EXPECT_TRUE(r.Providers.empty());
  EXPECT_EQ(r.URN, "");
}

// The URNs the sets of `r.DependsOn` add for a registration of `from`.
Result<std::vector<std::string>> DependencyURNs(const resourceOptions& r,
                                                const Resource* from = nullptr) {
  // Declared before the task because the sets write into it by reference until the task ends.
  urnSet urns;
  // The coroutine reaches `r`, `urns` and `from` through the lambda's captures, which live in the
  // closure object and not in the coroutine frame. The closure is a temporary that lasts until the
  // end of this full expression, so `RunSync` has to finish the task within it; storing the task
  // and running it later would leave the captures dangling.
  Error err = internal::RunSync([&]() -> internal::Task<Error> {
    for (const std::shared_ptr<DependencySet>& set : r.DependsOn) {
      // The first failing set ends the loop, so later sets are not asked.
      if (Error e = co_await set->addURNs(CallContext::Background(), urns, from)) co_return e;
    }
    co_return Error();
  }());
  if (err) return err;
  std::vector<std::string> out;
  for (const URN& u : urns.sortedValues()) out.push_back(u.String());
  return out;
}

TEST(ResourceOptionsTest, DependsOnResourcesAddsTheCustomResourcesTheyStandFor) {
  auto a = Custom("a");
  auto b = Custom("b");
  auto c = Custom("c");
  // A local component stands for the custom resources below it, not for itself.
  auto component = std::make_shared<ResourceState>();
  // Children are attached by hand, as no registration does it here.
  component->addChild(b);
  component->addChild(c);
  Result<std::vector<std::string>> urns =
      DependencyURNs(applyResourceOptions({DependsOn({a, nullptr, component}), DependsOn({a})}));
  ASSERT_TRUE(urns.ok()) << urns.error().Message();
  // The first set gives a, b and c, the second gives a again; the shared `urnSet` keeps a single
  // a.
  EXPECT_EQ(*urns, (std::vector<std::string>{URNOf("a"), URNOf("b"), URNOf("c")}));

  // The resource being registered is never looked into.
  urns = DependencyURNs(applyResourceOptions({DependsOn({component})}), component.get());
  ASSERT_TRUE(urns.ok()) << urns.error().Message();
  // b and c are missing too, although neither is `from`: they are reachable only through the
  // component, and the walk does not enter it.
  EXPECT_TRUE(urns->empty());
}

TEST(ResourceOptionsTest, DependsOnInputsAwaitsTheListAndKeepsItsDependencies) {
  auto a = Custom("a");
  auto b = Custom("b");
  auto source = Custom("source");
  struct Case {
    const char* name;
    bool known;
    // "source" appears in both cases because it comes from the dependencies the output was
    // resolved with, not from the list, and so survives an unknown value.
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"known", true, {URNOf("a"), URNOf("b"), URNOf("source")}},
                        Case{"unknown", false, {URNOf("source")}}}) {
    SCOPED_TRACE(c.name);
    ResourceArrayOutput list = newOutput<ResourceArrayOutput>(nullptr, {});
    resourceOptions r = applyResourceOptions({DependsOnInputs(list)});
    // Settles the output from a second thread while this one waits in `DependencyURNs`. The result
    // must be the same whether the resolve lands before or during the wait.
    std::thread settle([&] {
      list.getState()->resolve(
          c.known ? Value::Of(std::vector<std::shared_ptr<Resource>>{a, nullptr, b}) : Value(),
          c.known, false, {source});
    });
    Result<std::vector<std::string>> urns = DependencyURNs(r);
    // Joined before the fatal assertion, which returns from the test on failure: destroying a
    // joinable `std::thread` terminates the process, and the thread uses locals of this iteration.
    settle.join();
    ASSERT_TRUE(urns.ok()) << urns.error().Message();
    EXPECT_EQ(*urns, c.want);
  }

  // A plain list of resource inputs, and the empty handle.
  Result<std::vector<std::string>> urns = DependencyURNs(applyResourceOptions(
      {DependsOnInputs(ResourceArray{a, b}), DependsOnInputs(ResourceArrayInput())}));
  ASSERT_TRUE(urns.ok()) << urns.error().Message();
  EXPECT_EQ(*urns, (std::vector<std::string>{URNOf("a"), URNOf("b")}));
}

TEST(ResourceOptionsTest, DependsOnInputsReportsARejectedList) {
  ResourceArrayOutput list = newOutput<ResourceArrayOutput>(nullptr, {});
  // Rejected before anything waits, so no second thread is needed.
  list.getState()->reject(NewError("no list"));
  Result<std::vector<std::string>> urns =
      DependencyURNs(applyResourceOptions({DependsOnInputs(list)}));
  ASSERT_FALSE(urns.ok());
  // The rejection's message arrives unaltered through `addURNs` and the helper's early
  // `co_return`.
  EXPECT_EQ(urns.error().Message(), "no list");
}

}  // namespace
}  // namespace kestro
