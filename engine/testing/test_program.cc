// Test-only: a deployment program for the engine's tests and benchmark. The configuration key
// "<project>:scenario" picks what the body declares:
//
//   buckets     an `aws` provider "aws" (from "<project>:profile" and "<project>:region") and
//               "<project>:count" buckets "bucket-<i>" (default 1) with the inputs "acl" (from
//               "<project>:acl", when set), "bucketPrefix" (from "<project>:prefix", when set)
//               and, when "<project>:secret" is set, the secret input "website"; when
//               "<project>:rename" is set the buckets are "renamed-<i>", with "bucket-<i>" as
//               their alias; when "<project>:deletedwith" is set, the buckets after the
//               first are deleted with it; exports the
//               first bucket's ID as "bucketID" and the secret as "secretValue"
//   crash       as buckets with one bucket, then aborts once the bucket's ID has arrived
//   duplicate   two buckets of the same name
//   badtype     a resource of a type no provider knows
//   protect     one protected bucket
//   wait        declares nothing until the file "release" exists in the working directory
//   raw         sends hand-made requests the engine must refuse, printing one line per answer:
//               "<case>: ok" or "<case>: <error>"
//   configurer  the remote component "configurer", its method awsProvider, and the bucket
//               "my-bucket-12709" with the returned provider; exports the bucket's ID as
//               "bucketID"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kestro/config/config.h"
#include "kestro/dependency_resource.h"
#include "kestro/internal/context_state.h"
#include "kestro/module_registry.h"
#include "kestro/resource.pb.h"
#include "kestro/resource_options.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"

namespace {

class Bucket final : public kestro::CustomResourceState {
 public:
  kestro::StringOutput Arn;
  kestro::StringOutput BucketName;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::ResourceDecl<Bucket>("enginetest.Bucket")
        .Field<&Bucket::Arn>("Arn", "arn")
        .Field<&Bucket::BucketName>("BucketName", "bucket");
  }
};

class AwsProvider final : public kestro::ProviderResourceState {
 public:
  static kestro::TypeDecl KestroDescribe() {
    return kestro::ResourceDecl<AwsProvider>("enginetest.AwsProvider");
  }
};

class Configurer final : public kestro::ResourceState {
 public:
  static kestro::TypeDecl KestroDescribe() {
    return kestro::ResourceDecl<Configurer>("enginetest.Configurer");
  }
};

// The method's result: the provider it returns.
struct ConfigurerAwsProviderResult {
  std::shared_ptr<kestro::Resource> Resource;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::RecordDecl<ConfigurerAwsProviderResult>("enginetest.ConfigurerAwsProviderResult")
        .Field<&ConfigurerAwsProviderResult::Resource>("Resource", "resource");
  }
};

class ConfigurerAwsProviderResultOutput final
    : public kestro::OutputOf<ConfigurerAwsProviderResultOutput, ConfigurerAwsProviderResult> {
 public:
  using OutputOf::OutputOf;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::OutputDecl<ConfigurerAwsProviderResultOutput>(
        "enginetest.ConfigurerAwsProviderResultOutput");
  }
};

// Rebuilds `aws` providers that arrive as references: registered again by their URN.
class AwsPackage final : public kestro::ResourcePackage {
 public:
  kestro::semver::Version Version() const override { return kestro::semver::Version(1, 0, 0); }
  kestro::ConstructedProvider ConstructProvider(kestro::Context& ctx, const std::string& name,
                                                const std::string& type,
                                                const std::string& urn) const override {
    auto provider = std::make_shared<AwsProvider>();
    kestro::Error err =
        ctx.RegisterResource(type, name, kestro::Input(), provider, {kestro::URN_(urn)});
    return {provider, err};
  }
};

std::string Setting(kestro::Context& ctx, const std::string& key) {
  return ctx.GetConfig(ctx.Project() + ":" + key).value_or("");
}

kestro::Error Buckets(kestro::Context& ctx, int count, bool crash, bool protect) {
  auto aws = std::make_shared<AwsProvider>();
  kestro::Map config{{"profile", kestro::String(Setting(ctx, "profile"))},
                     {"region", kestro::String(Setting(ctx, "region"))}};
  if (kestro::Error e =
          ctx.RegisterResource("kestro:providers:aws", "aws", kestro::Input(config), aws)) {
    return e;
  }
  std::shared_ptr<Bucket> first;
  for (int i = 0; i < count; ++i) {
    kestro::Map inputs;
    if (std::string acl = Setting(ctx, "acl"); !acl.empty()) inputs["acl"] = kestro::String(acl);
    if (std::string prefix = Setting(ctx, "prefix"); !prefix.empty()) {
      inputs["bucketPrefix"] = kestro::String(prefix);
    }
    if (std::string secret = Setting(ctx, "secret"); !secret.empty() && i == 0) {
      auto website =
          kestro::newOutput<kestro::StringOutput>(kestro::internal::stateOf(ctx).join(), {});
      website.getState()->fulfill(kestro::Value::Of(secret), true, true, {}, kestro::Error());
      inputs["website"] = website;
      ctx.Export("secretValue", website);
    }
    auto bucket = std::make_shared<Bucket>();
    std::vector<kestro::ResourceOption> opts = {kestro::Provider(aws)};
    if (protect) opts.push_back(kestro::Protect(true));
    if (first && !Setting(ctx, "deletedwith").empty()) opts.push_back(kestro::DeletedWith(first));
    std::string name = "bucket-" + std::to_string(i);
    if (!Setting(ctx, "rename").empty()) {
      opts.push_back(kestro::Aliases({kestro::Alias{.Name = kestro::String(name)}}));
      name = "renamed-" + std::to_string(i);
    }
    if (kestro::Error e = ctx.RegisterResource("aws:s3/bucket:Bucket", name, kestro::Input(inputs),
                                               bucket, opts)) {
      return e;
    }
    if (i == 0) {
      ctx.Export("bucketID", bucket->ID());
      first = bucket;
    }
    if (crash) {
      (void)bucket->ID().ApplyT([](const kestro::ID&) {
        std::abort();
        return 0;
      });
    }
  }
  return kestro::Error();
}

