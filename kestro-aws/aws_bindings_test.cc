// The aws bindings: what start-up registers, how the s3 module rebuilds references, and the
// bucket's constructor against the mock monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestro/aws/module.h"
#include "kestro/aws/provider.h"
#include "kestro/aws/s3/access_point.h"
#include "kestro/aws/s3/bucket.h"
#include "kestro/aws/s3/bucket_objectv2.h"
#include "kestro/aws/s3/bucket_v2.h"
#include "kestro/aws/s3/inventory.h"
#include "kestro/aws/s3/module.h"
#include "kestro/aws/s3/object_copy.h"
#include "kestro/context.h"
#include "kestro/module_registry.h"
#include "kestro/registry.h"
#include "kestro/run.h"
#include "kestro/testing/recording_monitor.h"

namespace kestro::aws {
namespace {

using mocks::MockResource;
using mocks::MockResourceArgs;
using test_mocks::RecordedRun;

// Drives the bindings at three levels: reading the registries that StartUp fills, asking a loaded
// module and package to build objects from a type token and a URN, and running program bodies
// through a RecordedRun. Handlers are set on run.mocks or run.monitor before Start, resources are
// made inside Body, and what was recorded is compared once Body has returned. The registries are
// shared by the whole process, so the tests that read them call StartUp first and pick out the aws
// entries with StartsWith.
bool StartsWith(const std::string& s, std::string_view prefix) {
  // compare cuts the length down to what the string holds, so a string shorter than the prefix
  // compares unequal instead of throwing, and position 0 is valid even in an empty string.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// How many registered types' names begin with `prefix` and not with `but_not`.
int Count(const std::vector<std::pair<const Type*, const Type*>>& regs, bool second,
          std::string_view prefix, std::string_view but_not = "\x01") {
  int n = 0;
  for (const auto& [a, b] : regs) {
    // The callers pass false with the input table and true with the output table, so the name
    // tested is the first half of an input pair and the second half of an output pair.
    const std::string& name = (second ? b : a)->name();
    // The default but_not is one control byte rather than an empty string: every string begins
    // with the empty prefix, so an empty default would bring the count to zero.
    if (StartsWith(name, prefix) && !StartsWith(name, but_not)) ++n;
  }
  return n;
}

TEST(AwsBindingsTest, StartUpRegistersEveryTypeModuleAndPackageOnce) {
  // Two tests here call StartUp, so when they share a process the second call has to succeed as
  // well.
  ASSERT_TRUE(kestro::internal::StartUp().ok());
  const auto inputs = RegisteredInputTypes();
  const auto outputs = RegisteredOutputTypes();
  // s3: 115 nested records (+66 optional, +45 array forms), 26 resources with three families
  // each, CannedAcl's two, and seven results (outputs only).
  EXPECT_EQ(Count(inputs, false, "aws.s3."), 226 + 78 + 2);
  // 115 + 66 + 45 makes the 226 and 26 * 3 the 78, so 306 inputs are expected and, with the seven
  // results, 313 outputs. One more resource with its three families moves both totals by three.
  EXPECT_EQ(Count(outputs, true, "aws.s3."), 226 + 78 + 2 + 7);
  // The root: 15 records (+4, +11), the provider's two, Region's two, 13 results.
  EXPECT_EQ(Count(inputs, false, "aws.", "aws.s3."), 30 + 1 + 2);
  // The s3 names also begin with "aws.", hence the exclusion. 15 + 4 + 11 makes the 30, which
  // gives 33 inputs and, with the 13 results, 46 outputs.
  EXPECT_EQ(Count(outputs, true, "aws.", "aws.s3."), 30 + 1 + 2 + 13);

  std::vector<std::string> modules;
  for (const auto& [key, version] : resourceModules().Entries()) {
    if (!StartsWith(key, "aws:")) continue;
    modules.push_back(key);
    EXPECT_EQ(version, semver::Version(5, 0, 0)) << key;
  }
  EXPECT_EQ(modules.size(), 26u);
  // Nothing is sorted here: front and back below are the first and last names only if Entries
  // yields its keys in order, which this line checks.
  EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end()));
  EXPECT_EQ(modules.front(), "aws:s3/accessPoint");
  EXPECT_EQ(modules.back(), "aws:s3/objectCopy");
  int packages = 0;
  for (const auto& [key, version] : resourcePackages().Entries()) {
    if (key != "aws") continue;
    // Entries are counted rather than looked up, so a second entry for aws, even under another
    // version, would show as 2.
    ++packages;
    EXPECT_EQ(version, semver::Version(5, 0, 0));
  }
  EXPECT_EQ(packages, 1);
  EXPECT_EQ(*PkgVersion(), semver::Version(5, 0, 0));
}

// Answers the lookup of a resource by URN as the engine does for a resource it knows.
std::optional<Result<kestrorpc::InvokeResponse>> Lookup(
    const kestrorpc::ResourceInvokeRequest& req) {
  if (req.tok() != "kestro:kestro:getResource") return std::nullopt;
  kestrorpc::InvokeResponse resp;
  auto& f = *resp.mutable_return_()->mutable_fields();
  // The URN asked for is echoed back. at() aborts on a missing key, so a lookup without a urn
  // argument ends the test here.
  f["urn"].set_string_value(req.args().fields().at("urn").string_value());
  f["id"].set_string_value("found-id");
  // Touching the member makes state an empty struct. Without it the value would be of no kind at
  // all, rather than a state with no properties.
  f["state"].mutable_struct_value();
  return resp;
}

TEST(AwsBindingsTest, TheS3ModuleRebuildsEveryTypeOfItsTableByURN) {
  ASSERT_TRUE(kestro::internal::StartUp().ok());
  // The entries are registered at 5.0.0 and 5.1.0 is asked for, so a later minor version must
  // still find them. The module found under this one key then builds the types of all the s3 keys
  // below.
  auto module = resourceModules().Load("aws:s3/bucketPolicy", semver::Version(5, 1, 0));
  ASSERT_TRUE(module.has_value());
  // Every token of the module, and the class its object must be.
  const std::map<std::string, const Type*> tokens = {
      {"aws:s3/accessPoint:AccessPoint", TypeOf<s3::AccessPoint>()},
      {"aws:s3/bucket:Bucket", TypeOf<s3::Bucket>()},
      {"aws:s3/bucketObjectv2:BucketObjectv2", TypeOf<s3::BucketObjectv2>()},
      {"aws:s3/bucketV2:BucketV2", TypeOf<s3::BucketV2>()},
      {"aws:s3/inventory:Inventory", TypeOf<s3::Inventory>()},
      {"aws:s3/objectCopy:ObjectCopy", TypeOf<s3::ObjectCopy>()},
  };
  std::vector<std::string> all;
  for (const auto& [key, version] : resourceModules().Entries()) {
    if (!StartsWith(key, "aws:s3/")) continue;
    std::string mod = key.substr(4);  // "s3/accessPoint"
    std::string cls = mod.substr(3);
    // The class is the last part of the key with its first letter raised: "aws:s3/accessPoint"
    // gives "accessPoint", then "AccessPoint", and the token becomes
    // "aws:s3/accessPoint:AccessPoint".
    cls[0] = static_cast<char>(std::toupper(cls[0]));
    all.push_back("aws:" + mod + ":" + cls);
  }
  ASSERT_EQ(all.size(), 26u);

  RecordedRun run;
  run.monitor->on_invoke = Lookup;
  ASSERT_TRUE(run.Start());
  std::vector<ConstructedResource> made;
  ConstructedResource unknown;
  Error err = run.Body([&](Context& ctx) -> Error {
    for (const std::string& type : all) {
      // Results are appended in the order of `all`, so made[i] belongs to all[i] in the checks
      // after the run.
      made.push_back((*module)->Construct(ctx, "r", type, "urn:kestro:dev::proj::" + type + "::r"));
    }
    // A token outside the table must be refused before its URN is looked up: the invoke count
    // checked below leaves no room for one more.
    unknown = (*module)->Construct(ctx, "r", "aws:s3/other:Other", "urn:x");
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_NE(made[i].resource, nullptr) << all[i];
    EXPECT_TRUE(made[i].err.ok()) << all[i] << ": " << made[i].err.Message();
    const Type* cls = made[i].resource->state().type_desc_;
    ASSERT_NE(cls, nullptr) << all[i];
    // The text after the last colon is the class, so "aws:s3/bucket:Bucket" must have produced a
    // type named "aws.s3.Bucket".
    EXPECT_EQ(cls->name(), "aws.s3." + all[i].substr(all[i].rfind(':') + 1)) << all[i];
    // Tokens listed in the map are also compared by type pointer; the others rest on the name
    // check above.
    if (auto it = tokens.find(all[i]); it != tokens.end()) {
      EXPECT_EQ(cls, it->second);
    }
  }
  // Each rebuilt object was looked up by its URN, with no properties of its own.
  EXPECT_EQ(run.monitor->invokes().size(), all.size());
  EXPECT_EQ(unknown.resource, nullptr);
  EXPECT_EQ(unknown.err.Message(), "unknown resource type: aws:s3/other:Other");

  // A default-constructed version is enough to find the package, unlike the explicit 5.1.0 used
  // for the module.
  auto pkg = resourcePackages().Load("aws", semver::Version());
  ASSERT_TRUE(pkg.has_value());
  RecordedRun run2;
  run2.monitor->on_invoke = Lookup;
  ASSERT_TRUE(run2.Start());
  ConstructedProvider provider, other;
  err = run2.Body([&](Context& ctx) -> Error {
    provider = (*pkg)->ConstructProvider(ctx, "default", "kestro:providers:aws",
                                         "urn:kestro:dev::proj::kestro:providers:aws::default");
    other = (*pkg)->ConstructProvider(ctx, "default", "kestro:providers:gcp", "urn:y");
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  auto typed = std::dynamic_pointer_cast<Provider>(provider.resource);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->getPackage(), "aws");
  EXPECT_EQ(other.err.Message(), "unknown provider type: kestro:providers:gcp");
}

TEST(AwsBindingsTest, NewBucketRegistersTheBucketWithItsProvider) {
  RecordedRun run;
  std::mutex mu;
  std::vector<MockResourceArgs> seen;
  run.mocks->new_resource = [&](const MockResourceArgs& args) -> Result<MockResource> {
    std::lock_guard lock(mu);
    seen.push_back(args);
    // A fixed ID lets the expected provider reference be written out below: the provider's URN,
    // then "::", then "p-id".
    if (args.TypeToken == "kestro:providers:aws") return MockResource{.ID = "p-id"};
    return MockResource{
        .ID = args.Name,
        .State = {{"arn", resource::NewStringProperty("arn:aws:s3:::" + args.Name)},
                  {"versioning", resource::PropertyValue(resource::PropertyMap{
                                     {"enabled", resource::NewBoolProperty(true)}})}}};
  };
  ASSERT_TRUE(run.Start());
  std::shared_ptr<s3::Bucket> plain, provided;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto provider = std::make_shared<Provider>();
    // The provider starts as an empty object that registration fills, so this has to come before
    // it is used as an option. An Error tests true when it holds a failure.
    if (Error e = ctx.RegisterResource("kestro:providers:aws", "explicit", Input(), provider)) {
      return e;
    }
    auto a = s3::NewBucket(ctx, "plain");
    if (!a.ok()) return a.error();
    plain = *a;
    auto b = s3::NewBucket(ctx, "provided", s3::BucketArgs{.Acl = String("private")},
                           {kestro::Provider(provider)});
    if (!b.ok()) return b.error();
    provided = *b;
    // The outputs resolve from the engine's answer (read while the run still holds them).
    Awaited arn = awaitWithContext(CallContext::Background(), provided->Arn);
    EXPECT_EQ(*arn.value.As<std::string>(), "arn:aws:s3:::provided");
    // Enabled is reached through the versioning record, so the nested map of the answer must have
    // been turned into typed fields, with the flag as an optional.
    Awaited enabled = awaitWithContext(CallContext::Background(), plain->Versioning.Enabled());
    EXPECT_EQ(*enabled.value.As<std::optional<bool>>(), std::optional<bool>(true));
    // An output the engine does not report resolves to the zero record.
    Awaited rule = awaitWithContext(CallContext::Background(),
                                    plain->ServerSideEncryptionConfiguration
                                        .ToBucketServerSideEncryptionConfigurationPtrOutput()
                                        .Rule());
    EXPECT_TRUE(rule.known);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  // Indexing by name keeps the checks independent of the order in which the three registrations
  // reached the handler.
  std::map<std::string, MockResourceArgs> by_name;
  for (const auto& s : seen) by_name[s.Name] = s;
  EXPECT_TRUE(by_name["plain"].Inputs.empty());
  EXPECT_EQ(by_name["plain"].Provider, "");
  // Acl travels under the key "acl", and arguments left unset add no keys.
  EXPECT_EQ(by_name["provided"].Inputs.StableKeys(), std::vector<std::string>{"acl"});
  EXPECT_EQ(by_name["provided"].Provider,
            "urn:kestro:dev::proj::kestro:providers:aws::explicit::p-id");
}

TEST(AwsBindingsTest, AFailedRegistrationRejectsTheAccessors) {
  RecordedRun run;
  run.mocks->new_resource = [](const MockResourceArgs&) -> Result<MockResource> {
    return NewError("quota exceeded");
  };
  ASSERT_TRUE(run.Start());
  s3::BucketOutput out;
  Error err = run.Body([&](Context& ctx) -> Error {
    auto b = s3::NewBucket(ctx, "b");
    if (!b.ok()) return b.error();
    out = (*b)->ToBucketOutput();
    // To get this far NewBucket must have succeeded although the registration is refused; the
    // failure arrives through the awaited output instead.
    Awaited arn = awaitWithContext(CallContext::Background(), out.Arn());
    EXPECT_NE(arn.err.Message().find("quota exceeded"), std::string::npos) << arn.err.Message();
    return Error();
  });
  // The body ends with an empty Error, yet the run must still fail: a refused registration counts
  // even when the body does not return it.
  EXPECT_FALSE(err.ok());
}

}  // namespace
}  // namespace kestro::aws