// Prints how the monitor answers requests a program built on the runtime would never send.
kestro::Error Raw(kestro::Context& ctx) {
  auto& monitor = *kestro::internal::stateOf(ctx).monitor();
  const std::string urn_prefix = "urn:kestro:" + ctx.Stack() + "::" + ctx.Project() + "::";
  auto report = [](const char* what, const kestro::Error& err) {
    std::printf("%s: %s\n", what, err ? err.Message().c_str() : "ok");
  };
  auto reg = [&](const char* what,
                 void (*fill)(kestrorpc::RegisterResourceRequest&, const std::string&)) {
    kestrorpc::RegisterResourceRequest req;
    req.set_custom(true);
    req.set_name("thing");
    req.set_type("aws:s3/bucket:Bucket");
    fill(req, urn_prefix);
    report(what, monitor.RegisterResource(ctx.callContext(), req).error());
  };
  reg("bad type", [](auto& r, const std::string&) { r.set_type("aws-s3-Bucket"); });
  reg("unknown dependency",
      [](auto& r, const std::string& p) { r.add_dependencies(p + "aws:s3/bucket:Bucket::ghost"); });
  reg("unknown parent",
      [](auto& r, const std::string& p) { r.set_parent(p + "kestro:kestro:Stack::ghost"); });
  reg("unknown provider", [](auto& r, const std::string& p) {
    r.set_provider(p + "kestro:providers:aws::ghost::1234");
  });
  reg("bad name", [](auto& r, const std::string&) { r.set_name("a::b"); });
  kestrorpc::ResourceInvokeRequest lookup;
  lookup.set_tok("kestro:kestro:getResource");
  (*lookup.mutable_args()->mutable_fields())["urn"].set_string_value(urn_prefix +
                                                                     "aws:s3/bucket:Bucket::ghost");
  kestro::Result<kestrorpc::InvokeResponse> found = monitor.Invoke(ctx.callContext(), lookup);
  std::printf("lookup: %s\n", !found.ok()                  ? found.error().Message().c_str()
                              : found->failures_size() > 0 ? found->failures(0).reason().c_str()
                                                           : "ok");
  for (const char* feature :
       {"resourceReferences", "outputValues", "deletedWith", "aliasSpecs", "somethingElse"}) {
    kestrorpc::SupportsFeatureRequest probe;
    probe.set_id(feature);
    kestro::Result<kestrorpc::SupportsFeatureResponse> r =
        monitor.SupportsFeature(ctx.callContext(), probe);
    std::printf("feature %s: %s\n", feature, r.ok() && r->hassupport() ? "yes" : "no");
  }
  std::fflush(stdout);
  return kestro::Error();
}

kestro::Error Body(kestro::Context& ctx) {
  const std::string scenario = Setting(ctx, "scenario");
  if (scenario == "buckets" || scenario == "protect") {
    const std::string count = Setting(ctx, "count");
    return Buckets(ctx, count.empty() ? 1 : std::atoi(count.c_str()), false, scenario == "protect");
  }
  if (scenario == "crash") return Buckets(ctx, 1, true, false);
  if (scenario == "raw") return Raw(ctx);
  if (scenario == "wait") {
    while (!std::filesystem::exists("release")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kestro::Error();
  }
  if (scenario == "duplicate") {
    for (int i = 0; i < 2; ++i) {
      if (kestro::Error e = ctx.RegisterResource("aws:s3/bucket:Bucket", "twin", kestro::Input(),
                                                 std::make_shared<Bucket>())) {
        return e;
      }
    }
    return kestro::Error();
  }
  if (scenario == "badtype") {
    return ctx.RegisterResource("nosuch:index:Thing", "thing", kestro::Input(),
                                std::make_shared<Bucket>());
  }
  if (scenario == "configurer") {
    const std::string profile = kestro::config::Require(ctx, ctx.Project() + ":profile");
    const std::string region = kestro::config::Require(ctx, ctx.Project() + ":region");
    auto configurer = std::make_shared<Configurer>();
    kestro::Map args{{"awsProfile", kestro::String(profile)},
                     {"awsRegion", kestro::String(region)}};
    if (kestro::Error e = ctx.RegisterRemoteComponentResource(
            "metaprovider:index:Configurer", "configurer", kestro::Input(args), configurer)) {
      return e;
    }
    std::shared_ptr<kestro::Resource> returned;
    if (kestro::Error e = ctx.CallReturnPlainResource(
            "metaprovider:index:Configurer/awsProvider", kestro::Input(),
            ConfigurerAwsProviderResultOutput(), configurer, &returned)) {
      return e;
    }
    auto provider = std::dynamic_pointer_cast<kestro::ProviderResource>(returned);
    if (!provider) return kestro::NewError("awsProvider returned no provider");
    auto bucket = std::make_shared<Bucket>();
    if (kestro::Error e =
            ctx.RegisterResource("aws:s3/bucket:Bucket", "my-bucket-12709", kestro::Input(), bucket,
                                 {kestro::Provider(provider)})) {
      return e;
    }
    ctx.Export("bucketID", bucket->ID());
    return kestro::Error();
  }
  return kestro::Errorf("unknown scenario %q", scenario);
}

}  // namespace

int main() {
  kestro::RegisterResourcePackage("aws", std::make_shared<AwsPackage>());
  kestro::Run(Body);
  return 0;
}
